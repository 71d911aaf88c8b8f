#include "window/message_box.h"

#include "window/texts.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStringList>
#include <algorithm>

namespace tarvelin::window {
namespace {

// The screen's area for windows, where a box is shown over `parent`.
QRect availableArea(const QWidget* parent) {
    const QScreen* screen = parent != nullptr ? parent->screen() : nullptr;
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 640, 480);
}

// The read-only list of `details`, as large as its lines need and the screen allows.
QPlainTextEdit* detailsList(const QString& details, const QRect& screen, QWidget* box) {
    auto* list = new QPlainTextEdit(box);
    list->setObjectName(QString::fromLatin1(kDetailsName));
    list->setReadOnly(true);
    list->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    list->setLineWrapMode(QPlainTextEdit::NoWrap);
    list->setPlainText(details);
    const QFontMetrics metrics(list->font());
    const QStringList lines = details.split(QLatin1Char('\n'));
    int widest = 0;
    for (const QString& line : lines) {
        widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    const int frame = 2 * list->frameWidth() + 2 * static_cast<int>(list->document()->documentMargin());
    const int scrollBar = list->verticalScrollBar()->sizeHint().width();
    const int width = std::min(widest + frame + scrollBar,
                               static_cast<int>(screen.width() * kDetailsWidthShare));
    const int height =
        std::min(static_cast<int>(lines.size()) * metrics.lineSpacing() + frame + scrollBar,
                 static_cast<int>(screen.height() * kDetailsHeightShare));
    list->setFixedSize(std::max(width, 0), std::max(height, 3 * metrics.lineSpacing()));
    return list;
}

} // namespace

int titleWidth(const QMessageBox& box) {
    return QFontMetrics(box.font()).horizontalAdvance(box.windowTitle()) + kTitleBarAllowance;
}

void showMessageBox(QWidget* parent, const QString& title, const QString& text,
                    const QString& details) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    QAbstractButton* ok = box.button(QMessageBox::Ok);
    ok->setText(QString::fromUtf8(text::kOkButton));
    // Some styles put a picture on a dialog's buttons; the box shows words only.
    ok->setIcon(QIcon());
    // The box fixes its own size from its layout; a row as wide as the title widens it.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        if (!details.isEmpty()) {
            // Below the text, above the button: the row the box keeps for informative text.
            grid->addWidget(detailsList(details, availableArea(parent), &box), 1, 1, 1,
                            grid->columnCount() - 1);
        }
        grid->addItem(new QSpacerItem(titleWidth(box), 0, QSizePolicy::Minimum,
                                      QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    box.exec();
}

bool askInMessageBox(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                    parent);
    box.setTextFormat(Qt::PlainText);
    for (const auto& [which, words] : {std::pair{QMessageBox::Ok, text::kOkButton},
                                       std::pair{QMessageBox::Cancel, text::kCancelButton}}) {
        QAbstractButton* button = box.button(which);
        button->setText(QString::fromUtf8(words));
        button->setIcon(QIcon());
    }
    box.setDefaultButton(QMessageBox::Cancel);
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(titleWidth(box), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    return box.exec() == QMessageBox::Ok;
}

} // namespace tarvelin::window
