#pragma once

#include "window/main_window_layout.h"
#include "engine/posix_seams.h"
#include "engine/seams.h"
#include "engine/tidy_engine.h"

#include <QWidget>
#include <array>

class QLabel;
class QListView;
class QPushButton;

namespace tarvelin {

namespace window {
class FileListModel;
class PathField;
} // namespace window

// Seams a Form1 may be given in place of the real ones; null members take the real ones.
struct WindowSeams {
    ProcessStarter* processes = nullptr; // null: programs started with posix_spawn
    ProgramFolder* program = nullptr;    // null: the folder of the running executable
};

// The main window: the controls of its layout table, forwarding their events to the one
// tidy engine it owns, and the engine's yield and message box.
class Form1 final : public QWidget, public EventYield, public MessageSink {
    Q_OBJECT

public:
    explicit Form1(WindowSeams seams = {}, QWidget* parent = nullptr);
    ~Form1() override;

    // The engine, for reading its state.
    const TidyEngine& engine() const { return engine_; }

    // Shows the engine's state, handles the pending events once, and tells the engine to
    // stop when the user asked the program to end.
    AfterYield yieldOnce() override;

    // A modal box with the title, the text, one OK button and no icon.
    void showMessage(const std::string& text, const std::string& title) override;

protected:
    // Ends the program, or, while a batch runs, asks the batch to stop first.
    void closeEvent(QCloseEvent* event) override;

private:
    void createWindow();
    void createTextBox();
    void createFileList();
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
    void onCommand1Clicked();
    void onCommand2Clicked();

    // Brings the list view, its selection and the caption up to the engine's state.
    void syncView();
    void syncSelection();
    void syncCaption();

    PosixProcessStarter posixProcesses_;
    ExecutableFolder executableFolder_;
    TidyEngine engine_;
    qreal dpi_ = 96;
    // Set when the user asked the program to end while a batch ran.
    bool quitRequested_ = false;
    // Set while the window changes the list view's selection itself.
    bool syncingSelection_ = false;
    window::FileListModel* fileListModel_ = nullptr;
    // The controls by table row, for the tab order.
    std::array<QWidget*, window::kForm1Controls.size()> controls_{};

    window::PathField* Text1 = nullptr;
    QListView* File1 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;
    QPushButton* Command3 = nullptr;
    std::array<QLabel*, 2> Label1{};
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
};

} // namespace tarvelin
