#include "formatter/slots/slot_folder.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvelin::formatter {
namespace {

// Opens `path` as a folder without following a link in its last part, and reads its status.
Expected<UniqueFd> openFolder(const std::string& path, struct stat& info) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        return systemFailure(path, errno == ELOOP ? ENOTDIR : errno);
    }
    if (::fstat(fd.get(), &info) != 0) {
        return systemFailure(path, errno);
    }
    return fd;
}

// Whether $XDG_RUNTIME_DIR names a usable private runtime folder.
bool runtimeFolderUsable(const char* folder) {
    if (folder == nullptr || folder[0] != '/') {
        return false;
    }
    struct stat info {};
    auto fd = openFolder(folder, info);
    return fd && info.st_uid == ::geteuid() && (info.st_mode & 0777) == 0700;
}

// Opens the private folder `name` in `parent`, making it first if it does not exist. A folder
// of this user whose mode is not 0700 (one made under a umask that takes the owner's rights)
// is given that mode; anything else there is refused.
Expected<SlotFolder> openPrivateFolder(const std::string& parent, const std::string& name) {
    std::string path = parent + "/" + name;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return systemFailure(path, errno);
    }
    struct stat info {};
    auto fd = openFolder(path, info);
    if (!fd) {
        return fd.failure();
    }
    if (info.st_uid != ::geteuid()) {
        return Failure{path, Reason::SlotsNotPrivate};
    }
    if ((info.st_mode & 0777) != 0700 && ::fchmod(fd.value().get(), 0700) != 0) {
        // Open to others, and it cannot be closed.
        return Failure{path, Reason::SlotsNotPrivate};
    }
    return SlotFolder{std::move(fd.value()), std::move(path)};
}

} // namespace

Expected<SlotFolder> openSlotFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeFolderUsable(runtime)) {
        return openPrivateFolder(runtime, "tarvelin-slots");
    }
    return openPrivateFolder("/tmp", "tarvelin-slots-" + std::to_string(::geteuid()));
}

} // namespace tarvelin::formatter
