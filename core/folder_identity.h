#pragma once

#include <cstdint>
#include <sys/types.h>

namespace tarvelin {

// What tells one folder from every other, now and later: its device and inode, and when it
// was made. An inode number is given again to a folder made after the first one was removed;
// the birth time tells the two apart where the file system keeps one.
struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    // Nanoseconds since the epoch; 0 where the file system keeps no birth time.
    std::int64_t birth = 0;
};

// The identity of the open file or folder `fd`; a zero identity where it cannot be told.
FolderIdentity identityOf(int fd);

// Whether `a` and `b` name the same folder: the same device and inode, and the same birth
// time where both know one.
bool sameIdentity(const FolderIdentity& a, const FolderIdentity& b);

} // namespace tarvelin
