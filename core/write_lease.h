#pragma once

#include "core/unique_fd.h"

namespace tarvelin {

// A write lease on a file that is about to be replaced (F_SETLEASE): while it is held no
// other program has the file open, and one that opens it meanwhile waits and breaks the
// lease, which the holder can tell. A replace that finds the lease broken puts the original
// back before the opener goes on, so that no write lands in a file that is going away.
//
// The lease is the system's to give: the file's owner (or a process with CAP_LEASE) on a
// local file system. Where it is not given the replace goes on without it. A broken lease
// is told with SIGIO; the process ignores that signal from its first lease on, unless it
// handles it already.
// For tests: when set and it gives true, no lease is given, as on a file system without them.
// Null in the programs.
extern bool (*leasesRefused)();

class WriteLease {
public:
    // What taking the lease came to.
    enum class Taken {
        Held,          // the lease is held
        OpenElsewhere, // another program has the file open: no lease, and no replace
        NotAvailable,  // the system gives none here; the replace goes on without the guard
    };

    // Takes a lease through `fd`, a descriptor of the file (its own open file description,
    // which no other descriptor shares but duplicates of it).
    static WriteLease take(const UniqueFd& fd);

    WriteLease(WriteLease&& other) noexcept : fd_(other.fd_), taken_(other.taken_) { other.fd_ = -1; }
    WriteLease& operator=(WriteLease&&) = delete;
    // Lets the lease go: an opener that waits goes on.
    ~WriteLease();

    Taken taken() const { return taken_; }
    // Whether another program has asked to open the file since the lease was taken.
    bool broken() const;

private:
    WriteLease(int fd, Taken taken) : fd_(fd), taken_(taken) {}

    // The descriptor the lease was taken through, while it is held; -1 otherwise.
    int fd_ = -1;
    Taken taken_ = Taken::NotAvailable;
};

} // namespace tarvelin
