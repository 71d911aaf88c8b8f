#pragma once

#include "core/failure.h"
#include "core/folder.h"
#include "core/run_journal.h"
#include "engine/message.h"
#include "engine/seams.h"

#include <optional>
#include <string>
#include <vector>

namespace tarvelin {

// The undo of the last run on a folder, as the window asks for it: what it would undo (the
// question to ask), or why there is nothing to.
struct UndoQuestion {
    // Nothing to undo: what to tell instead (NothingToUndo, and what of the journals could
    // not be believed), and nothing to ask.
    std::vector<Message> told;
    // The question (ConfirmUndo), naming the run's folder and how many files it replaced.
    std::optional<Message> question;
    // What the undo takes, once the user said yes.
    std::string home;
    std::optional<JournaledRun> run;
    // What of the journals could not be believed, told after the undo.
    std::vector<Failure> left;
    // The folder asked about, opened when it could be: the list is read afresh from it once
    // the undo is over.
    std::optional<Folder> folder;
};

// The last run on the folder at `folderPath` (or the last run of all, when it names no
// folder), and the question of its undo.
UndoQuestion askUndo(const std::string& folderPath);

// What an undo the user said yes to came to: what to tell, and whether it was done (and not
// held back by the journal).
struct UndoTold {
    std::vector<Message> messages;
    bool done = false;
};

// Puts back every file that still holds what the run of `question` wrote, and tells how many,
// and each file left as it is with why; or that the journal is held by a process that is
// stopped or makes no progress. Its waits for the journal go as `waits` says.
UndoTold undoAsked(const UndoQuestion& question, WaitWatch* waits);

} // namespace tarvelin
