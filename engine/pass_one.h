#pragma once

#include "core/failure.h"
#include "core/folder.h"
#include "core/unique_fd.h"
#include "engine/batch_journal.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tarvelin {

// How pass 1 of one file ended.
enum class PassOneEnd {
    Tidied,        // its empty lines were removed (checking: would be)
    AlreadyTidy,   // it had no empty line to remove
    Left,          // it was left as it was, for the failure
    FolderSwapped, // the folder's path leads to another folder now: nothing was read or
                   // written, and the batch touches nothing more
    JournalHeld,   // left as it was: the journal is held by a process that is stopped or makes
                   // no progress (the failure); the batch touches nothing more
    Interrupted,   // not reached: the wait for the journal was stopped
};

// What pass 1 did to one file.
struct PassOneResult {
    PassOneEnd end = PassOneEnd::Tidied;
    std::optional<Failure> failure;
    // About how many bytes it will have once formatted, when that was asked for and it was
    // read (likelyFormattedSize); 0 otherwise.
    std::uint64_t likelySize = 0;
    // The last descriptor of the file it replaced: closing it frees the old file's blocks,
    // which may take long, so whoever runs the batch closes it elsewhere.
    UniqueFd replaced;
};

// One file for pass 1.
struct PassOneRequest {
    // The batch's open folder, and the file's name there.
    const Folder& folder;
    std::string name;
    // Whether the file is rewritten; false for a Check batch, which only finds whether it
    // would be.
    bool write = true;
    // Whether its likely size once formatted is guessed.
    bool guessSize = false;
    // What keeps the old content of a file it replaces; null: nothing is kept.
    BatchJournal* journal = nullptr;
};

// Rewrites the file of `request` without its empty lines, through a safe replace whose
// original the journal keeps: a file that is not C text (a UTF-16 or UTF-32 byte-order mark,
// a NUL byte), that cannot be read or replaced safely, is left as it was, with the failure.
// The folder is checked to be still at its path once the file is open, before it is read.
PassOneResult tidyOneFile(const PassOneRequest& request);

// For tests: called with the folder's descriptor and the file's name once pass 1 has opened
// the file and before it checks the folder and reads the file, so that a test can change the
// file in hand at that very moment. Null in the programs.
extern void (*afterPassOneOpens)(int folder, const std::string& name);

} // namespace tarvelin
