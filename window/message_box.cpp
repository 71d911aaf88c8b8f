#include "window/message_box.h"

#include "window/texts.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QMessageBox>
#include <QSpacerItem>

namespace tarvelin::window {

int titleWidth(const QMessageBox& box) {
    return QFontMetrics(box.font()).horizontalAdvance(box.windowTitle()) + kTitleBarAllowance;
}

void showMessageBox(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    QAbstractButton* ok = box.button(QMessageBox::Ok);
    ok->setText(QString::fromUtf8(text::kOkButton));
    // Some styles put a picture on a dialog's buttons; the box shows words only.
    ok->setIcon(QIcon());
    // The box fixes its own size from its layout; a row as wide as the title widens it.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(titleWidth(box), 0, QSizePolicy::Minimum,
                                      QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    box.exec();
}

} // namespace tarvelin::window
