#pragma once

#include "engine/folder_batch.h"
#include "engine/last_run_undo.h"
#include "engine/message.h"
#include "engine/seams.h"
#include "engine/source_list.h"
#include "engine/tidy_engine.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tarvelin::window {

// What a drop of a file came to: whether it was taken, and what to tell (a path that names
// nothing, a folder that cannot be listed).
struct Drop {
    bool taken = false;
    std::vector<Message> messages;
};

// The window's session, without a widget: the chosen path, the list of its folder and the
// selection, the batch and the format button over the one engine, and the undo with its
// question. While a batch runs, what the user does to the path, the list or the buttons is
// refused here, in one place; the window shows every message once the call that gave it
// has returned.
class WindowSession {
public:
    explicit WindowSession(Seams seams, std::size_t formatterBound = defaultFormatterBound());

    // The path field's text: the full path of one file of the folder to tidy, as bytes.
    const std::string& chosenPath() const { return chosenPath_; }
    // The list of work.
    const SourceList& sources() const { return sources_; }
    const TidyEngine& engine() const { return engine_; }
    bool batchRunning() const { return engine_.batchRunning(); }

    // The user typing a path. Ignored while a batch runs.
    void setChosenPath(std::string path);
    // A file dropped on the path field: it becomes the chosen path and the list is pointed at
    // its folder, read afresh. Ignored (not taken) while a batch runs.
    Drop dropFile(std::string path);
    // The user choosing an entry of the list. Ignored while a batch runs.
    void selectEntry(ListSize index);

    // "开始整理": begins the batch over the folder of the chosen path; its steps come with
    // advance(). Ignored while a batch runs. Gives what to tell when it cannot begin at all.
    std::vector<Message> start();
    // The hidden format button: starts the formatter on the selected entry of the list as
    // read (its folder, never that of a path typed since). Ignored while a batch runs, and
    // when no entry is selected or the chosen path is empty.
    void formatSelected();

    // The engine's next step.
    BatchStep advance() { return engine_.advance(); }
    // Takes in the formatters that have ended, and shows nothing (while a message is open).
    void collect() { engine_.collect(); }
    // Stops the batch that runs before its next file.
    void stop() { engine_.stop(); }

    // Whether the undo may be asked now: no batch runs, and every formatter started has ended
    // and been told, so that what they replaced is undone with the rest.
    bool readyToUndo() const { return !engine_.batchRunning() && engine_.idle(); }
    // Ctrl+Z: what the undo of the last run on the folder of the list (or the last run of
    // all, with no folder listed) would undo, and the question to ask.
    UndoQuestion askUndo();
    // The undo the user said yes to: what to tell of it.
    UndoTold undo(const UndoQuestion& question);
    // Reads the list afresh once an undo is done, so that it shows the files as they are now.
    void relist(const UndoQuestion& question);

private:
    Seams seams_;
    std::string chosenPath_;
    SourceList sources_;
    TidyEngine engine_;
};

} // namespace tarvelin::window
