#pragma once

#include "core/failure.h"
#include "core/file_bytes.h"
#include "core/folder.h"
#include "core/run_journal.h"
#include "core/safe_replace.h"

#include <functional>
#include <string>

namespace tarvelin {

// How a replace is kept in the journal of its run.
struct JournalKeeping {
    // The run's journal, asked for when the replace first needs it (a formatter joins it
    // then): the failure when there is none to be had.
    std::function<Expected<RunJournal*>()> journal;
    // Told of a file replaced all the same that the journal could not keep
    // (Reason::NotUndoable, or Reason::NoJournal with the system's error), or that was
    // replaced without a write lease (Reason::NoLeaseGuard); may be empty.
    std::function<void(const Failure&)> note;
    // Called after each wait for the journal's locks; may be empty.
    std::function<void()> waited;
};

// Has `replace`, begun on the entry `name` of `folder` read as `original` (all three living
// until the replace is committed or dropped), keep the original in the run's journal right
// before the new content takes its place, and take the original into the journal right after
// (RunJournal::takeReplaced), so that the run's undo brings it back. A file the journal
// cannot keep is replaced all the same and told through keeping.note; but not while the
// journal is held by a process that is stopped or makes no progress, or while the run was
// stopped as it waited (holdsTheReplaceBack): the file is left as it is then, with that
// failure as the replace's outcome.
void keepInJournal(SafeReplace& replace, const Folder& folder, const std::string& name,
                   const OpenedFile& original, JournalKeeping keeping);

} // namespace tarvelin
