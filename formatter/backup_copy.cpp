#include "backup_copy.h"

#include "file_bytes.h"
#include "safe_replace.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tarvelin::formatter {
namespace {

// Whether the backup file was there before this run.
enum class Origin { Earlier, MadeNow };

// A backup file about to be replaced.
struct BackupFile {
    struct stat info {};
    Origin origin = Origin::Earlier;
};

// The backup file at `path`, made empty and private first when missing: a safe replace
// works on a file that exists.
Expected<BackupFile> existingBackup(const std::string& path) {
    BackupFile file;
    if (::lstat(path.c_str(), &file.info) == 0) {
        if (!S_ISREG(file.info.st_mode)) {
            return Failure{path, "exists and is not a regular file; no backup made"};
        }
        return file;
    }
    if (errno != ENOENT) {
        return systemFailure(path, errno);
    }
    UniqueFd made(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (made.get() < 0) {
        return systemFailure(path, errno);
    }
    file.origin = Origin::MadeNow;
    if (::fstat(made.get(), &file.info) != 0) {
        const int err = errno;
        ::unlink(path.c_str());
        return systemFailure(path, err);
    }
    return file;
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
    struct stat target = existing.value().info;
    target.st_mode = (target.st_mode & S_IFMT) | (source.st_mode & 07777);
    target.st_uid = source.st_uid;
    target.st_gid = source.st_gid;
    Status written = replaceFile(backup, target, original);
    if (!written && existing.value().origin == Origin::MadeNow) {
        ::unlink(backup.c_str()); // no empty backup is left behind
    }
    return written;
}

} // namespace tarvelin::formatter
