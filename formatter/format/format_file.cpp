#include "formatter/format/format_file.h"

#include "formatter/format/backup_copy.h"
#include "formatter/format/crash_guard.h"
#include "core/file_bytes.h"
#include "formatter/format/reformat_source.h"
#include "core/safe_replace.h"
#include "formatter/format/source_checks.h"
#include "formatter/format/work_bounds.h"
#include "formatter/slots/slot_handoff.h"

#include <cerrno>
#include <cstdint>
#include <sys/stat.h>

namespace tarvelin::formatter {
namespace {

// Refuses to replace `path` when it is no longer the file of status `read`: someone wrote
// it, or put another file in its place, while it was being formatted.
Status checkUnchangedSince(const std::string& path, const struct stat& read) {
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0) {
        return systemFailure(path, errno);
    }
    if (!unchangedSince(read, now)) {
        return Failure{path, Reason::ChangedWhileTidied};
    }
    return success();
}

} // namespace

Status formatFile(const FormatRequest& request, FormatOutcome& outcome) {
    outcome = FormatOutcome::AlreadyInStyle;
    const std::string& path = request.path;
    auto opened = openRegularFile(path);
    if (!opened) {
        return opened.failure();
    }
    const auto size = static_cast<std::uint64_t>(opened.value().info.st_size);
    if (Status small = checkSize(size, path); !small) {
        return small;
    }
    const WorkBounds bounds = workBounds(size, formattersAtOnce());
    if (size >= bounds.memory) {
        return budgetFailure(path, bounds);
    }
    auto bytes = FileBytes::readAll(opened.value(), path);
    if (!bytes) {
        return bytes.failure();
    }
    const std::string_view original = bytes.value().view();
    if (Status narrow = checkNarrowText(original, path); !narrow) {
        return narrow;
    }
    auto formatted = [&] {
        const LibraryCrashGuard guard(path, bounds);
        return reformatSource(original, request.style, path);
    }();
    if (!formatted) {
        return formatted.failure();
    }
    if (formatted.value() == original) {
        return success();
    }
    outcome = FormatOutcome::Changed;
    if (request.writing == Writing::CheckOnly) {
        return success();
    }
    // Formatting takes a while: the file is checked again before anything is written.
    if (Status same = checkUnchangedSince(path, opened.value().info); !same) {
        return same;
    }
    // Begun before the backup is written, so that a file that may not be replaced gets none.
    auto replace = SafeReplace::begin(path, opened.value().info);
    if (!replace) {
        return replace.failure();
    }
    if (request.backup == Backup::Keep) {
        if (Status kept = writeBackup(path, opened.value().info, original); !kept) {
            return kept;
        }
    }
    if (Status written = replace.value().write(formatted.value()); !written) {
        return written;
    }
    // The commit checks once more that the file is still the one that was read.
    return replace.value().commit();
}

} // namespace tarvelin::formatter
