#include "core/safe_replace.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace tarvelin {
namespace {

// Big writes go straight to the file; small ones are gathered up to this size first.
constexpr std::size_t kBufferSize = 256 * 1024;

// Names up to this length are kept in the temporary's name.
constexpr std::size_t kNameInTemp = 200;

// The failure of a file that is gone by the time it would be replaced.
Failure removedFailure(const std::string& path) {
    return Failure{path, Reason::RemovedWhileTidied};
}

// Refuses the file with status `info` at `path` when the current user may not write it.
Status checkWritable(const std::string& path, const struct stat& info) {
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return Failure{path, Reason::ReadOnly};
    }
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        return errno == ENOENT ? removedFailure(path) : systemFailure(path, errno);
    }
    return success();
}

// The folder part of `path`, with its trailing "/", or empty for a bare name.
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes a new file named `path` followed by six random letters and digits, with permission
// bits `mode` less the umask, and gives its descriptor (or -1 and errno); `path` gets the
// whole name.
int createUnique(std::string& path, mode_t mode) {
    static constexpr char kSymbols[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    const std::size_t base = path.size();
    for (int attempt = 0; attempt < 100; ++attempt) {
        path.resize(base);
        std::uint64_t bits = random();
        for (int i = 0; i < 6; ++i) {
            path.push_back(kSymbols[bits % (sizeof kSymbols - 1)]);
            bits /= sizeof kSymbols - 1;
        }
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

Status writeAll(int fd, std::string_view bytes, const std::string& path) {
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

// Whether `path` still names the file whose status was `read`, unchanged: nobody wrote it,
// removed it or put another file (or a symbolic link) in its place since.
Status checkUnchanged(const std::string& path, const struct stat& read) {
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0) {
        if (errno == ENOENT) {
            return removedFailure(path);
        }
        return systemFailure(path, errno);
    }
    if (!unchangedSince(read, now)) {
        return Failure{path, Reason::ChangedWhileTidied};
    }
    return success();
}

} // namespace

bool unchangedSince(const struct stat& read, const struct stat& now) {
    return now.st_dev == read.st_dev && now.st_ino == read.st_ino && now.st_size == read.st_size &&
           now.st_mtim.tv_sec == read.st_mtim.tv_sec && now.st_mtim.tv_nsec == read.st_mtim.tv_nsec;
}

Expected<SafeReplace> SafeReplace::begin(const std::string& path, const struct stat& original) {
    if (Status writable = checkWritable(path, original); !writable) {
        return writable.failure();
    }
    return start(path, original, Target::Existing);
}

Expected<SafeReplace> SafeReplace::beginNew(const std::string& path, const struct stat& like) {
    return start(path, like, Target::New);
}

Expected<SafeReplace> SafeReplace::start(const std::string& path, const struct stat& original,
                                         Target target) {
    // A hidden name, so that a temporary left by a crash is never listed as a source file; a
    // long name is left out of it, so that the temporary's name stays within NAME_MAX.
    const std::string name = nameOf(path);
    std::string temp = folderOf(path) + "." + (name.size() <= kNameInTemp ? name + "." : "") +
                       "tarvelin-";
    // Made with the original's permission bits, so that most files need no change of mode.
    const int fd = createUnique(temp, original.st_mode & 0777);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM) {
            return Failure{path, Reason::FolderNotWritable, errno};
        }
        return systemFailure(path, errno);
    }
    return SafeReplace(path, std::move(temp), fd, original, target);
}

SafeReplace::SafeReplace(std::string path, std::string tempPath, int fd,
                         const struct stat& original, Target target)
    : path_(std::move(path)), tempPath_(std::move(tempPath)), fd_(fd), original_(original),
      target_(target) {}

SafeReplace::SafeReplace(SafeReplace&& other) noexcept
    : path_(std::move(other.path_)), tempPath_(std::move(other.tempPath_)), fd_(other.fd_),
      original_(other.original_), target_(other.target_), buffer_(std::move(other.buffer_)) {
    other.fd_ = -1;
    other.tempPath_.clear();
}

SafeReplace::~SafeReplace() { discard(); }

void SafeReplace::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}

Status SafeReplace::flush() {
    const Status written = writeAll(fd_, buffer_, path_);
    buffer_.clear();
    return written;
}

Status SafeReplace::write(std::string_view bytes) {
    if (buffer_.size() + bytes.size() <= kBufferSize) {
        if (buffer_.empty()) {
            // New content is about the size of the old: room for that, within the limit.
            const auto expected = static_cast<std::size_t>(original_.st_size) + 64;
            buffer_.reserve(std::max(bytes.size(), std::min(kBufferSize, expected)));
        }
        buffer_.append(bytes);
        return success();
    }
    if (Status flushed = flush(); !flushed) {
        discard();
        return flushed;
    }
    if (bytes.size() >= kBufferSize) {
        Status written = writeAll(fd_, bytes, path_);
        if (!written) {
            discard();
        }
        return written;
    }
    buffer_.append(bytes);
    return success();
}

Status SafeReplace::commit() {
    if (fd_ < 0) {
        return Failure{path_, Reason::AlreadyCommitted};
    }
    Status result = flush();
    if (result) {
        struct stat made {};
        if (::fstat(fd_, &made) != 0) {
            result = systemFailure(path_, errno);
        } else {
            // The owner can only be given by a privileged process; the group often can be.
            if (made.st_uid != original_.st_uid || made.st_gid != original_.st_gid) {
                if (::fchown(fd_, original_.st_uid, original_.st_gid) != 0) {
                    [[maybe_unused]] int ignored =
                        ::fchown(fd_, static_cast<uid_t>(-1), original_.st_gid);
                }
            }
            // The umask may have taken bits away, and a change of owner takes set-id bits.
            if ((made.st_mode & 07777) != (original_.st_mode & 07777) &&
                ::fchmod(fd_, original_.st_mode & 07777) != 0) {
                result = systemFailure(path_, errno);
            }
        }
    }
    if (result && ::close(std::exchange(fd_, -1)) != 0) {
        result = systemFailure(path_, errno);
    }
    if (result) {
        result = putInPlace();
    }
    if (result) {
        tempPath_.clear();
    } else {
        discard();
    }
    return result;
}

Status SafeReplace::putInPlace() {
    if (target_ == Target::Existing) {
        if (Status same = checkUnchanged(path_, original_); !same) {
            return same;
        }
        return ::rename(tempPath_.c_str(), path_.c_str()) == 0 ? success()
                                                               : systemFailure(path_, errno);
    }
    if (::renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) == 0) {
        return success();
    }
    if (errno != EINVAL) {
        return systemFailure(path_, errno);
    }
    // A file system without that kind of rename: a second link is made just as atomically
    // and fails as well when the name is taken.
    if (::link(tempPath_.c_str(), path_.c_str()) != 0) {
        return systemFailure(path_, errno);
    }
    ::unlink(tempPath_.c_str());
    return success();
}

Status replaceFile(const std::string& path, const struct stat& original, std::string_view content) {
    auto replace = SafeReplace::begin(path, original);
    if (!replace) {
        return replace.failure();
    }
    if (Status written = replace.value().write(content); !written) {
        return written;
    }
    return replace.value().commit();
}

} // namespace tarvelin
