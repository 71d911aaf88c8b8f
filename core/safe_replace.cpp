#include "core/safe_replace.h"

#include "core/write_lease.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <random>
#include <sys/xattr.h>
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

// Refuses the entry `name` of `folder` (status `info`) when the current user may not write it.
Status checkWritable(int folder, const std::string& name, const std::string& path,
                     const struct stat& info) {
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return Failure{path, Reason::ReadOnly};
    }
    if (::faccessat(folder, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? removedFailure(path) : systemFailure(path, errno);
    }
    return success();
}

// Refuses a file that other names share: replacing it under one name would leave the others
// with the old content.
Status checkSingleLink(const std::string& path, const struct stat& info) {
    if (info.st_nlink > 1) {
        return Failure{path, Reason::HardLinks, 0, std::to_string(info.st_nlink)};
    }
    return success();
}

// Makes a new file in `folder` named `name` followed by six random letters and digits,
// readable and writable by its owner alone, and gives its descriptor (or -1 and errno);
// `name` gets the whole name.
int createUnique(int folder, std::string& name) {
    static constexpr char kSymbols[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    const std::size_t base = name.size();
    for (int attempt = 0; attempt < 100; ++attempt) {
        name.resize(base);
        std::uint64_t bits = random();
        for (int i = 0; i < 6; ++i) {
            name.push_back(kSymbols[bits % (sizeof kSymbols - 1)]);
            bits /= sizeof kSymbols - 1;
        }
        const int fd = ::openat(folder, name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// The failure of attributes that cannot be read or given, for the error number `err`.
Failure attributeFailure(const std::string& path, int err) {
    return Failure{path, Reason::AttributesNotKept, err};
}

// The names of the extended attributes of the open file `fd`, or the error number.
Expected<std::vector<std::string>> attributeNames(int fd, const std::string& path) {
    std::string list;
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            if (errno == ENOTSUP) {
                return std::vector<std::string>{}; // a file system without attributes
            }
            return attributeFailure(path, errno);
        }
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = size == 0 ? 0 : ::flistxattr(fd, list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) {
            return attributeFailure(path, errno);
        }
        // The list grew between the two calls: ask again.
    }
    std::vector<std::string> names;
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = list.find('\0', at);
        const std::size_t stop = end == std::string::npos ? list.size() : end;
        if (stop > at) {
            names.push_back(list.substr(at, stop - at));
        }
        at = stop + 1;
    }
    return names;
}

// The value of the attribute `name` of the open file `fd`.
Expected<std::string> attributeValue(int fd, const std::string& name, const std::string& path) {
    std::string value;
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) {
            return attributeFailure(path, errno);
        }
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = size == 0 ? 0 : ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return value;
        }
        if (errno != ERANGE) {
            return attributeFailure(path, errno);
        }
    }
}

// Whether `now` names the very file whose status was `read`, unchanged: nobody wrote it,
// removed it or put another file (or a symbolic link) in its place since.
Status checkUnchanged(int folder, const std::string& name, const std::string& path,
                      const struct stat& read) {
    struct stat now {};
    if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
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

void (*beforePutInPlace)(int folder, const std::string& name) = nullptr;

Expected<FileLikeness> FileLikeness::of(const OpenedFile& file, const std::string& path) {
    FileLikeness likeness;
    likeness.owner = file.info.st_uid;
    likeness.group = file.info.st_gid;
    likeness.mode = file.info.st_mode & 07777;
    likeness.accessed = file.info.st_atim;
    likeness.modified = file.info.st_mtim;
    auto names = attributeNames(file.fd.get(), path);
    if (!names) {
        return names.failure();
    }
    for (std::string& name : names.value()) {
        auto value = attributeValue(file.fd.get(), name, path);
        if (!value) {
            return value.failure();
        }
        likeness.attributes.emplace_back(std::move(name), std::move(value.value()));
    }
    return likeness;
}

bool unchangedSince(const struct stat& read, const struct stat& now) {
    return now.st_dev == read.st_dev && now.st_ino == read.st_ino && now.st_size == read.st_size &&
           now.st_mtim.tv_sec == read.st_mtim.tv_sec && now.st_mtim.tv_nsec == read.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == read.st_ctim.tv_sec && now.st_ctim.tv_nsec == read.st_ctim.tv_nsec;
}

Expected<SafeReplace> SafeReplace::begin(const Folder& folder, const std::string& name,
                                         const OpenedFile& original) {
    auto begun = beginLike(folder, name, original.info, original);
    if (begun) {
        begun.value().guard(original);
    }
    return begun;
}

void SafeReplace::guard(const OpenedFile& original) {
    // A duplicate: the same open file description, so the lease counts no other opener.
    original_ = UniqueFd(::fcntl(original.fd.get(), F_DUPFD_CLOEXEC, 0));
}

Expected<SafeReplace> SafeReplace::beginLike(const Folder& folder, const std::string& name,
                                             const struct stat& replaced, const OpenedFile& like) {
    const std::string path = folder.pathOf(name);
    if (Status writable = checkWritable(folder.fd(), name, path, replaced); !writable) {
        return writable.failure();
    }
    if (Status single = checkSingleLink(path, replaced); !single) {
        return single.failure();
    }
    auto likeness = FileLikeness::of(like, path);
    if (!likeness) {
        return likeness.failure();
    }
    return start(folder, name, replaced, std::move(likeness.value()), Target::Existing);
}

Expected<SafeReplace> SafeReplace::beginNew(const Folder& folder, const std::string& name,
                                            const OpenedFile& like) {
    auto likeness = FileLikeness::of(like, folder.pathOf(name));
    if (!likeness) {
        return likeness.failure();
    }
    return start(folder, name, like.info, std::move(likeness.value()), Target::New);
}

Expected<SafeReplace> SafeReplace::beginNewAs(const Folder& folder, const std::string& name,
                                              FileLikeness likeness) {
    const struct stat none {};
    return start(folder, name, none, std::move(likeness), Target::New);
}

Expected<SafeReplace> SafeReplace::start(const Folder& folder, const std::string& name,
                                         const struct stat& replaced, FileLikeness likeness,
                                         Target target) {
    const std::string path = folder.pathOf(name);
    // The replace keeps a descriptor of its own, so that it never depends on the caller's.
    UniqueFd own(::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0));
    if (own.get() < 0) {
        return systemFailure(path, errno);
    }
    // A hidden name, so that a temporary left by a crash is never listed as a source file; a
    // long name is left out of it, so that the temporary's name stays within NAME_MAX.
    std::string temp = "." + (name.size() <= kNameInTemp ? name + "." : "") + "tarvelin-";
    UniqueFd fd(createUnique(own.get(), temp));
    if (fd.get() < 0) {
        if (errno == EACCES || errno == EPERM) {
            // The file may be writable, but a safe replace needs a new file beside it.
            return Failure{path, Reason::FolderNotWritable, errno};
        }
        return systemFailure(path, errno);
    }
    return SafeReplace({std::move(own), name, path, std::move(temp), std::move(fd)}, replaced,
                       std::move(likeness), target);
}

