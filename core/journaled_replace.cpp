/*
 * Ties a run's journal to a replace through three callbacks. The first asks for the journal and
 * keeps the original under the digest it is given; only if that succeeds does it leave the journal
 * in a cell shared with the last, which hands the replaced file over to that same journal. The one
 * between them only tells of a replace made without a lease guard.
 */
#include "core/journaled_replace.h"

#include <memory>
#include <utility>

namespace tarvelin {
namespace {

// What the journal's failure `why` for the file at `path` comes to for its replace: held
// back, or told and replaced all the same.
Status outcomeOfKeeping(const Failure& why, const std::string& path, const JournalKeeping& keeping) {
    if (holdsTheReplaceBack(why)) {
        return Failure{path, why.reason, why.error, why.detail};
    }
    if (keeping.note) {
        // NotUndoable passes unchanged; another reason is told as NoJournal with the path and the
        // system's error, without its detail.
        keeping.note(why.reason == Reason::NotUndoable ? why
                                                       : Failure{path, Reason::NoJournal, why.error});
    }
    return success();
}

} // namespace

void keepInJournal(SafeReplace& replace, const Folder& folder, const std::string& name,
                   const OpenedFile& original, JournalKeeping keeping) {
    // Shared by the two steps; the journal it gives stays for the second.
    const auto shared = std::make_shared<JournalKeeping>(std::move(keeping));
    // Null until the original has been kept, which is how the last callback knows whether there is
    // a journal to go on with.
    const auto kept = std::make_shared<RunJournal*>(nullptr);
    const std::string hidden = replace.hiddenName();
    replace.beforeReplacing([&folder, &name, &original, shared, kept,
                             hidden](const std::string& digest) -> Status {
        auto journal = shared->journal();
        const Status done = journal ? journal.value()->keep(KeptFile{folder, name, original, hidden},
                                                            digest)
                                    : Status(journal.failure());
        // Told on success and on failure alike, before the outcome is decided.
        if (shared->waited) {
            shared->waited();
        }
        if (done) {
            *kept = journal.value();
            return success();
        }
        return outcomeOfKeeping(done.failure(), folder.pathOf(name), *shared);
    });
    replace.whenUnguarded([&folder, &name, shared] {
        if (shared->note) {
            shared->note(Failure{folder.pathOf(name), Reason::NoLeaseGuard});
        }
    });
    replace.takeReplaced([&folder, &name, &original, shared, kept](int at, const std::string& out) {
        if (*kept == nullptr) {
            return false;
        }
        auto taken = (*kept)->takeReplaced(at, out, original);
        // The new content is already in place by now, so the outcome is dropped and the callback
        // answers false.
        if (!taken) {
            (void)outcomeOfKeeping(taken.failure(), folder.pathOf(name), *shared);
            return false;
        }
        return taken.value();
    });
}

} // namespace tarvelin
