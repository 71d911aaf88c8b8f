#include "engine/pass_one.h"

#include "core/file_bytes.h"
#include "core/run_journal.h"
#include "core/safe_replace.h"
#include "core/text_checks.h"
#include "engine/blank_line_removal.h"
#include "engine/likely_size.h"
#include "engine/line_rules.h"

#include <cerrno>
#include <new>

namespace tarvelin {

void (*afterPassOneOpens)(int folder, const std::string& name) = nullptr;

namespace {

PassOneResult leftFor(Failure failure) {
    return PassOneResult{PassOneEnd::Left, std::move(failure), 0, {}};
}

// Why pass 1 leaves a text of `kind` alone, if it does: one that is not C text, which
// splitting at carriage returns would corrupt.
std::optional<Failure> refusedText(TextKind kind, const std::string& path) {
    if (kind == TextKind::Narrow) {
        return std::nullopt;
    }
    return Failure{path, kind == TextKind::WideByteOrderMark ? Reason::WideText : Reason::HoldsNul};
}

// A safe replace of the file, whose original the journal keeps right before it is replaced.
Expected<SafeReplace> journaledReplace(const PassOneRequest& request, const OpenedFile& original) {
    auto replace = SafeReplace::begin(request.folder, request.name, original);
    BatchJournal* journal = request.journal;
    if (replace && journal != nullptr && journal->journal() != nullptr) {
        journal->keepIn(replace.value(), request.folder, request.name, original);
    }
    return replace;
}

// What writing the kept lines back came to, when it failed.
PassOneResult notWritten(const Failure& failure) {
    if (failure.reason == Reason::Interrupted) {
        // As a stop before the file: not reached, as it was.
        return PassOneResult{PassOneEnd::Interrupted, std::nullopt, 0, {}};
    }
    const PassOneEnd end = holdsTheReplaceBack(failure) ? PassOneEnd::JournalHeld : PassOneEnd::Left;
    return PassOneResult{end, failure, 0, {}};
}

// Pass 1 of the open file `opened`, at `path`.
PassOneResult tidyOpened(const PassOneRequest& request, OpenedFile& opened, const std::string& path) {
    auto bytes = FileBytes::readAll(opened, path);
    if (!bytes) {
        return leftFor(bytes.failure());
    }
    const std::string_view text = bytes.value().view();
    if (auto refused = refusedText(classifyText(text), path)) {
        return leftFor(std::move(*refused));
    }
    PassOneResult result;
    result.likelySize = request.guessSize ? likelyFormattedSize(text) : 0;
    const KeptLines kept = keepNonEmptyLines(text);
    if (!kept.changed) {
        result.end = PassOneEnd::AlreadyTidy;
        return result;
    }
    if (request.write) {
        if (Status written = writeKeptLines(journaledReplace(request, opened), text, kept); !written) {
            PassOneResult failed = notWritten(written.failure());
            failed.likelySize = result.likelySize;
            return failed;
        }
        result.replaced = std::move(opened.fd);
    }
    result.end = PassOneEnd::Tidied;
    return result;
}

} // namespace

PassOneResult tidyOneFile(const PassOneRequest& request) {
    const Folder& folder = request.folder;
    const std::string path = folder.pathOf(request.name);
    auto opened = openRegularFileAt(folder.fd(), request.name, path);
    if (afterPassOneOpens != nullptr) {
        afterPassOneOpens(folder.fd(), request.name);
    }
    if (!folder.stillAtItsPath()) {
        // The files are still reached through the open folder, but what its path shows now is
        // another folder: the user is told, and the batch touches nothing more.
        return PassOneResult{PassOneEnd::FolderSwapped, Failure{folder.path(), Reason::FolderSwapped}, 0, {}};
    }
    if (!opened) {
        return leftFor(opened.failure());
    }
    try {
        return tidyOpened(request, opened.value(), path);
    } catch (const std::bad_alloc&) {
        return leftFor(systemFailure(path, ENOMEM));
    }
}

} // namespace tarvelin
