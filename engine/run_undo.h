#pragma once

#include "core/failure.h"
#include "core/folder.h"
#include "core/run_journal.h"
#include "engine/run_lookup.h"

#include <optional>
#include <string>
#include <vector>

namespace tarvelin {

// What became, or would become, of one file of a run being undone.
enum class UndoOutcome {
    Restored,        // its content put back as it was before the run
    WouldRestore,    // checking only: it would be put back
    AlreadyAsBefore, // it holds its content from before the run (the run never replaced it)
    ChangedSince,    // written since the run: left as it is
    RemovedSince,    // removed since the run: not made again
    BroughtBack,     // removed since the run, and made again as it was before, as asked
    FolderGone,      // its folder is no longer at the path the run worked in
    Failed,          // it could not be put back; the failure says why
    Skipped,         // a part of the journal that could not be believed; the failure names it
};

// One file of an undone run and what became of it.
struct UndoneFile {
    std::string path;
    UndoOutcome outcome = UndoOutcome::Failed;
    // Why a file was left as it is (changed, removed, its folder gone, or what the system
    // refused); nothing for a file that is, or would be, as before the run.
    std::optional<Failure> failure;
};

// What an undo did, file by file, in the order of the run's folders and names.
struct UndoReport {
    JournaledRun run;
    std::vector<UndoneFile> files;
    // Why the undo touched nothing, when its own journal could not be begun for a reason
    // that holds any replace back (see holdsTheReplaceBack).
    std::optional<Failure> notBegun;
    // Whether the undo touched nothing because the run is still going.
    bool stillGoing = false;

    // How many files came out as `outcome`.
    std::size_t count(UndoOutcome outcome) const;
    // Whether every file the run replaced is as it was before the run.
    bool allAsBefore() const;
};

// Undoes `run`: every file whose content is still one the run wrote gets back its bytes from
// before the run, each by a safe replace that a journal of kind "undo" keeps, so that the undo
// can be undone in turn. It keeps the owner, group, permission bits and extended attributes it
// has now (the run kept them, so what differs was changed since, by the user) and gets the
// undo's time as its modification time, so that builds see the change. A file changed or
// removed since, or whose folder is gone, is left as it is. What the run's journal holds
// that cannot be believed is skipped and named, first in the report. What a run
// killed in the middle of a replace left in its folders (a replace's hidden temporary, of
// this user, made since the run began) is removed. `checkOnly` touches nothing and tells what
// would be done.
// With `bringBackRemoved`, a file removed since the run is made again as it was before it.
// The undo's journal waits for its locks as `calls` say; while it is held by a process that
// is stopped or makes no progress, nothing is put back (notBegun tells why).
UndoReport undoRun(const std::string& home, const JournaledRun& run, bool checkOnly,
                   bool bringBackRemoved = false, const WaitCalls& calls = {});

// How an undo goes.
struct UndoRequest {
    // Touch nothing; tell what would be done.
    bool checkOnly = false;
    // Make again the files removed since the run.
    bool bringBackRemoved = false;
    // Only the files of folders at or below this absolute path (ending in "/"); all when empty.
    std::string below;
    // The roots the undo's own journal is known by; the run's when empty.
    std::vector<JournaledRoot> roots;
};

// The same as undoRun() above, as `request` says. A run still going is not undone at all
// (stillGoing).
UndoReport undoRun(const std::string& home, const JournaledRun& run, const UndoRequest& request,
                   const WaitCalls& calls = {});

// The same for `runs` (overlappingRuns(): runs that overlapped on a folder, the newest first),
// each undone in turn by one undo journal, so that their folders come back to what they were
// before the oldest, and a second undo puts back what all of them left. A file more than one
// of them replaced is told once, as it came out. None is undone while one is still going.
UndoReport undoRuns(const std::string& home, const std::vector<JournaledRun>& runs,
                    const UndoRequest& request, const WaitCalls& calls = {});

} // namespace tarvelin
