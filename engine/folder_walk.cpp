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
    auto named = Folder::open(folder);
    if (!named) {
        // The folder named is told by the batch, which reads it as the window does.
        folders_.push_back(WalkedFolder{folder, WalkedFolder::kNamed, {}, 0, 0, false});
        return;
    }
    const struct stat info = named.value().info();
    if (!firstVisit(info.st_dev, info.st_ino)) {
        return;
    }
    folders_.push_back(WalkedFolder{named.value().path(), WalkedFolder::kNamed, {}, info.st_dev,
                                    info.st_ino});
    named_.emplace(folders_.size() - 1, std::move(named.value()));
    if (depth_ == FolderDepth::OneFolder) {
        return;
    }
    // The folders found and still to visit, the next on top; each is opened from the folder
    // above it only when its turn comes, so that a deep or wide tree holds few descriptors.
    std::vector<WalkedFolder> pending;
    std::size_t index = folders_.size() - 1;
    auto current = open(index);
    while (current) {
        std::vector<WalkedFolder> below = subfolders(current.value(), index);
        pending.insert(pending.end(), std::make_move_iterator(below.rbegin()),
                       std::make_move_iterator(below.rend()));
        current = Failure{};
        // The next folder found that was not visited yet and opens as the one listed.
        while (!pending.empty() && !current) {
            WalkedFolder found = std::move(pending.back());
            pending.pop_back();
            if (!firstVisit(found.device, found.inode)) {
                continue;
            }
            folders_.push_back(std::move(found));
            index = folders_.size() - 1;
            current = open(index);
            if (!current) {
                failures_.push_back(current.failure());
                folders_.pop_back();
            }
        }
    }
}

std::vector<WalkedFolder> FolderWalk::subfolders(const Folder& folder, std::size_t index) {
    std::vector<WalkedFolder> found;
    // The listing gets its own descriptor: closedir closes the one it was given.
    DIR* dir = ::fdopendir(::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0));
    if (dir == nullptr) {
        failures_.push_back(systemFailure(folder.path(), errno));
        return found;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) {
                failures_.push_back(systemFailure(folder.path(), errno));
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
        if (::fstatat(folder.fd(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(info.st_mode)) {
            found.push_back(WalkedFolder{folder.pathOf(entry->d_name) + "/", index, entry->d_name,
                                         info.st_dev, info.st_ino});
        }
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), [](const WalkedFolder& a, const WalkedFolder& b) {
        return listOrder(a.name, b.name);
    });
    return found;
}

Expected<Folder> FolderWalk::open(std::size_t index) const {
    const WalkedFolder& walked = folders_.at(index);
    if (walked.above == WalkedFolder::kNamed) {
        const auto named = named_.find(index);
        if (named == named_.end()) {
            return Failure{walked.path, Reason::FolderSwapped};
        }
        return Folder::openBelow(named->second, ".", nullptr);
    }
    auto above = open(walked.above);
    if (!above) {
        return above.failure();
    }
    struct stat seen {};
    seen.st_dev = walked.device;
    seen.st_ino = walked.inode;
    return Folder::openBelow(above.value(), walked.name, &seen);
}

} // namespace tarvelin
