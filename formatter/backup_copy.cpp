#include "backup_copy.h"

#include "file_bytes.h"
#include "safe_replace.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tarvelin::formatter {
namespace {

// The status of the backup file at `path`, made empty and private first when missing:
// a safe replace works on a file that exists.
Expected<struct stat> existingBackup(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) {
            return Failure{path, "exists and is not a regular file; no backup made"};
        }
        return info;
    }
    if (errno != ENOENT) {
        return systemFailure(path, errno);
    }
    UniqueFd made(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (made.get() < 0 || ::fstat(made.get(), &info) != 0) {
        return systemFailure(path, errno);
    }
    return info;
}

} // namespace

std::string backupPath(const std::string& path) {
    return path + ".orig";
}

Status writeBackup(const std::string& path, const struct stat& source, std::string_view original) {
    const std::string backup = backupPath(path);
    auto existing = existingBackup(backup);
    if (!existing) {
        return existing.failure();
    }
    struct stat target = existing.value();
    target.st_mode = (target.st_mode & S_IFMT) | (source.st_mode & 07777);
    target.st_uid = source.st_uid;
    target.st_gid = source.st_gid;
    return replaceFile(backup, target, original);
}

} // namespace tarvelin::formatter
