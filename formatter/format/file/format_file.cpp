#include "formatter/format/file/format_file.h"

#include "core/file_bytes.h"
#include "core/journaled_replace.h"
#include "core/run_journal.h"
#include "core/safe_replace.h"
#include "formatter/format/file/backup_copy.h"
#include "formatter/format/file/bounded_formatting.h"
#include "formatter/format/file/working_folder.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace tarvelin::formatter {
namespace {

// Refuses to replace the entry `name` of `folder` when it is no longer the file of status
// `read`: someone wrote it, or put another file in its place, while it was being formatted.
Status checkUnchangedSince(const Folder& folder, const std::string& name,
                           const struct stat& read) {
    const std::string path = folder.pathOf(name);
    struct stat now {};
    if (::fstatat(folder.fd(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Failure{path, Reason::RemovedWhileTidied}
                               : systemFailure(path, errno);
    }
    if (!unchangedSince(read, now)) {
        return Failure{path, Reason::ChangedWhileTidied};
    }
    return success();
}

// Has the journal of the run that started this formatter, if one did, keep the file right
// before it is replaced, so that the run's undo brings it back; the journal is joined then,
// once.
void keepInRunJournal(SafeReplace& replace, const Folder& folder, const std::string& name,
                      const OpenedFile& original, const FormattingSurroundings& surroundings) {
    if (surroundings.journal.empty()) {
        return;
    }
    auto joined = std::make_shared<std::optional<Expected<RunJournal>>>();
    const auto journal = [joined, path = surroundings.journal]() -> Expected<RunJournal*> {
        if (!joined->has_value()) {
            joined->emplace(RunJournal::join(path));
        }
        Expected<RunJournal>& run = **joined;
        if (!run) {
            return run.failure();
        }
        return &run.value();
    };
    keepInJournal(replace, folder, name, original,
                  JournalKeeping{journal, surroundings.tellNote, {}});
}

} // namespace

Expected<FormatOutcome> formatFile(const FormatRequest& request,
                                   const FormattingSurroundings& surroundings) {
    const std::string& path = request.path;
    // Opened once: the file, its backup and the replace are all reached through it.
    auto folder = Folder::open(folderOf(path));
    if (!folder) {
        return folder.failure();
    }
    if (Status here = checkStartedFolder(folder.value()); !here) {
        return here.failure();
    }
    const std::string name = path.substr(folderOf(path).size());
    auto opened = openRegularFileAt(folder.value().fd(), name, path);
    if (!opened) {
        return opened.failure();
    }
    const auto size = static_cast<std::uint64_t>(opened.value().info.st_size);
    if (Status formattable = checkFormattable(size, path, surroundings); !formattable) {
        return formattable.failure();
    }
    auto bytes = FileBytes::readAll(opened.value(), path);
    if (!bytes) {
        return bytes.failure();
    }
    const std::string_view original = bytes.value().view();
    auto formatted =
        formatWithinBounds({original, folder.value(), path}, request.style, surroundings);
    if (!formatted) {
        return formatted.failure();
    }
    if (formatted.value() == original) {
        return FormatOutcome::AlreadyInStyle;
    }
    if (request.writing == Writing::CheckOnly) {
        return FormatOutcome::Changed;
    }
    // Formatting takes a while: the file is checked again before anything is written.
    if (Status same = checkUnchangedSince(folder.value(), name, opened.value().info); !same) {
        return same.failure();
    }
    // Begun before the backup is written, so that a file that may not be replaced gets none.
    // The commit checks once more that the file is still the one that was read.
    auto replace = SafeReplace::begin(folder.value(), name, opened.value());
    if (replace) {
        keepInRunJournal(replace.value(), folder.value(), name, opened.value(), surroundings);
    }
    const Status written = writeAndCommit(
        std::move(replace), [&](SafeReplace& out) {
            if (request.backup == Backup::Keep) {
                if (Status kept = writeBackup(folder.value(), name, opened.value(), original);
                    !kept) {
                    return kept;
                }
            }
            return out.write(formatted.value());
        });
    if (!written) {
        return written.failure();
    }
    return FormatOutcome::Changed;
}

} // namespace tarvelin::formatter
