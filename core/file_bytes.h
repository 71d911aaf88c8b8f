#pragma once

#include "core/failure.h"
#include "core/unique_fd.h"

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin {

// A regular file opened for reading, with the status it had when it was opened.
struct OpenedFile {
    UniqueFd fd;
    struct stat info {};
};

// Opens the entry `name` of the open folder `folder` (AT_FDCWD: a path) for reading when it
// is a regular file. A symbolic link, folder, FIFO or device is refused without blocking, so
// a FIFO named like a source file cannot hang the caller. `path` names it in a failure.
Expected<OpenedFile> openRegularFileAt(int folder, const std::string& name,
                                       const std::string& path);

// Everything `fd` holds from where it stands to its end, as many read() calls as it takes;
// nothing when one fails (ESRCH, say, from the stat file of a process that ended after it
// was opened).
std::optional<std::string> readToEnd(int fd);

// Writes all of `bytes` to `fd`, as many write() calls as it takes; `path` names the file in
// a failure.
Status writeAllTo(int fd, std::string_view bytes, const std::string& path);

// A file in memory only (memfd) holding `bytes`, its offset at its start, for a program
// started with it as its standard input; none (-1) when it cannot be made or written.
UniqueFd memoryFileHolding(std::string_view bytes);

// The whole content of a file, read in one piece and owned here.
class FileBytes {
public:
    FileBytes() = default;

    std::string_view view() const { return {data_.get(), size_}; }
    std::size_t size() const { return size_; }

    // Reads `file` up to the size it had when it was opened, and holds no more than that and
    // one byte: a file that is longer or shorter by then changed while it was read and is
    // refused as Reason::ChangedWhileTidied. `path` names it in a failure.
    static Expected<FileBytes> readAll(OpenedFile& file, const std::string& path);

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};

} // namespace tarvelin
