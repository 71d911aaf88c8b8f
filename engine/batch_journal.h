#pragma once

#include "core/failure.h"
#include "core/file_bytes.h"
#include "core/folder.h"
#include "core/lock_wait.h"
#include "core/run_journal.h"
#include "core/safe_replace.h"
#include "engine/message.h"
#include "engine/seams.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvelin {

// How the engine's own waits for the journal go: a long one is told to `watch`, which is
// asked at each step whether to stop (never, without one).
WaitCalls waitCallsFor(WaitWatch* watch);

// The message that tells that the journal is held by a process that is stopped or makes no
// progress, when `failure` says so; nothing for a wait that was stopped.
std::optional<Message> journalHeldMessage(const Failure& failure);

// Begins a run's journal in journalHome() that names `folder` as the run's root, before
// anything is kept.
[[nodiscard]] Expected<RunJournal> beginJournalOn(const Folder& folder, WaitWatch* watch);

// The journal a batch keeps what it replaces in: the one of the whole run, or one of its
// own; and what of the files it could not keep, told with the formatters' notes.
class BatchJournal {
public:
    // `shared`: the run's journal, or null for one of the batch's own in journalHome(), kept
    // in `own` until the next batch begins one there.
    BatchJournal(RunJournal* shared, std::optional<RunJournal>& own, WaitWatch* watch)
        : shared_(shared), own_(own), watch_(watch) {}

    // Begins it for a Tidy batch over `folder`, the own journal of an earlier batch ended; a
    // batch without one is noted. A failure when the batch must not begin: the journal is held
    // by a process that is stopped or makes no progress, or the wait for it was stopped.
    [[nodiscard]] Status begin(const Folder& folder);
    // Ends the own journal of an earlier batch, for a batch that keeps none (a Check).
    void endEarlier() { own_.reset(); }

    // The journal, or null when there is none: while no later batch has begun its own.
    RunJournal* journal() const { return shared_ != nullptr ? shared_ : ownBegun_ && own_ ? &*own_ : nullptr; }

    // Has `replace`, begun on the entry `name` of `folder` read as `original`, keep the file in
    // the journal as it replaces it (see keepInJournal): a failure of the journal holds the
    // replace back only when it must (see holdsTheReplaceBack); a file that cannot be kept is
    // noted as not undoable.
    void keepIn(SafeReplace& replace, const Folder& folder, const std::string& name,
                const OpenedFile& original);

    // What it could not keep so far, and forgets it.
    std::vector<Failure> takeNotes() { return std::exchange(notes_, {}); }

private:
    RunJournal* shared_ = nullptr;
    std::optional<RunJournal>& own_;
    WaitWatch* watch_ = nullptr;
    bool ownBegun_ = false;
    std::vector<Failure> notes_;
};

} // namespace tarvelin
