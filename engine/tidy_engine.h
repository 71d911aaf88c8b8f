#pragma once

#include "core/programs.h"
#include "engine/source_list.h"
#include "engine/seams.h"
#include "engine/tidy_state.h"

#include <string>
#include <unordered_set>
#include <vector>

namespace tarvelin {

// Its fixed options, in this order, before the file's path.
inline const std::vector<std::string> kFormatterOptions = {"-A1", "-a", "-c", "-x", "-j", "-n"};

// The tidy engine: the window's state and the handlers that act on it. The window owns one
// for its whole life and forwards its events here; the engine reaches the window and the
// system only through its seams.
class TidyEngine {
public:
    explicit TidyEngine(Seams seams);

    TidyState& state() { return state_; }
    const TidyState& state() const { return state_; }

    // The user typing a path. Ignored while a batch runs.
    void setChosenPath(std::string path);

    // A file dropped on the path field: it becomes the chosen path and the list is pointed at its
    // folder. Ignored (returns false) while a batch runs.
    bool dropFile(std::string path);

    // Points the list at the folder of the chosen path, reading it afresh, and gives that
    // folder. A path that names nothing, or a folder that cannot be read, is told to the
    // user as well as returned.
    Expected<std::string> listChosenFolder();

    // The user choosing an entry of the source list. Ignored while a batch runs.
    void selectEntry(ListSize index);

    // Rewrites the selected entry's file without its empty lines. A failure is recorded in
    // the state's failures and leaves the file as it was.
    void tidyFile();

    // The hidden format button: starts the formatter on the selected entry. Ignored while a
    // batch runs, and when no entry is selected or the chosen path is empty.
    void formatSelected();

    // "开始整理": the batch over the whole folder. Ignored while a batch runs.
    void runBatch();

    bool batchRunning() const { return state_.batchFolder.has_value(); }

private:
    // The folder of the per-file operations: the batch's, or that of the chosen path.
    Expected<std::string> currentFolder() const;
    void startFormatter();
    void record(Failure failure);
    void reportFailures();

    Seams seams_;
    TidyState state_;
    // The failures recorded so far, as path, reason, error number and detail joined by NUL bytes.
    std::unordered_set<std::string> failureKeys_;
};

} // namespace tarvelin
