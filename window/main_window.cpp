#include "window/main_window.h"

#include "window/control_colours.h"
#include "window/source_list_model.h"
#include "window/form_button.h"
#include "window/path_field.h"
#include "window/table_font.h"
#include "window/tight_lines.h"
#include "window/twips.h"
#include "window/window_icon.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

namespace tarvelin {
namespace {

using window::ControlKind;
using window::ControlRow;
using window::Form1Control;
using window::form1Row;
using window::kForm1Controls;

// The logical DPI the table's twips are converted with.
qreal screenDpi() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->logicalDotsPerInch() : 96.0;
}

// Bytes of the engine (UTF-8 as far as they go) as text to show.
QString shown(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The object name of the control of `row`: its name, with its index for a control array.
QString controlName(const ControlRow& row) {
    QString name = QString::fromLatin1(row.name);
    if (row.index >= 0) {
        name += QStringLiteral("(%1)").arg(row.index);
    }
    return name;
}

// The table position of `row`.
std::size_t rowPosition(const ControlRow& row) {
    return static_cast<std::size_t>(&row - kForm1Controls.data());
}

} // namespace

Form1::Form1(WindowSeams seams, QWidget* parent)
    : QWidget(parent),
      engine_(Seams{*this, *this, seams.processes != nullptr ? *seams.processes : posixProcesses_,
                    seams.program != nullptr ? *seams.program : executableFolder_}),
      dpi_(screenDpi()) {
    createWindow();
    createTextBox();
    createFileList();
    createButtons();
    createLabels();
    createTabOrder();
    connectEvents();
    engine_.Form_Load();
    syncView();
    Text1->setFocus();
}

Form1::~Form1() = default;

void Form1::createWindow() {
    setObjectName(QStringLiteral("Form1"));
    // A close box only: no minimise or maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromUtf8(window::kForm1Caption));
    setWindowIcon(window::programIcon());
    setFixedSize(window::twipsToPixels(window::kForm1ClientWidth, dpi_),
                 window::twipsToPixels(window::kForm1ClientHeight, dpi_));
    QPalette background = palette();
    background.setColor(
        QPalette::Window,
        window::resolveColour(window::kForm1Background, background.color(QPalette::Window)));
    setPalette(background);
    setAutoFillBackground(true);
}

void Form1::place(QWidget& widget, const ControlRow& row) {
    widget.setObjectName(controlName(row));
    widget.setGeometry(window::twipsToPixels(row.rect, dpi_));
    window::applyColours(widget, row.kind, row.foreground, row.background);
    widget.setFont(window::tableFont(row.font, widget.font()));
    controls_[rowPosition(row)] = &widget;
}

void Form1::createTextBox() {
    const ControlRow& row = form1Row(Form1Control::Text1);
    Text1 = new window::PathField(this);
    place(*Text1, row);
    Text1->setText(QString::fromUtf8(row.caption));
}

void Form1::createFileList() {
    File1 = new QListView(this);
    place(*File1, form1Row(Form1Control::File1));
    fileListModel_ = new window::FileListModel(engine_.state().File1, this);
    File1->setModel(fileListModel_);
    File1->setSelectionMode(QAbstractItemView::SingleSelection);
    File1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Every row as high as the first, so a folder of many thousand files lists quickly.
    File1->setUniformItemSizes(true);
}

QPushButton* Form1::createButton(const ControlRow& row) {
    auto* button = new window::FormButton(this);
    place(*button, row);
    // Plain text: an '&' of a caption would otherwise make an access key.
    button->setText(QString::fromUtf8(row.caption).replace(QLatin1Char('&'), QStringLiteral("&&")));
    return button;
}

void Form1::createButtons() {
    Command2 = createButton(form1Row(Form1Control::Command2));
    Command3 = createButton(form1Row(Form1Control::Command3));
    // Beyond the client area, but shown and enabled, so Tab and Space still reach it.
    Command1 = createButton(form1Row(Form1Control::Command1));
}

QLabel* Form1::createLabel(const ControlRow& row) {
    auto* label = new QLabel(this);
    place(*label, row);
    // Rich text only for the line pitch: the caption itself is escaped and shown as it is.
    label->setTextFormat(Qt::RichText);
    label->setText(
        window::tightLines(QString::fromUtf8(row.caption), QFontInfo(label->font()).pixelSize()));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

void Form1::createLabels() {
    Label1[1] = createLabel(form1Row(Form1Control::Label1_1));
    Label1[0] = createLabel(form1Row(Form1Control::Label1_0));
    Label2 = createLabel(form1Row(Form1Control::Label2));
    Label3 = createLabel(form1Row(Form1Control::Label3));
}

void Form1::createTabOrder() {
    std::array<const ControlRow*, kForm1Controls.size()> order{};
    std::transform(kForm1Controls.begin(), kForm1Controls.end(), order.begin(),
                   [](const ControlRow& row) { return &row; });
    std::sort(order.begin(), order.end(),
              [](const ControlRow* a, const ControlRow* b) { return a->tabIndex < b->tabIndex; });
    QWidget* previous = nullptr;
    for (const ControlRow* row : order) {
        QWidget* widget = controls_[rowPosition(*row)];
        if ((widget->focusPolicy() & Qt::TabFocus) == 0) {
            continue;
        }
        if (previous != nullptr) {
            setTabOrder(previous, widget);
        }
        previous = widget;
    }
}

void Form1::connectEvents() {
    connect(Text1, &QLineEdit::textEdited, this, &Form1::onTextEdited);
    connect(Text1, &window::PathField::fileDropped, this, &Form1::onFileDropped);
    connect(File1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &Form1::onEntryChosen);
    connect(Command1, &QPushButton::clicked, this, &Form1::onCommand1Clicked);
    connect(Command2, &QPushButton::clicked, this, &Form1::onCommand2Clicked);
    connect(Command3, &QPushButton::clicked, this, &QWidget::close);
}

void Form1::onTextEdited(const QString& text) {
    // Only what the user types: the window's own updates of the field keep the engine's bytes.
    engine_.setChosenPath(text.toUtf8().toStdString());
}

void Form1::onFileDropped(const QByteArray& path) {
    if (engine_.batchRunning() || !engine_.dropFile(path.toStdString())) {
        return;
    }
    Text1->setText(shown(engine_.state().chosenPath));
    syncView();
}

void Form1::onEntryChosen(const QModelIndex& current) {
    if (syncingSelection_) {
        return;
    }
    engine_.selectEntry(current.isValid() ? current.row() : -1);
}

void Form1::onCommand1Clicked() {
    if (engine_.batchRunning()) {
        return;
    }
    engine_.Command1_Click();
    syncView();
}

void Form1::onCommand2Clicked() {
    // A click handled at a yield of the running batch starts nothing.
    if (engine_.batchRunning()) {
        return;
    }
    Text1->setReadOnly(true);
    engine_.Command2_Click();
    Text1->setReadOnly(false);
    syncView();
    if (quitRequested_) {
        close();
    }
}

AfterYield Form1::yieldOnce() {
    syncView();
    QCoreApplication::processEvents();
    return quitRequested_ ? AfterYield::Quit : AfterYield::Continue;
}

void Form1::showMessage(const std::string& text, const std::string& title) {
    syncView();
    QMessageBox box(QMessageBox::NoIcon, shown(title), shown(text), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void Form1::closeEvent(QCloseEvent* event) {
    if (engine_.batchRunning()) {
        // The batch stops at its next yield; the window closes when it has returned.
        quitRequested_ = true;
        event->ignore();
        return;
    }
    event->accept();
}

void Form1::syncView() {
    fileListModel_->refresh();
    syncSelection();
    syncCaption();
}

void Form1::syncSelection() {
    const ListSize index = engine_.state().File1.ListIndex();
    const QModelIndex wanted = index >= 0 && index < fileListModel_->rowCount()
                                   ? fileListModel_->index(static_cast<int>(index))
                                   : QModelIndex();
    QItemSelectionModel* selection = File1->selectionModel();
    if (selection->currentIndex() == wanted &&
        (!wanted.isValid() || selection->isSelected(wanted))) {
        return;
    }
    syncingSelection_ = true;
    if (wanted.isValid()) {
        selection->setCurrentIndex(wanted, QItemSelectionModel::ClearAndSelect);
        File1->scrollTo(wanted);
    } else {
        selection->clear();
    }
    syncingSelection_ = false;
}

void Form1::syncCaption() {
    const BatchProgress& progress = engine_.state().progress;
    QString caption = QString::fromUtf8(window::kForm1Caption);
    if (progress.pass == 1) {
        caption += QStringLiteral(" (%1/%2)").arg(progress.done).arg(progress.total);
    }
    if (windowTitle() != caption) {
        setWindowTitle(caption);
    }
}

} // namespace tarvelin
