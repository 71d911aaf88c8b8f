#pragma once

#include "core/failure.h"
#include "core/unique_fd.h"

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace tarvelin {

// A folder opened once. Every file of a batch or of a formatting run is reached through its
// descriptor, so that a later swap of the folder's path for another folder, or for a link to
// one, changes nothing of what is read or written.
class Folder {
public:
    // Opens the folder at `path` ("" for the current folder). `path` is kept as the text that
    // names its files in messages; it ends in "/" unless it is empty.
    static Expected<Folder> open(const std::string& path);

    // The folder the process works in.
    static Expected<Folder> current();

    // Opens the folder `name` of `above` ("." for `above` itself) without following a
    // symbolic link, named in messages by `above`'s path and `name`. With `seen`, it must be
    // the folder of that identity (device and inode): anything else found under that name
    // now (a link, another folder moved in) is refused as Reason::FolderSwapped.
    static Expected<Folder> openBelow(const Folder& above, const std::string& name,
                                      const struct stat* seen);

    int fd() const { return fd_.get(); }
    // The path it was opened by, for messages.
    const std::string& path() const { return path_; }
    // How messages name the entry `name`: the folder's path and the name, joined.
    std::string pathOf(std::string_view name) const { return path_ + std::string(name); }
    // Its status when it was opened.
    const struct stat& info() const { return info_; }

    // Whether the folder's path still leads to this very folder.
    bool stillAtItsPath() const;

    // A second descriptor of the same folder, with an offset of its own for listing.
    Expected<UniqueFd> reopen() const;

private:
    Folder(UniqueFd fd, std::string path, const struct stat& info);

    UniqueFd fd_;
    std::string path_;
    struct stat info_ {};
};

// The folder part of `path`, up to and with its last "/", or empty for a bare name: what
// Folder::open takes to open the folder of the file at `path`.
std::string folderOf(const std::string& path);

// Whether `a` and `b` are the status of the same file (device and inode).
bool sameFile(const struct stat& a, const struct stat& b);

// The text "DEVICE:INODE" that names the folder of status `info` in the environment of the
// formatters started in it.
std::string folderIdentity(const struct stat& info);

} // namespace tarvelin
