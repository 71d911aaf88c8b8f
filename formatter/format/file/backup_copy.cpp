#include "formatter/format/file/backup_copy.h"

#include "core/safe_replace.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace tarvelin::formatter {

std::string backupName(const std::string& name) {
    return name + ".orig";
}

Status writeBackup(const Folder& folder, const std::string& name, const OpenedFile& source,
                   std::string_view original) {
    const std::string backup = backupName(name);
    const auto copy = [&](SafeReplace& out) { return out.write(original); };
    struct stat existing {};
    if (::fstatat(folder.fd(), backup.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            return systemFailure(folder.pathOf(backup), errno);
        }
        // Like any replaced file it is made complete under a hidden name first and only then
        // takes its own name: a run killed on the way leaves a hidden file, never an empty or
        // partial backup.
        return writeAndCommit(SafeReplace::beginNew(folder, backup, source), copy);
    }
    if (!S_ISREG(existing.st_mode)) {
        return Failure{folder.pathOf(backup), Reason::BackupNotRegular};
    }
    return writeAndCommit(SafeReplace::beginLike(folder, backup, existing, source), copy);
}

} // namespace tarvelin::formatter
