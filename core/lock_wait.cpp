#include "core/lock_wait.h"

#include "core/process_status.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/file.h>

namespace tarvelin {
namespace {

using Clock = std::chrono::steady_clock;

// The first step of a wait, and the longest: a lock of the journal is held for moments, so
// the first tries come quickly, the later ones without spending processor time.
constexpr int kFirstStepMs = 1;
constexpr int kLongestStepMs = 50;

// When the holders are first looked at, and how often after: a moment's hold is no news.
constexpr auto kLookInterval = std::chrono::seconds(1);

// When the waiter is first asked whether to stop: a lock held for moments is waited for
// without a word to the waiter (a window handles its events when asked), and an
// interruption is still seen at once.
constexpr auto kFirstAsked = std::chrono::milliseconds(100);

// Whether the flock was taken: 1 taken, 0 held by another, -1 refused (errno tells why).
int tryFlock(int fd, int operation) {
    if (::flock(fd, operation | LOCK_NB) == 0) {
        return 1;
    }
    return errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

// The first holder of `lock` that /proc/locks names, and whether it is stopped.
std::pair<pid_t, bool> holderOf(const WatchedLock& lock) {
    const std::vector<FlockHolder> holders = flockHolders({lock});
    if (holders.empty()) {
        return {0, false};
    }
    const auto status = processStatus(holders.front().pid);
    return {holders.front().pid, status && status->stopped};
}

// The first of `stuck` that holds `lock`, if any.
std::optional<pid_t> stuckHolderOf(const std::vector<SeenHolder>& stuck, const WatchedLock& lock) {
    const auto found = std::find_if(stuck.begin(), stuck.end(), [&](const SeenHolder& holder) {
        return holder.lock == lock.name;
    });
    return found == stuck.end() ? std::nullopt : std::optional<pid_t>(found->pid);
}

} // namespace

LockWaitOutcome waitForFlock(const LockPlace& lock, int operation, HolderWatch& watch,
                             const WaitCalls& calls) {
    if (const int taken = tryFlock(lock.fd, operation); taken != 0) {
        return taken > 0 ? LockWaitOutcome{} : LockWaitOutcome{LockWaitEnd::Failed, 0, errno};
    }
    const auto watched = watchedLock(lock.folder, lock.name);
    const std::vector<WatchedLock> locks =
        watched ? std::vector<WatchedLock>{*watched} : std::vector<WatchedLock>{};
    // A holder some waiter found stuck, and that is still, is not waited on again.
    if (const auto stuck =
            watched ? stuckHolderOf(watch.recordedStuck(locks), *watched) : std::nullopt) {
        return LockWaitOutcome{LockWaitEnd::HolderStuck, *stuck};
    }
    const auto start = Clock::now();
    const auto longest = stallBound();
    auto nextLook = start + std::min<Clock::duration>(kLookInterval, longest);
    // The holder the looks last saw, and since when: a lock that passes from one holder to
    // the next is waited on, one held by the same process past the stall bound is not.
    std::pair<pid_t, bool> holding{0, false};
    auto holdingSince = start;
    bool told = false;
    for (int step = kFirstStepMs;; step = std::min(step * 2, kLongestStepMs)) {
        if (calls.stop && Clock::now() - start >= kFirstAsked && calls.stop()) {
            return LockWaitOutcome{LockWaitEnd::Stopped};
        }
        // A signal ends the sleep early, so that an interruption is seen at once.
        (void)::poll(nullptr, 0, step);
        if (const int taken = tryFlock(lock.fd, operation); taken != 0) {
            return taken > 0 ? LockWaitOutcome{} : LockWaitOutcome{LockWaitEnd::Failed, 0, errno};
        }
        const auto now = Clock::now();
        if (now >= nextLook) {
            nextLook = now + kLookInterval;
            if (const auto stuck =
                    watched ? stuckHolderOf(watch.stuck(locks), *watched) : std::nullopt) {
                return LockWaitOutcome{LockWaitEnd::HolderStuck, *stuck};
            }
            const auto seen = watched ? holderOf(*watched) : std::pair<pid_t, bool>{0, false};
            if (seen.first != holding.first) {
                holdingSince = now;
            }
            holding = seen;
        }
        if (now - holdingSince >= longest) {
            return LockWaitOutcome{LockWaitEnd::HolderStuck, holding.first};
        }
        if (!told && now - start >= kTellWaitingAfter) {
            told = true;
            if (calls.waiting) {
                calls.waiting(lock.path, holding.first, holding.second);
            }
        }
    }
}

} // namespace tarvelin
