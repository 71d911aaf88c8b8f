#include "format_file.h"

#include "backup_copy.h"
#include "file_bytes.h"
#include "reformat_source.h"
#include "safe_replace.h"
#include "source_checks.h"

#include <cstdint>
#include <sys/stat.h>

namespace tarvelin::formatter {
namespace {

// Why `path` could not be opened, in plainer words for a symbolic link, which is never
// followed: formatting its target through it would surprise the owner of either.
Failure openFailure(const std::string& path, Failure failure) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        return Failure{path, "is a symbolic link, which is not followed; left as it is"};
    }
    return failure;
}

} // namespace

Status formatFile(const FormatRequest& request) {
    const std::string& path = request.path;
    auto opened = openRegularFile(path);
    if (!opened) {
        return openFailure(path, opened.failure());
    }
    const auto size = static_cast<std::uint64_t>(opened.value().info.st_size);
    if (Status small = checkSize(size, path); !small) {
        return small;
    }
    auto bytes = FileBytes::readAll(opened.value(), path);
    if (!bytes) {
        return bytes.failure();
    }
    const std::string_view original = bytes.value().view();
    if (Status small = checkSize(original.size(), path); !small) {
        return small; // it grew since it was opened
    }
    if (Status narrow = checkNarrowText(original, path); !narrow) {
        return narrow;
    }
    auto formatted = reformatSource(original, request.style, path);
    if (!formatted) {
        return formatted.failure();
    }
    if (formatted.value() == original) {
        return success();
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
    return replace.value().commit();
}

} // namespace tarvelin::formatter
