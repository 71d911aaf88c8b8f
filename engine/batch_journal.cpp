/*
 * Gives a batch the journal that keeps what it replaces: the run's shared one, or its own, made by
 * begin() through beginJournalOn(). A journal that cannot be begun, or cannot add the folder,
 * costs a note and the batch goes on; only a failure that holdsTheReplaceBack() picks out stops
 * it. keepIn() then ties the journal to each replace, so begin() comes first.
 */
#include "engine/batch_journal.h"

#include "core/journaled_replace.h"

#include <cstdlib>

namespace tarvelin {

WaitCalls waitCallsFor(WaitWatch* watch) {
    if (watch == nullptr) {
        return WaitCalls{};
    }
    return WaitCalls{[watch](const std::string& path, pid_t holder, bool stopped) {
                         watch->waitingLong(JournalWait{path, holder, stopped});
                     },
                     [watch] { return watch->stopWaiting(); }};
}

std::optional<Message> journalHeldMessage(const Failure& failure) {
    // A wait the user stopped is no news to the user.
    if (failure.reason != Reason::JournalHeld) {
        return std::nullopt;
    }
    // A detail that does not start with a number gives 0 here.
    return Message{MessageId::JournalHeld, std::atoll(failure.detail.c_str()), failure.path};
}

Expected<RunJournal> beginJournalOn(const Folder& folder, WaitWatch* watch) {
    auto home = journalHome();
    if (!home) {
        return home.failure();
    }
    const JournalStart start{"tidy", {JournaledRoot{journaledFolderOf(folder), folder.path(), false}}, {}};
    return RunJournal::begin(home.value(), start, {}, waitCallsFor(watch));
}

Status BatchJournal::begin(const Folder& folder) {
    own_.reset();
    if (shared_ == nullptr) {
        auto begun = beginJournalOn(folder, watch_);
        if (!begun && holdsTheReplaceBack(begun.failure())) {
            return begun.failure();
        }
        if (!begun) {
            notes_.push_back(Failure{folder.path(), Reason::NoJournal, begun.failure().error});
            return success();
        }
        own_.emplace(std::move(begun.value()));
        ownBegun_ = true;
    }
    // journal() is not null here: either the run shares one, or own_ was just filled and ownBegun_
    // set.
    if (Status added = journal()->addFolder(folder); !added) {
        notes_.push_back(Failure{folder.path(), Reason::NoJournal, added.failure().error});
    }
    return success();
}

void BatchJournal::keepIn(SafeReplace& replace, const Folder& folder, const std::string& name,
                          const OpenedFile& original) {
    // Null when begin() could only note that there is no journal. The lambdas capture this pointer
    // and this object, so both must live as long as the lambdas may be called.
    RunJournal* kept = journal();
    keepInJournal(replace, folder, name, original,
                  JournalKeeping{[kept]() -> Expected<RunJournal*> { return kept; },
                                 [this](const Failure& note) { notes_.push_back(note); }, {}});
}

} // namespace tarvelin
