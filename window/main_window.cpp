/*
 * Builds the form's fixed-size window from the layout table and drives the session's batch from
 * the event loop. Each advance() takes one step of the engine, shows its messages, and lets
 * continueAfter() choose between a zero-interval timer and waiting for the end of a formatter.
 * Undo and quit asked for during a batch are kept as flags and acted on once it has stopped. While
 * a message box is open no step is taken; one that falls due is made up for afterwards. The
 * widgets are copies of the session's state, brought up to date by syncView(), which
 * followEngine() holds to a minimum interval.
 */
#include "window/main_window.h"

#include "window/table_rendering.h"
#include "window/source_list_model.h"
#include "window/form_button.h"
#include "window/message_box.h"
#include "window/path_field.h"
#include "window/texts.h"
#include "window/window_icon.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <algorithm>
#include <utility>

namespace tarvelin {
namespace {

using window::ControlKind;
using window::ControlRow;
using window::Control;
using window::controlRow;
using window::kControls;

// The logical DPI the table's twips are converted with.
qreal screenDpi() {
    // Without a screen, 96 dots per inch are assumed: 1440 twips then make 96 pixels, or 15 twips
    // to a pixel.
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->logicalDotsPerInch() : 96.0;
}

// Bytes of the engine (UTF-8 as far as they go) as text to show.
QString shown(const std::string& bytes) {
    // The length is passed on, so a zero byte does not end the text early. Bytes that are not
    // UTF-8 become replacement characters, so the result is for display and must not be turned
    // back into a path.
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The object name of the control of `row`: its name, with its index for a control array.
QString controlName(const ControlRow& row) {
    QString name = QString::fromLatin1(row.name);
    // Index 0 is a real array index: a name "X" gives "X(0)" with index 0 and plain "X" with index
    // -1.
    if (row.index >= 0) {
        name += QStringLiteral("(%1)").arg(row.index);
    }
    return name;
}

// The table position of `row`.
std::size_t rowPosition(const ControlRow& row) {
    // The position is the distance from the start of the table, so `row` must refer to an element
    // of kControls itself; a copy of a row would give a meaningless number.
    return static_cast<std::size_t>(&row - kControls.data());
}

} // namespace

// A null seam is replaced by the window's own member. The order of the calls matters:
// createTabOrder() reads the widgets the create functions have registered through place(), and
// connectEvents() needs them and the list's selection model.
MainWindow::MainWindow(WindowSeams seams, QWidget* parent)
    : QWidget(parent),
      processes_(seams.processes != nullptr ? *seams.processes : posixProcesses_),
      session_(Seams{processes_, seams.program != nullptr ? *seams.program : executableFolder_,
                     this}),
      dpi_(screenDpi()), viewInterval_(seams.viewInterval) {
    createWindow();
    createPathField();
    createSourceList();
    createButtons();
    createLabels();
    createTabOrder();
    connectEvents();
    // One shot for each start: followEngine() starts it again when another late refresh is needed.
    viewTimer_.setSingleShot(true);
    connect(&viewTimer_, &QTimer::timeout, this, &MainWindow::syncView);
    // It fires each time the events that came are handled, for as long as it runs.
    stepTimer_.setInterval(0);
    connect(&stepTimer_, &QTimer::timeout, this, &MainWindow::advance);
    syncView();
    pathField_->setFocus();
}

MainWindow::~MainWindow() = default;

void MainWindow::createWindow() {
    setObjectName(QStringLiteral("Form1"));
    // A close box only: no minimise or maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromUtf8(text::kCaption));
    setWindowIcon(window::programIcon());
    setFixedSize(window::twipsToPixels(window::kForm1ClientWidth, dpi_),
                 window::twipsToPixels(window::kForm1ClientHeight, dpi_));
    QPalette background = palette();
    // When the form's colour is left to the style, resolveColour() hands back the palette's own
    // colour and nothing changes.
    background.setColor(
        QPalette::Window,
        window::resolveColour(window::kForm1Background, background.color(QPalette::Window)));
    setPalette(background);
    setAutoFillBackground(true);
}

void MainWindow::place(QWidget& widget, const ControlRow& row) {
    widget.setObjectName(controlName(row));
    widget.setGeometry(window::twipsToPixels(row.rect, dpi_));
    window::applyColours(widget, row.kind, row.foreground, row.background);
    widget.setFont(window::tableFont(row.font, widget.font()));
    // Registers the widget under its row's position, where createTabOrder() looks it up.
    controls_[rowPosition(row)] = &widget;
}

void MainWindow::createPathField() {
    const ControlRow& row = controlRow(Control::PathField);
    pathField_ = new window::PathField(this);
    place(*pathField_, row);
    pathField_->setText(QString::fromUtf8(row.caption));
}

void MainWindow::createSourceList() {
    sourceList_ = new QListView(this);
    place(*sourceList_, controlRow(Control::SourceList));
    sourceListModel_ = new window::SourceListModel(session_.sources(), this);
    // The view makes its selection model here, so this must come before connectEvents(). Setting a
    // model again later would make a new selection model and leave that connection on the old one.
    sourceList_->setModel(sourceListModel_);
    sourceList_->setSelectionMode(QAbstractItemView::SingleSelection);
    sourceList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Every row as high as the first, so a folder of many thousand files lists quickly.
    sourceList_->setUniformItemSizes(true);
}

QPushButton* MainWindow::createButton(const ControlRow& row) {
    auto* button = new window::FormButton(this);
    place(*button, row);
    // Plain text: an '&' of a caption would otherwise make an access key.
    button->setText(QString::fromUtf8(row.caption).replace(QLatin1Char('&'), QStringLiteral("&&")));
    return button;
}

void MainWindow::createButtons() {
    startButton_ = createButton(controlRow(Control::StartButton));
    quitButton_ = createButton(controlRow(Control::QuitButton));
    // Beyond the client area, but shown and enabled, so Tab and Space still reach it.
    formatButton_ = createButton(controlRow(Control::FormatButton));
}

QLabel* MainWindow::createLabel(const ControlRow& row) {
    auto* label = new QLabel(this);
    place(*label, row);
    // Rich text only for the line pitch: the caption itself is escaped and shown as it is.
    label->setTextFormat(Qt::RichText);
    // QFontInfo gives the pixel size of the font really used, where a QFont sized in points
    // reports -1. The font must therefore already have been set by place().
    label->setText(
        window::tightLines(QString::fromUtf8(row.caption), QFontInfo(label->font()).pixelSize()));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

void MainWindow::createLabels() {
    noteLabels_[1] = createLabel(controlRow(Control::Instructions));
    noteLabels_[0] = createLabel(controlRow(Control::ContactPrompt));
    imLabel_ = createLabel(controlRow(Control::ContactIm));
    mailLabel_ = createLabel(controlRow(Control::ContactMail));
}

void MainWindow::createTabOrder() {
    std::array<const ControlRow*, kControls.size()> order{};
    // Pointers are sorted, not copies of the rows, because rowPosition() works only on addresses
    // inside the table.
    std::transform(kControls.begin(), kControls.end(), order.begin(),
                   [](const ControlRow& row) { return &row; });
    std::sort(order.begin(), order.end(),
              [](const ControlRow* a, const ControlRow* b) { return a->tabIndex < b->tabIndex; });
    QWidget* previous = nullptr;
    for (const ControlRow* row : order) {
        QWidget* widget = controls_[rowPosition(*row)];
        // Widgets that Tab does not reach are left out of the chain: with a label between two
        // buttons, the first button is linked straight to the second. Each row must have its
        // widget by now.
        if ((widget->focusPolicy() & Qt::TabFocus) == 0) {
            continue;
        }
        if (previous != nullptr) {
            setTabOrder(previous, widget);
        }
        previous = widget;
    }
}

void MainWindow::connectEvents() {
    // Unlike textChanged, textEdited is not emitted by setText(), so filling the field in
    // openFile() does not come back here.
    connect(pathField_, &QLineEdit::textEdited, this, &MainWindow::onTextEdited);
    connect(pathField_, &window::PathField::fileDropped, this, &MainWindow::onFileDropped);
    connect(sourceList_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &MainWindow::onEntryChosen);
    connect(formatButton_, &QPushButton::clicked, this, &MainWindow::onFormatClicked);
    connect(startButton_, &QPushButton::clicked, this, &MainWindow::onStartClicked);
    // Goes through closeEvent() like the close box, so a running batch is stopped first.
    connect(quitButton_, &QPushButton::clicked, this, &QWidget::close);
    // A sequence made from a standard key holds only its primary binding, so Alt+Backspace is
    // given a shortcut of its own.
    for (const QKeySequence& keys : {QKeySequence(QKeySequence::Undo), QKeySequence(Qt::ALT | Qt::Key_Backspace)}) {
        auto* undo = new QShortcut(keys, this);
        undo->setContext(Qt::WindowShortcut);
        connect(undo, &QShortcut::activated, this, &MainWindow::onUndo);
    }
    if (processes_.endedDescriptor() >= 0) {
        formatterNotifier_ =
            new QSocketNotifier(processes_.endedDescriptor(), QSocketNotifier::Read, this);
        connect(formatterNotifier_, &QSocketNotifier::activated, this,
                &MainWindow::onFormatterEnded);
    }
}

void MainWindow::onFormatterEnded() {
    // While waitingForEnd_ is set the step timer is stopped, and this signal is what moves the
    // engine on.
    if (waitingForEnd_ && !showingMessage_) {
        advance();
        return;
    }
    // A message is open, or the batch goes on at its own pace: the end is only taken in.
    session_.collect();
    followEngine();
}

void MainWindow::onTextEdited(const QString& text) {
    // Only what the user types: the window's own updates of the field keep the engine's bytes.
    session_.setChosenPath(text.toUtf8().toStdString());
}

void MainWindow::onFileDropped(const QByteArray& path) {
    openFile(path.toStdString());
}

void MainWindow::openFile(const std::string& path) {
    // The session refuses a drop while a batch runs; the field and the list then stay as they are.
    window::Drop drop = session_.dropFile(path);
    if (!drop.taken) {
        return;
    }
    for (const Message& message : drop.messages) {
        showMessage(message);
    }
    pathField_->setText(shown(session_.chosenPath()));
    syncView();
}

void MainWindow::onEntryChosen(const QModelIndex& current) {
    // Changes made by syncSelection() come from the session and must not be reported back to it as
    // the user's choice.
    if (syncingSelection_) {
        return;
    }
    session_.selectEntry(current.isValid() ? current.row() : -1);
}

void MainWindow::onFormatClicked() {
    if (session_.batchRunning()) {
        return;
    }
    session_.formatSelected();
    syncView();
    // No step has been taken yet. StartsOver is neither a waiting kind nor Idle, so it just starts
    // the timer; if no formatter was started, advance() comes to Idle and stops it again.
    continueAfter(StepKind::StartsOver);
}

void MainWindow::onStartClicked() {
    // A click while the batch runs starts nothing.
    if (session_.batchRunning()) {
        return;
    }
    // Locked before start() and its messages, so the path cannot be edited meanwhile. It is
    // unlocked below if no batch came of it, otherwise by advance() when the batch ends.
    pathField_->setReadOnly(true);
    const std::vector<Message> refused = session_.start();
    for (const Message& message : refused) {
        showMessage(message);
    }
    if (!session_.batchRunning()) {
        pathField_->setReadOnly(false);
        syncView();
        return;
    }
    continueAfter(StepKind::Listed);
}

void MainWindow::onUndo() {
    if (session_.batchRunning()) {
        // The batch stops at its next step, taken at once, even while it waits for a turn;
        // the undo follows once it is no longer running.
        undoRequested_ = true;
        session_.stop();
        stepSoon();
        return;
    }
    undoRequested_ = false;
    // What the formatters already started replace is undone with the rest: they are awaited.
    undoPending_ = true;
    // If it is not ready, undoPending_ stays set and advance() asks again after each step.
    if (session_.readyToUndo()) {
        undoNow();
    } else {
        continueAfter(StepKind::StartsOver);
    }
}

void MainWindow::advance() {
    if (showingMessage_) {
        // A zero-interval timer would keep firing while the box is open. It is stopped, and the
        // flag has showMessage() or confirm() start it again.
        stepTimer_.stop();
        advanceAfterMessage_ = true;
        return;
    }
    // Taken before the step, so that the change from running to stopped is noticed below and the
    // field is unlocked then.
    const bool wasRunning = session_.batchRunning();
    const BatchStep step = session_.advance();
    journalWait_.reset();
    followEngine();
    for (const Message& message : step.messages) {
        showMessage(message);
    }
    if (wasRunning && !session_.batchRunning()) {
        pathField_->setReadOnly(false);
        syncView();
    }
    if (!session_.batchRunning() && (quitRequested_ || undoRequested_)) {
        actOnRequests();
        if (quitRequested_) {
            return;
        }
    }
    if (undoPending_ && session_.readyToUndo()) {
        undoNow();
    }
    continueAfter(step.kind);
}

void MainWindow::continueAfter(StepKind kind) {
    // Tidied, for example, keeps the timer going; Follows stops it until onFormatterEnded(); Idle
    // stops it with nothing awaited. Leaving it on while waiting would spin the event loop.
    waitingForEnd_ = kind == StepKind::WaitsForTurn || kind == StepKind::Follows;
    if (!waitingForEnd_ && kind != StepKind::Idle) {
        stepSoon();
    } else {
        stepTimer_.stop();
    }
}

// Only starts the timer. The step itself comes from the event loop, so closeEvent() and the
// message functions do not run the engine from within.
void MainWindow::stepSoon() {
    if (!stepTimer_.isActive()) {
        stepTimer_.start();
    }
}

void MainWindow::actOnRequests() {
    // When both were asked for, quitting wins and the undo is not begun. closeEvent() accepts this
    // time, as the batch no longer runs.
    if (quitRequested_) {
        close();
        return;
    }
    // The request waited for the batch to stop; from here the undo waits for readyToUndo().
    undoRequested_ = false;
    undoPending_ = true;
}

void MainWindow::undoNow() {
    // Cleared before any box opens, so that a declined question is not asked again by a later
    // step.
    undoPending_ = false;
    const UndoQuestion question = session_.askUndo();
    for (const Message& message : question.told) {
        showMessage(message);
    }
    if (!question.question || !confirm(*question.question)) {
        syncView();
        return;
    }
    // The same question object goes to undo() and relist(), so what is undone is what the user
    // confirmed.
    const UndoTold told = session_.undo(question);
    journalWait_.reset();
    for (const Message& message : told.messages) {
        showMessage(message);
    }
    if (told.done) {
        session_.relist(question);
    }
    syncView();
}

bool MainWindow::confirm(const Message& question) {
    syncView();
    const text::ShownMessage words = text::shownMessage(question);
    showingMessage_ = true;
    const bool yes = window::askInMessageBox(this, shown(words.title), shown(words.text));
    showingMessage_ = false;
    // Reads and clears the flag in one go: stepping halted by advance() resumes once, and the next
    // box starts with a clean flag.
    if (std::exchange(advanceAfterMessage_, false)) {
        stepSoon();
    }
    return yes;
}

void MainWindow::showMessage(const Message& message) {
    // Synced without regard to the interval, so the list and title behind the box match what it
    // tells.
    syncView();
    const text::ShownMessage words = text::shownMessage(message);
    // A plain flag, not a count, so it relies on one box being open at a time.
    showingMessage_ = true;
    window::showMessageBox(this, shown(words.title), shown(words.text), shown(words.details));
    showingMessage_ = false;
    if (std::exchange(advanceAfterMessage_, false)) {
        stepSoon();
    }
}

void MainWindow::waitingLong(const JournalWait& wait) {
    // The engine holds the thread while it waits: the title is set here and now.
    journalWait_ = wait;
    syncCaption();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (session_.batchRunning()) {
        // The batch stops at its next step, taken at once, even while it waits for a turn;
        // the window closes once it is no longer running.
        quitRequested_ = true;
        session_.stop();
        stepSoon();
        // The window stays open for now; actOnRequests() calls close() again later.
        event->ignore();
        return;
    }
    event->accept();
}

void MainWindow::followEngine() {
    // A refresh that is not yet due is put off, and further calls share the timer already running.
    // With an interval of 100 ms and 30.4 ms gone, 69.6 ms remain and are rounded up to 70, so the
    // gap is not cut short.
    if (viewDue()) {
        syncView();
    } else if (!viewTimer_.isActive()) {
        const auto waited = std::chrono::steady_clock::now() - viewSynced_;
        viewTimer_.start(std::chrono::ceil<std::chrono::milliseconds>(viewInterval_ - waited));
    }
}

bool MainWindow::viewDue() const {
    const BatchProgress progress = session_.engine().progress();
    // A new phase or a full count such as 3 of 3 is shown at once, so neither is lost to the
    // interval. Idle is excluded because equal counts there would force a refresh on each call.
    if (progress.phase != viewPhase_ ||
        (progress.phase != BatchPhase::Idle && progress.done == progress.total)) {
        return true;
    }
    return std::chrono::steady_clock::now() - viewSynced_ >= viewInterval_;
}

void MainWindow::syncView() {
    // This refresh covers whatever a pending one would have shown, and the next interval is
    // counted from here.
    viewTimer_.stop();
    viewSynced_ = std::chrono::steady_clock::now();
    viewPhase_ = session_.engine().progress().phase;
    // The model comes first, since syncSelection() checks the selected index against its row
    // count.
    sourceListModel_->refresh();
    syncSelection();
    syncCaption();
}

void MainWindow::syncSelection() {
    const ListSize index = session_.sources().selected();
    // An index beyond the model's rows counts as no selection. The range test also makes the cast
    // to int fit.
    const QModelIndex wanted = index >= 0 && index < sourceListModel_->rowCount()
                                   ? sourceListModel_->index(static_cast<int>(index))
                                   : QModelIndex();
    QItemSelectionModel* selection = sourceList_->selectionModel();
    // Nothing is touched when the selection is already right; otherwise scrollTo() would undo the
    // user's scrolling at each refresh.
    if (selection->currentIndex() == wanted &&
        (!wanted.isValid() || selection->isSelected(wanted))) {
        return;
    }
    syncingSelection_ = true;
    if (wanted.isValid()) {
        selection->setCurrentIndex(wanted, QItemSelectionModel::ClearAndSelect);
        sourceList_->scrollTo(wanted);
    } else {
        selection->clear();
    }
    syncingSelection_ = false;
}

void MainWindow::syncCaption() {
    const BatchProgress progress = session_.engine().progress();
    QString caption = QString::fromUtf8(text::kCaption);
    const char* phase = progress.phase == BatchPhase::Tidying      ? text::kTidyingCaption
                        : progress.phase == BatchPhase::Formatting ? text::kFormattingCaption
                                                                   : nullptr;
    // A wait for the journal takes precedence over the progress, which for 2 of 5 files would add
    // the phase and "2/5" in brackets.
    if (const auto& wait = journalWait_) {
        // The holder's process, when it could be told.
        caption += QStringLiteral(" (%1)").arg(
            QString::fromUtf8(text::kJournalWaitCaption) +
            (wait->holder > 0 ? QStringLiteral(" %1").arg(wait->holder) : QString()));
    } else if (phase != nullptr) {
        caption += QStringLiteral(" (%1 %2/%3)")
                       .arg(QString::fromUtf8(phase))
                       .arg(progress.done)
                       .arg(progress.total);
    }
    if (windowTitle() != caption) {
        setWindowTitle(caption);
    }
}

} // namespace tarvelin
