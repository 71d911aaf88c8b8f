#include "core/file_bytes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tarvelin {

Expected<OpenedFile> openRegularFile(const std::string& path) {
    // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ELOOP) {
            // What O_NOFOLLOW says of a symbolic link; its target may lie anywhere.
            return Failure{path, Reason::SymbolicLink};
        }
        return systemFailure(path, errno);
    }
    OpenedFile file{UniqueFd(fd), {}};
    if (::fstat(fd, &file.info) != 0) {
        return systemFailure(path, errno);
    }
    if (!S_ISREG(file.info.st_mode)) {
        return S_ISDIR(file.info.st_mode) ? systemFailure(path, EISDIR)
                                          : Failure{path, Reason::NotRegular};
    }
    // O_NONBLOCK stays: reads of a regular file do not heed it.
    return file;
}

Expected<FileBytes> FileBytes::readAll(OpenedFile& file, const std::string& path) {
    FileBytes bytes;
    std::size_t capacity = static_cast<std::size_t>(file.info.st_size);
    // One spare byte tells at once whether the file grew since it was opened.
    bytes.data_ = std::make_unique_for_overwrite<char[]>(capacity + 1);
    for (;;) {
        const ssize_t got =
            ::read(file.fd.get(), bytes.data_.get() + bytes.size_, capacity + 1 - bytes.size_);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return systemFailure(path, errno);
        }
        if (got == 0) {
            break;
        }
        bytes.size_ += static_cast<std::size_t>(got);
        if (bytes.size_ == static_cast<std::size_t>(file.info.st_size)) {
            // The size the file had when it was opened, read without filling the spare byte:
            // the end, without one more read to hear it.
            break;
        }
        if (bytes.size_ == capacity + 1) {
            // The file is longer than it was: make room and go on.
            capacity = capacity * 2 + 4096;
            auto larger = std::make_unique_for_overwrite<char[]>(capacity + 1);
            std::memcpy(larger.get(), bytes.data_.get(), bytes.size_);
            bytes.data_ = std::move(larger);
        }
    }
    return bytes;
}

} // namespace tarvelin
