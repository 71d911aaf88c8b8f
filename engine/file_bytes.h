#pragma once

#include "failure.h"

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tarvelin {

// An open file descriptor that is closed when it goes out of scope.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();

    int get() const { return fd_; }
    int release();

private:
    int fd_ = -1;
};

// A regular file opened for reading, with the status it had when it was opened.
struct OpenedFile {
    UniqueFd fd;
    struct stat info {};
};

// Opens `path` for reading when it is a regular file. A symbolic link, folder, FIFO or device
// is refused without blocking, so a FIFO named like a source file cannot hang the caller.
Expected<OpenedFile> openRegularFile(const std::string& path);

// The whole content of a file, read in one piece and owned here.
class FileBytes {
public:
    FileBytes() = default;

    std::string_view view() const { return {data_.get(), size_}; }
    std::size_t size() const { return size_; }

    // Reads everything from `file`; `path` names it in a failure.
    static Expected<FileBytes> readAll(OpenedFile& file, const std::string& path);

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
};

// Whether the bytes start with a UTF-16 or UTF-32 byte-order mark: such text is not in a
// narrow code page, and splitting it at single bytes would corrupt it.
bool startsWithWideByteOrderMark(std::string_view bytes);

} // namespace tarvelin
