/*
 * Reads an open folder's identity and compares two, an unknown birth time never counting as a
 * difference.
 */
#include "core/folder_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace tarvelin {

FolderIdentity identityOf(int fd) {
    struct statx info {};
    // The empty path makes statx describe `fd` itself.
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &info) != 0) {
        return {};
    }
    FolderIdentity identity;
    identity.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    identity.inode = static_cast<ino_t>(info.stx_ino);
    // Without this bit `stx_btime` means nothing, so birth stays 0.
    if ((info.stx_mask & STATX_BTIME) != 0) {
        identity.birth = static_cast<std::int64_t>(info.stx_btime.tv_sec) * 1000000000 +
                         info.stx_btime.tv_nsec;
    }
    return identity;
}

bool sameIdentity(const FolderIdentity& a, const FolderIdentity& b) {
    // Births 0 and 5 match; 4 and 5 do not.
    return a.device == b.device && a.inode == b.inode &&
           (a.birth == 0 || b.birth == 0 || a.birth == b.birth);
}

} // namespace tarvelin
