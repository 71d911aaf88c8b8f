#pragma once

#include "core/failure.h"

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace tarvelin {

// Replaces the content of one file without ever losing it: the new bytes go to a temporary
// file in the same folder, which takes the original's permission bits (and owner, where the
// process may set it) and is renamed over the original only once it is complete. Until
// commit() succeeds the original stays byte for byte; a replace that is dropped or fails
// removes its temporary.
class SafeReplace {
public:
    // Starts replacing `path`, whose status when it was read is `original`. Refuses a file
    // that the user may not write, even where the folder would allow the rename; a file
    // without any write permission bit counts as read-only for every user, root included.
    static Expected<SafeReplace> begin(const std::string& path, const struct stat& original);

    // Starts writing a file `path` that does not exist yet, to get the permission bits and
    // owner of `like`. Until commit() nothing bears that name; commit() refuses to take it if
    // something else took it meanwhile.
    static Expected<SafeReplace> beginNew(const std::string& path, const struct stat& like);

    SafeReplace(SafeReplace&& other) noexcept;
    SafeReplace& operator=(SafeReplace&&) = delete;
    ~SafeReplace();

    // Appends bytes to the new content.
    Status write(std::string_view bytes);

    // Finishes the new content and puts it in the original's place, unless the original was
    // changed, removed or replaced since its status was taken: then it stays as it is now.
    // For a new file, gives it its name unless that name was taken meanwhile.
    Status commit();

private:
    // What the new content goes to.
    enum class Target { Existing, New };

    static Expected<SafeReplace> start(const std::string& path, const struct stat& original,
                                       Target target);
    SafeReplace(std::string path, std::string tempPath, int fd, const struct stat& original,
                Target target);
    // Gives the complete temporary the name of the file.
    Status putInPlace();
    Status flush();
    void discard();

    std::string path_;
    std::string tempPath_;
    int fd_ = -1;
    struct stat original_ {};
    Target target_ = Target::Existing;
    std::string buffer_;
};

// Whether `now` is the status of the very file whose status was `read`, not written since:
// same device, inode, size and modification time.
bool unchangedSince(const struct stat& read, const struct stat& now);

// Writes `content` over `path` (status `original`) through a SafeReplace.
Status replaceFile(const std::string& path, const struct stat& original, std::string_view content);

} // namespace tarvelin
