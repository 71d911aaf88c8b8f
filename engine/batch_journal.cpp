#include "engine/batch_journal.h"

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
    return Message{MessageId::JournalHeld, std::atoll(failure.detail.c_str()), failure.path};
}

Status BatchJournal::begin(const Folder& folder) {
    own_.reset();
    if (shared_ == nullptr) {
        auto home = journalHome();
        auto begun = home ? RunJournal::begin(home.value(), "tidy", {}, waitCallsFor(watch_))
                          : Expected<RunJournal>(home.failure());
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
    if (Status added = journal()->addFolder(folder); !added) {
        notes_.push_back(Failure{folder.path(), Reason::NoJournal, added.failure().error});
    }
    return success();
}

Status BatchJournal::keep(const Folder& folder, const std::string& name,
                          const OpenedFile& original, const std::string& digest) {
    Status done = journal()->keep(folder, name, original, digest);
    if (done) {
        return success();
    }
    const Failure& why = done.failure();
    if (holdsTheReplaceBack(why)) {
        return Failure{folder.pathOf(name), why.reason, why.error, why.detail};
    }
    notes_.push_back(why.reason == Reason::NotUndoable
                         ? why
                         : Failure{folder.pathOf(name), Reason::NoJournal, why.error});
    return success();
}

} // namespace tarvelin
