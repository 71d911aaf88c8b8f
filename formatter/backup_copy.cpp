#include "backup_copy.h"

#include "file_bytes.h"
#include "safe_replace.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace tarvelin::formatter {
namespace {

// Backup names up to this length are kept in the name of a new backup's hidden file, so
// that the names made from it stay within NAME_MAX.
constexpr std::size_t kNameInHidden = 200;

// `info` with the permission bits and owner of `source`, for a backup of `source`.
struct stat withModeAndOwnerOf(struct stat info, const struct stat& source) {
    info.st_mode = (info.st_mode & S_IFMT) | (source.st_mode & 07777);
    info.st_uid = source.st_uid;
    info.st_gid = source.st_gid;
    return info;
}

// Writes a backup that is not there yet. It is made complete under a hidden name first, like
// the temporary of a safe replace, and only then takes its own name: a run killed on the way
// leaves a hidden file, never an empty or partial backup.
Status writeNewBackup(const std::string& backup, const struct stat& source,
                      std::string_view original) {
    const auto slash = backup.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string name = backup.substr(nameStart);
    std::string hidden = backup.substr(0, nameStart) + "." +
                         (name.size() <= kNameInHidden ? name + "." : "") + "tarvelin-new-XXXXXX";
    UniqueFd made(::mkostemp(hidden.data(), O_CLOEXEC));
    if (made.get() < 0) {
        return systemFailure(backup, errno);
    }
    struct stat info {};
    Status written = ::fstat(made.get(), &info) == 0 ? success() : systemFailure(backup, errno);
    made = UniqueFd();
    if (written) {
        written = replaceFile(hidden, withModeAndOwnerOf(info, source), original);
    }
    if (written && ::rename(hidden.c_str(), backup.c_str()) != 0) {
        written = systemFailure(backup, errno);
    }
    if (!written) {
        ::unlink(hidden.c_str());
        return Failure{backup, written.failure().reason};
    }
    return written;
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
        return Failure{backup, "exists and is not a regular file; no backup made"};
    }
    return replaceFile(backup, withModeAndOwnerOf(existing, source), original);
}

} // namespace tarvelin::formatter
