/*
 * Opens folders and ties each descriptor to the path used in messages and the status taken at
 * opening. Device and inode from that status are the folder's identity: later checks compare them
 * instead of names, since a name can come to mean another folder.
 */
#include "core/folder.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tarvelin {

Folder::Folder(UniqueFd fd, std::string path, const struct stat& info)
    : fd_(std::move(fd)), path_(std::move(path)), info_(info) {}

Expected<Folder> Folder::open(const std::string& path) {
    const std::string opened = path.empty() ? std::string(".") : path;
    UniqueFd fd(::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        return systemFailure(path, errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return systemFailure(path, errno);
    }
    // "src" becomes "src/", so joining a name needs no separator; "" stays empty, or "a.c" would
    // turn into "/a.c".
    std::string named = path;
    if (!named.empty() && !named.ends_with('/')) {
        named.push_back('/');
    }
    return Folder(std::move(fd), std::move(named), info);
}

Expected<Folder> Folder::current() { return open(std::string()); }

Expected<Folder> Folder::openBelow(const Folder& above, const std::string& name,
                                   const struct stat* seen) {
    // "." keeps the parent's path, so messages do not say "src/./a.c".
    const std::string path = name == "." ? above.path() : above.pathOf(name) + "/";
    UniqueFd fd(::openat(above.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        // A link, or anything else but a folder, where the walk saw a folder.
        if (seen != nullptr && (errno == ELOOP || errno == ENOTDIR || errno == ENOENT)) {
            return Failure{path, Reason::FolderSwapped, errno};
        }
        return systemFailure(path, errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return systemFailure(path, errno);
    }
    // A real folder moved in under the name opens without error, so only its identity gives it
    // away.
    if (seen != nullptr && !sameFile(info, *seen)) {
        return Failure{path, Reason::FolderSwapped};
    }
    return Folder(std::move(fd), path, info);
}

bool Folder::stillAtItsPath() const {
    struct stat now {};
    const std::string opened = path_.empty() ? std::string(".") : path_;
    // stat() follows links, so a path leading here through a link still counts; a failed stat()
    // counts as no.
    return ::stat(opened.c_str(), &now) == 0 && S_ISDIR(now.st_mode) && sameFile(now, info_);
}

Expected<UniqueFd> Folder::reopen() const {
    // dup() would share the listing offset; opening "." anew does not, and works even after the
    // folder was renamed.
    UniqueFd fd(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        return systemFailure(path_, errno);
    }
    return fd;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // "src/a.c" gives "src/", "/a.c" gives "/" and "a.c" gives "".
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string folderIdentity(const struct stat& info) {
    return std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(info.st_ino));
}

} // namespace tarvelin