SafeReplace::SafeReplace(Place place, const struct stat& replaced, FileLikeness likeness,
                         Target target)
    : folder_(std::move(place.folder)), name_(std::move(place.name)),
      path_(std::move(place.path)), tempName_(std::move(place.tempName)),
      fd_(std::move(place.fd)), replaced_(replaced), likeness_(std::move(likeness)),
      target_(target) {}

SafeReplace::~SafeReplace() { discard(); }

void SafeReplace::discard() {
    fd_ = UniqueFd();
    if (!tempName_.empty() && folder_.get() >= 0) {
        ::unlinkat(folder_.get(), tempName_.c_str(), 0);
    }
    tempName_.clear();
}

Status SafeReplace::flush() {
    const Status written = writeAllTo(fd_.get(), buffer_, path_);
    buffer_.clear();
    return written;
}

Status SafeReplace::write(std::string_view bytes) {
    if (fd_.get() < 0) {
        return Failure{path_, Reason::AlreadyCommitted};
    }
    digest_.add(bytes);
    if (buffer_.size() + bytes.size() <= kBufferSize) {
        if (buffer_.empty()) {
            // New content is about the size of the old: room for that, within the limit.
            const auto expected = static_cast<std::size_t>(replaced_.st_size) + 64;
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
        Status written = writeAllTo(fd_.get(), bytes, path_);
        if (!written) {
            discard();
        }
        return written;
    }
    buffer_.append(bytes);
    return success();
}

Status SafeReplace::keepLikeness() {
    // The owner can only be given by a privileged process, the group by a member of it. A
    // file that would change hands is better left as it is. Given before the attributes and
    // the mode: a change of owner clears set-id bits and file capabilities.
    struct stat made {};
    if (::fstat(fd_.get(), &made) != 0) {
        return systemFailure(path_, errno);
    }
    if ((made.st_uid != likeness_.owner || made.st_gid != likeness_.group) &&
        ::fchown(fd_.get(), likeness_.owner, likeness_.group) != 0) {
        return Failure{path_, Reason::OwnerNotKept, errno};
    }
    // Attributes the new file got from its folder (a default ACL, say) and the original lacks.
    auto present = attributeNames(fd_.get(), path_);
    if (!present) {
        return present.failure();
    }
    for (const std::string& name : present.value()) {
        const bool kept = std::any_of(likeness_.attributes.begin(), likeness_.attributes.end(),
                                      [&](const auto& attribute) { return attribute.first == name; });
        if (!kept && ::fremovexattr(fd_.get(), name.c_str()) != 0) {
            return attributeFailure(path_, errno);
        }
    }
    for (const auto& [name, value] : likeness_.attributes) {
        if (::fsetxattr(fd_.get(), name.c_str(), value.data(), value.size(), 0) != 0) {
            // One the system gave the new file already (a security label) needs no setting.
            auto there = attributeValue(fd_.get(), name, path_);
            if (!there || there.value() != value) {
                return attributeFailure(path_, errno);
            }
        }
    }
    // Last, as the bits may have been changed by the steps before (an ACL carries the group's).
    if (::fchmod(fd_.get(), likeness_.mode) != 0) {
        return systemFailure(path_, errno);
    }
    if (likeness_.keepTimes) {
        const struct timespec times[2] = {likeness_.accessed, likeness_.modified};
        if (::futimens(fd_.get(), times) != 0) {
            return systemFailure(path_, errno);
        }
    }
    return success();
}

Status SafeReplace::commit() {
    if (fd_.get() < 0) {
        return Failure{path_, Reason::AlreadyCommitted};
    }
    Status result = flush();
    if (result) {
        result = keepLikeness();
    }
    if (result && ::close(fd_.release()) != 0) {
        result = systemFailure(path_, errno);
    }
    if (result) {
        result = putInPlace();
    }
    if (result) {
        tempName_.clear();
    } else {
        discard();
    }
    return result;
}

Status SafeReplace::putInPlace() {
    const int folder = folder_.get();
    if (target_ == Target::Existing) {
        if (Status same = checkUnchanged(folder, name_, path_, replaced_); !same) {
            return same;
        }
        if (beforePutInPlace != nullptr) {
            beforePutInPlace(folder, name_);
        }
        if (beforeReplacing_) {
            if (Status kept = beforeReplacing_(digest_.text()); !kept) {
                return kept;
            }
        }
        const WriteLease lease = WriteLease::take(original_);
        if (lease.taken() == WriteLease::Taken::OpenElsewhere) {
            return Failure{path_, Reason::OpenElsewhere};
        }
        // Written and closed again since the check, before the lease: it is not the original.
        if (lease.taken() == WriteLease::Taken::Held) {
            if (Status same = checkUnchanged(folder, name_, path_, replaced_); !same) {
                return same;
            }
        }
        if (Status exchanged = exchangeWithOriginal(); !exchanged) {
            return exchanged;
        }
        if (lease.taken() == WriteLease::Taken::NotAvailable && original_.get() >= 0 && unguarded_) {
            unguarded_();
        }
        if (tempName_.empty()) {
            return success();
        }
        if (lease.broken()) {
            // Opened during the swap: the opener waits, and finds the original back.
            return putOriginalBack();
        }
        const bool taken = takeReplaced_ && takeReplaced_(folder, tempName_);
        if (!taken) {
            ::unlinkat(folder, tempName_.c_str(), 0);
        }
        return success();
    }
    if (beforePutInPlace != nullptr) {
        beforePutInPlace(folder, name_);
    }
    if (::renameat2(folder, tempName_.c_str(), folder, name_.c_str(), RENAME_NOREPLACE) == 0) {
        return success();
    }
    if (errno != EINVAL) {
        return systemFailure(path_, errno);
    }
    // A file system without that kind of rename: a second link is made just as atomically
    // and fails as well when the name is taken.
    if (::linkat(folder, tempName_.c_str(), folder, name_.c_str(), 0) != 0) {
        return systemFailure(path_, errno);
    }
    ::unlinkat(folder, tempName_.c_str(), 0);
    return success();
}

Status SafeReplace::exchangeWithOriginal() {
    const int folder = folder_.get();
    // An exchange needs both names: a file removed since the check stays removed, where a
    // rename would bring it back under its old name.
    if (::renameat2(folder, tempName_.c_str(), folder, name_.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == ENOENT) {
            return removedFailure(path_);
        }
        if (errno != EINVAL) {
            return systemFailure(path_, errno);
        }
        // A file system that cannot exchange: the rename right after the check is the nearest.
        if (::renameat(folder, tempName_.c_str(), folder, name_.c_str()) != 0) {
            return systemFailure(path_, errno);
        }
        tempName_.clear();
        return success();
    }
    // What went out under the temporary's name must be the original as it was read; anything
    // else (a file put there, or the original written, since the check) is put back. The
    // exchange itself moved the original's status change time, so that one is not compared.
    struct stat out {};
    if (::fstatat(folder, tempName_.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(replaced_, out) && out.st_size == replaced_.st_size &&
        out.st_mtim.tv_sec == replaced_.st_mtim.tv_sec &&
        out.st_mtim.tv_nsec == replaced_.st_mtim.tv_nsec) {
        // Removed by the caller once it knows nobody opened it meanwhile.
        return success();
    }
    if (::renameat2(folder, tempName_.c_str(), folder, name_.c_str(), RENAME_EXCHANGE) != 0) {
        // Whatever now bears the temporary's name is someone else's: it is left, not removed.
        tempName_.clear();
    }
    return Failure{path_, Reason::ChangedWhileTidied};
}

Status SafeReplace::putOriginalBack() {
    const int folder = folder_.get();
    if (::renameat2(folder, tempName_.c_str(), folder, name_.c_str(), RENAME_EXCHANGE) != 0) {
        // What bears the name now cannot be told: both stay.
        tempName_.clear();
    }
    return Failure{path_, Reason::OpenElsewhere};
}

Status writeAndCommit(Expected<SafeReplace> begun,
                      const std::function<Status(SafeReplace&)>& fill) {
    if (!begun) {
        return begun.failure();
    }
    if (Status filled = fill(begun.value()); !filled) {
        return filled;
    }
    return begun.value().commit();
}

} // namespace tarvelin
