#include "core/write_lease.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <utility>

namespace tarvelin {
namespace {

// A broken lease sends SIGIO, whose default would end the process: ignored unless the
// process handles it.
void ignoreLeaseSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction now {};
        if (::sigaction(SIGIO, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) {
            ::signal(SIGIO, SIG_IGN);
        }
    });
}

} // namespace

bool (*leasesRefused)() = nullptr;

WriteLease WriteLease::take(const UniqueFd& fd) {
    if (fd.get() < 0 || (leasesRefused != nullptr && leasesRefused())) {
        return WriteLease(-1, Taken::NotAvailable);
    }
    ignoreLeaseSignals();
    if (::fcntl(fd.get(), F_SETLEASE, F_WRLCK) == 0) {
        return WriteLease(fd.get(), Taken::Held);
    }
    // EAGAIN: the file is open elsewhere (for reading or writing, or mapped to run).
    return WriteLease(-1, errno == EAGAIN ? Taken::OpenElsewhere : Taken::NotAvailable);
}

WriteLease::~WriteLease() {
    if (fd_ >= 0) {
        (void)::fcntl(fd_, F_SETLEASE, F_UNLCK);
    }
}

bool WriteLease::broken() const {
    // Once an opener breaks it, the lease tells what it is being brought down to.
    return fd_ >= 0 && ::fcntl(fd_, F_GETLEASE) != F_WRLCK;
}

} // namespace tarvelin
