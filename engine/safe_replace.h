#pragma once

#include "failure.h"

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

    SafeReplace(SafeReplace&& other) noexcept;
    SafeReplace& operator=(SafeReplace&&) = delete;
    ~SafeReplace();

    // Appends bytes to the new content.
    Status write(std::string_view bytes);

    // Finishes the new content and puts it in the original's place, unless the original was
    // changed, removed or replaced since its status was taken: then it stays as it is now.
    Status commit();

private:
    SafeReplace(std::string path, std::string tempPath, int fd, const struct stat& original);
    Status flush();
    void discard();

    std::string path_;
    std::string tempPath_;
    int fd_ = -1;
    struct stat original_ {};
    std::string buffer_;
};

// Whether `now` is the status of the very file whose status was `read`, not written since:
// same device, inode, size and modification time.
bool unchangedSince(const struct stat& read, const struct stat& now);

// Writes `content` over `path` (status `original`) through a SafeReplace.
Status replaceFile(const std::string& path, const struct stat& original, std::string_view content);

} // namespace tarvelin
