#include "engine/folder_walk.h"

#include "core/unique_fd.h"
#include "engine/source_list.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvelin {

bool FolderWalk::firstVisit(dev_t device, ino_t inode) {
    return visited_.insert({device, inode}).second;
}

void FolderWalk::add(const std::string& folder) {
    // Still to visit, the next on top; the first is the folder named, which may be a link.
    std::vector<std::string> pending{folder};
    bool named = true;
    while (!pending.empty()) {
        std::string current = std::move(pending.back());
        pending.pop_back();
        const int noFollow = named ? 0 : O_NOFOLLOW;
        UniqueFd fd(::open(current.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | noFollow));
        struct stat info {};
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
            if (named) {
                // The folder named is told by the batch, which reads it as the window does.
                folders_.push_back(current);
            } else {
                failures_.push_back(systemFailure(current, errno));
            }
            named = false;
            continue;
        }
        named = false;
        if (!firstVisit(info.st_dev, info.st_ino)) {
            continue;
        }
        folders_.push_back(current);
        if (depth_ == FolderDepth::OneFolder) {
            continue;
        }
        std::vector<std::string> below = subfolders(fd.get(), current);
        for (auto it = below.rbegin(); it != below.rend(); ++it) {
            pending.push_back(current + *it + "/");
        }
    }
}

std::vector<std::string> FolderWalk::subfolders(int fd, const std::string& folder) {
    std::vector<std::string> names;
    // The listing gets its own descriptor: closedir closes the one it was given.
    DIR* dir = ::fdopendir(::dup(fd));
    if (dir == nullptr) {
        failures_.push_back(systemFailure(folder, errno));
        return names;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                failures_.push_back(systemFailure(folder, errno));
            }
            break;
        }
        if (entry->d_name[0] == '.') {
            continue; // ".", ".." and hidden folders
        }
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) {
            continue; // symbolic links among them
        }
        struct stat info {};
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(info.st_mode)) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(), listOrder);
    return names;
}

} // namespace tarvelin
