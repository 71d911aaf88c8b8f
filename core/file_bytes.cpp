#include "core/file_bytes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tarvelin {

UniqueFd memoryFileHolding(std::string_view bytes) {
    UniqueFd file(::memfd_create("tarvelin-text", MFD_CLOEXEC));
    if (file.get() < 0 || !writeAllTo(file.get(), bytes, "memory file") ||
        ::lseek(file.get(), 0, SEEK_SET) != 0) {
        return UniqueFd();
    }
    return file;
}

Expected<OpenedFile> openRegularFileAt(int folder, const std::string& name,
                                       const std::string& path) {
    // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer.
    const int fd =
        ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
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
    const auto opened = static_cast<std::size_t>(file.info.st_size);
    // One spare byte tells whether the file grew since it was opened; nothing more is ever
    // held, however fast it grows.
    bytes.data_ = std::make_unique_for_overwrite<char[]>(opened + 1);
    for (;;) {
        const ssize_t got =
            ::read(file.fd.get(), bytes.data_.get() + bytes.size_, opened + 1 - bytes.size_);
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
        if (bytes.size_ == opened) {
            // The size the file had when it was opened, read without filling the spare byte:
            // the end, without one more read to hear it.
            break;
        }
        if (bytes.size_ > opened) {
            return Failure{path, Reason::ChangedWhileTidied};
        }
    }
    if (bytes.size_ != opened) {
        return Failure{path, Reason::ChangedWhileTidied}; // it shrank
    }
    return bytes;
}

std::optional<std::string> readToEnd(int fd) {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

Status writeAllTo(int fd, std::string_view bytes, const std::string& path) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return systemFailure(path, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return success();
}

} // namespace tarvelin
