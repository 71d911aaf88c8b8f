#include "formatter/format/backup_copy.h"

#include "core/safe_replace.h"

#include <cerrno>
#include <unistd.h>

namespace tarvelin::formatter {
namespace {

// `info` with the permission bits and owner of `source`, for a backup of `source`.
struct stat withModeAndOwnerOf(struct stat info, const struct stat& source) {
    info.st_mode = (info.st_mode & S_IFMT) | (source.st_mode & 07777);
    info.st_uid = source.st_uid;
    info.st_gid = source.st_gid;
    return info;
}

// Writes a backup that is not there yet. Like any replaced file it is made complete under a
// hidden name first and only then takes its own name: a run killed on the way leaves a
// hidden file, never an empty or partial backup.
Status writeNewBackup(const std::string& backup, const struct stat& source,
                      std::string_view original) {
    auto made = SafeReplace::beginNew(backup, source);
    if (!made) {
        return made.failure();
    }
    if (Status written = made.value().write(original); !written) {
        return written;
    }
    return made.value().commit();
}

} // namespace

std::string backupPath(const std::string& path) {
    return path + ".orig";
}

Status writeBackup(const std::string& path, const struct stat& source, std::string_view original) {
    const std::string backup = backupPath(path);
    struct stat existing {};
    if (::lstat(backup.c_str(), &existing) != 0) {
        if (errno != ENOENT) {
            return systemFailure(backup, errno);
        }
        return writeNewBackup(backup, source, original);
    }
    if (!S_ISREG(existing.st_mode)) {
        return Failure{backup, Reason::BackupNotRegular};
    }
    return replaceFile(backup, withModeAndOwnerOf(existing, source), original);
}

} // namespace tarvelin::formatter
