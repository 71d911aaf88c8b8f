#pragma once

#include "window/main_window_layout.h"
#include "window/window_session.h"
#include "engine/executable_folder.h"
#include "engine/folder_batch.h"
#include "engine/posix_process_starter.h"
#include "engine/seams.h"

#include <QTimer>
#include <QWidget>
#include <array>
#include <chrono>
#include <optional>

class QLabel;
class QListView;
class QPushButton;
class QSocketNotifier;

namespace tarvelin {

namespace window {
class SourceListModel;
class PathField;
} // namespace window

// How often, at most, the view follows a running batch: about 30 times a second.
inline constexpr std::chrono::milliseconds kViewInterval{33};

// Seams a MainWindow may be given in place of the real ones; null members take the real ones.
struct WindowSeams {
    ProcessStarter* processes = nullptr; // null: programs started with posix_spawn
    ProgramFolder* program = nullptr;    // null: the folder of the running executable
    // The least time between two updates of the view while a batch runs; zero shows every step.
    std::chrono::milliseconds viewInterval = kViewInterval;
};

// The main window: the controls of its layout table, forwarding their events to its
// session, whose batch it advances one step at a time from its own event loop (a timer that
// fires at once, and the end of a formatter), showing each message once the step that gave
// it has returned.
class MainWindow final : public QWidget, public WaitWatch {
    Q_OBJECT

public:
    explicit MainWindow(WindowSeams seams = {}, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The session, for reading its state.
    const window::WindowSession& session() const { return session_; }

    // Chooses the file at `path` (bytes) exactly as a drop of it on the path field does: the
    // field shows it and the list its folder. Ignored while a batch runs.
    void openFile(const std::string& path);

    // Brings the view up to the engine's state now when it is due, or else once the view
    // interval since the last update has passed.
    void followEngine();

    // A wait of the engine for the journal: told in the title.
    void waitingLong(const JournalWait& wait) override;
    // Whether the user asked, before the wait, for the batch to stop.
    bool stopWaiting() override { return quitRequested_ || undoRequested_; }

protected:
    // Ends the program, or, while a batch runs, stops the batch first and ends it then.
    void closeEvent(QCloseEvent* event) override;

private:
    void createWindow();
    void createPathField();
    void createSourceList();
    void createButtons();
    void createLabels();
    void createTabOrder();
    void connectEvents();

    // Names, places, paints and sets the font of `widget` from `row`, and keeps it for the
    // tab order.
    void place(QWidget& widget, const window::ControlRow& row);
    QPushButton* createButton(const window::ControlRow& row);
    QLabel* createLabel(const window::ControlRow& row);

    void onTextEdited(const QString& text);
    void onFileDropped(const QByteArray& path);
    void onEntryChosen(const QModelIndex& current);
    void onFormatClicked();
    void onStartClicked();
    // Ctrl+Z, or Alt+Backspace: the undo of the last run; a batch still going is stopped
    // first, and its formatters are awaited, so that what they replace is undone too.
    void onUndo();

    // The engine's next step, and the messages it gives, each in a box once it has returned;
    // then what the user asked for meanwhile (the end of the program, the undo), and the next
    // step when it comes at once.
    void advance();
    // What follows a step of `kind`: the next one at once, or once a formatter has ended.
    void continueAfter(StepKind kind);
    // Has the next step come once the events that came meanwhile are handled.
    void stepSoon();
    // The end of the program or the undo, once the batch they stopped is no longer running.
    void actOnRequests();
    // The undo, now that no formatter runs: its question, then what it did.
    void undoNow();
    // A modal box with the title, the text, one OK button and no icon.
    void showMessage(const Message& message);
    // A modal box with the title and the text of `question`, no icon, and the buttons
    // "确定" and "取消".
    bool confirm(const Message& question);

    // Whether the view is due: when a phase begins or reaches its last file, and otherwise
    // once the view interval has passed.
    bool viewDue() const;
    // Brings the list view, its selection and the caption up to the engine's state.
    void syncView();
    void syncSelection();
    void syncCaption();

    // Takes in the formatters that have ended, and advances when the engine waits for that.
    void onFormatterEnded();

    PosixProcessStarter posixProcesses_;
    ProcessStarter& processes_;
    QSocketNotifier* formatterNotifier_ = nullptr;
    ExecutableFolder executableFolder_;
    window::WindowSession session_;
    // Advances the engine each time the events that came meanwhile are handled, while it runs.
    QTimer stepTimer_;
    // Whether the last step waits for a formatter to end.
    bool waitingForEnd_ = false;
    // Set while a message box is open: the engine is not advanced meanwhile, only followed.
    bool showingMessage_ = false;
    // Set when a step was due while a message box was open.
    bool advanceAfterMessage_ = false;
    // The lock of the journal the engine waits for, while it waits long.
    std::optional<JournalWait> journalWait_;
    qreal dpi_ = 96;
    std::chrono::milliseconds viewInterval_;
    // When the view last followed the engine, and the phase it showed then.
    std::chrono::steady_clock::time_point viewSynced_;
    BatchPhase viewPhase_ = BatchPhase::Idle;
    // Brings a view that was not due up to date once it is.
    QTimer viewTimer_;
    // Set when the user asked the program to end while a batch ran.
    bool quitRequested_ = false;
    // Set when the user asked for an undo while a batch ran: the batch stops, then the undo.
    bool undoRequested_ = false;
    // Set when the undo waits for the formatters started to end.
    bool undoPending_ = false;
    // Set while the window changes the list view's selection itself.
    bool syncingSelection_ = false;
    window::SourceListModel* sourceListModel_ = nullptr;
    // The controls by table row, for the tab order.
    std::array<QWidget*, window::kControls.size()> controls_{};

    window::PathField* pathField_ = nullptr;
    QListView* sourceList_ = nullptr;
    QPushButton* formatButton_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QPushButton* quitButton_ = nullptr;
    std::array<QLabel*, 2> noteLabels_{};
    QLabel* imLabel_ = nullptr;
    QLabel* mailLabel_ = nullptr;
};

} // namespace tarvelin
