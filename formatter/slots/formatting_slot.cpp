#include "formatter/slots/formatting_slot.h"

#include "core/lock_holders.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace tarvelin::formatter {
namespace {

// How long the head of a queue waits for news before it tries all slots anyway: another
// queue may have emptied and left its slot free, and the
// closing of a killed holder's slot file may be reported a moment before its lock is gone.
constexpr int kRetryMilliseconds = 10;

// How often the head of a queue tries the slots when inotify is not available.
constexpr int kPollMilliseconds = 5;

// How long a waiter waits in its queue before it tries the slots itself: the head of the
// queue may be stopped (SIGSTOP) and never pass the queue on, and must not hold the others
// back for longer than this.
constexpr int kQueueWaitMilliseconds = 200;

// How often a waiter looks whether the slots are held by processes that make no progress.
constexpr auto kStuckCheckInterval = std::chrono::seconds(1);

// The record, in the slot folder, of who held the turns and whether they made progress.
constexpr const char* kHoldersName = "holders";

// How many spare slots there are for each slot, at most.
constexpr int kSparesPerSlot = 4;

// The name of slot file `index`.
std::string slotName(int index) {
    return "slot-" + std::to_string(index);
}

// The name of spare slot file `index`.
std::string spareName(int index) {
    return "spare-" + std::to_string(index);
}

// Opens the file `name` of the folder, creating it where needed, without following a link and
// without waiting (a FIFO opens at once). It must be a regular file of this user that no one
// else may write: anything else there was put by someone, and is not waited on.
Expected<UniqueFd> openFolderFile(const SlotFolder& folder, const std::string& name, int access) {
    const std::string path = folder.path + "/" + name;
    UniqueFd fd(::openat(folder.fd.get(), name.c_str(),
                         access | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        return systemFailure(path, errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return systemFailure(path, errno);
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) {
        return Failure{path, Reason::SlotFileNotPrivate};
    }
    return fd;
}

// All slot files, opened for reading only: closing them again is not news to the watchers,
// who only listen for closings after writing.
Expected<std::vector<UniqueFd>> openSlotFiles(const SlotFolder& folder, int slotCount) {
    std::vector<UniqueFd> slots;
    for (int index = 0; index < slotCount; ++index) {
        auto slot = openFolderFile(folder, slotName(index), O_RDONLY);
        if (!slot) {
            return slot.failure();
        }
        slots.push_back(std::move(slot.value()));
    }
    return slots;
}

// Takes slot `index`, opened as `slot`, if it is free; nothing when it is held.
Expected<std::optional<FormattingSlot>> trySlot(const SlotFolder& folder, UniqueFd& slot,
                                                int index) {
    if (::flock(slot.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return systemFailure(folder.path + "/" + slotName(index), errno);
        }
        return std::optional<FormattingSlot>();
    }
    auto signal = openFolderFile(folder, slotName(index), O_WRONLY);
    if (!signal) {
        return signal.failure();
    }
    struct stat locked {};
    struct stat signalled {};
    if (::fstat(slot.get(), &locked) != 0 || ::fstat(signal.value().get(), &signalled) != 0 ||
        locked.st_ino != signalled.st_ino || locked.st_dev != signalled.st_dev) {
        return Failure{folder.path + "/" + slotName(index), Reason::SlotFileNotPrivate};
    }
    return std::optional<FormattingSlot>(
        FormattingSlot{std::move(slot), std::move(signal.value()), std::nullopt});
}

// Takes the first free slot of `slots`, trying from `first` on; nothing when all are held.
Expected<std::optional<FormattingSlot>> tryAnySlot(const SlotFolder& folder,
                                                   std::vector<UniqueFd>& slots, int first) {
    const int count = static_cast<int>(slots.size());
    for (int step = 0; step < count; ++step) {
        const int index = (first + step) % count;
        auto taken = trySlot(folder, slots[index], index);
        if (!taken || taken.value()) {
            return taken;
        }
    }
    return std::optional<FormattingSlot>();
}

// Opens the slot files and takes the first free one, trying from `first` on; nothing when all
// are held.
Expected<std::optional<FormattingSlot>> openAndTryAnySlot(const SlotFolder& folder, int slotCount,
                                                          int first) {
    auto slots = openSlotFiles(folder, slotCount);
    if (!slots) {
        return slots.failure();
    }
    return tryAnySlot(folder, slots.value(), first);
}

// The slot and spare files of `folder` there are, slots first, as locks to watch.
std::vector<WatchedLock> turnFiles(const SlotFolder& folder, int slotCount) {
    std::vector<WatchedLock> files;
    for (int index = 0; index < slotCount * (1 + kSparesPerSlot); ++index) {
        const std::string name =
            index < slotCount ? slotName(index) : spareName(index - slotCount);
        if (auto file = watchedLock(folder.fd.get(), name)) {
            files.push_back(std::move(*file));
        }
    }
    return files;
}

// When turns are held by the `stuck` processes, takes a spare slot in place of one of them:
// one of the first as many spare files as there are stuck holders. Nothing when none is stuck,
// or each such spare is held; a failure naming a stuck holder when there are more of them
// than spares, so the formatter goes without a slot.
Expected<std::optional<FormattingSlot>> takeInPlaceOfStuck(const SlotFolder& folder, int slotCount,
                                                           const std::vector<SeenHolder>& stuck) {
    if (stuck.empty()) {
        return std::optional<FormattingSlot>();
    }
    const Failure inPlaceOf{folder.path + "/" + stuck.front().lock, Reason::TurnHeldByStopped, 0,
                            std::to_string(stuck.front().pid)};
    const int spares = static_cast<int>(stuck.size());
    if (spares > slotCount * kSparesPerSlot) {
        return inPlaceOf;
    }
    for (int index = 0; index < spares; ++index) {
        auto spare = openFolderFile(folder, spareName(index), O_RDONLY);
        if (!spare) {
            return spare.failure();
        }
        if (::flock(spare.value().get(), LOCK_EX | LOCK_NB) != 0) {
            continue;
        }
        auto signal = openFolderFile(folder, spareName(index), O_WRONLY);
        if (!signal) {
            return signal.failure();
        }
        return std::optional<FormattingSlot>(
            FormattingSlot{std::move(spare.value()), std::move(signal.value()), inPlaceOf});
    }
    return std::optional<FormattingSlot>();
}

// Does nothing: SIGALRM only interrupts a wait for a lock.
void onWaitAlarm(int) {}

// Waits for the flock on `fd` for about kQueueWaitMilliseconds; whether it is ours. A
// repeating alarm interrupts the wait, so none is missed between arming it and waiting.
Expected<bool> lockWithinWait(const UniqueFd& fd, const std::string& path) {
    struct sigaction action {};
    action.sa_handler = onWaitAlarm;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ::sigaction(SIGALRM, &action, &previous);
    itimerval alarm{};
    alarm.it_value.tv_usec = kQueueWaitMilliseconds * 1000;
    alarm.it_interval = alarm.it_value;
    ::setitimer(ITIMER_REAL, &alarm, nullptr);
    // Tried without waiting first; then the wait in the kernel's queue, which the alarm ends.
    int locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    if (locked != 0 && errno == EWOULDBLOCK) {
        locked = ::flock(fd.get(), LOCK_EX);
    }
    const int error = errno;
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &previous, nullptr);
    if (locked == 0) {
        return true;
    }
    if (error == EINTR) {
        return false;
    }
    return systemFailure(path, error);
}

// An inotify watch for slot files `index` and the one before it being closed after writing;
// invalid if the system refuses one. Each head of a queue watches a slot of its own and its
// neighbour's, so that a slot coming free wakes two waiters rather than all of them, and a
// slot whose own queue has emptied is still taken at once while the next queue has waiters.
// With `spares` turns held by stuck holders, the first `spares` spare files there are are
// watched too, since those are the turns that come free meanwhile.
UniqueFd watchClosings(const SlotFolder& folder, int index, int slotCount, int spares) {
    UniqueFd watcher(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (watcher.get() < 0) {
        return watcher;
    }
    const std::string prefix = "/proc/self/fd/" + std::to_string(folder.fd.get()) + "/";
    for (const int watched : {index, (index + slotCount - 1) % slotCount}) {
        const std::string slot = prefix + slotName(watched);
        if (::inotify_add_watch(watcher.get(), slot.c_str(), IN_CLOSE_WRITE | IN_DONT_FOLLOW) < 0) {
            return UniqueFd();
        }
    }
    for (int spare = 0; spare < std::min(spares, slotCount * kSparesPerSlot); ++spare) {
        // One not made yet has no holder to wait for.
        (void)::inotify_add_watch(watcher.get(), (prefix + spareName(spare)).c_str(),
                                  IN_CLOSE_WRITE | IN_DONT_FOLLOW);
    }
    return watcher;
}

// Waits for a slot file to be closed, or for the retry time, and drains the news.
void awaitClosing(const UniqueFd& watcher) {
    if (watcher.get() < 0) {
        ::poll(nullptr, 0, kPollMilliseconds);
        return;
    }
    pollfd wait{watcher.get(), POLLIN, 0};
    if (::poll(&wait, 1, kRetryMilliseconds) > 0) {
        alignas(inotify_event) char events[4096];
        while (::read(watcher.get(), events, sizeof events) > 0) {
        }
    }
}

} // namespace

Expected<FormattingSlot> takeFormattingSlot(const SlotFolder& folder, int slotCount) {
    const int first = static_cast<int>(::getpid() % slotCount);
    if (auto taken = openAndTryAnySlot(folder, slotCount, first); !taken || taken.value()) {
        return taken ? std::move(*taken.value()) : Expected<FormattingSlot>(taken.failure());
    }
    HolderWatch holders(folder.fd.get(), kHoldersName);
    // The holders are looked at once every slot is held, and then every kStuckCheckInterval
    // of waiting; what a look finds stands for every waiter for a moment (the record), so a
    // stuck holder costs the waiters after it nothing. A spare slot in place of a stuck
    // holder's is tried at every try of the slots: spares come free as often as slots do.
    std::optional<std::chrono::steady_clock::time_point> lastLook;
    std::vector<SeenHolder> stuck;
    const auto inPlaceOfStuck = [&]() -> Expected<std::optional<FormattingSlot>> {
        const auto now = std::chrono::steady_clock::now();
        if (!lastLook || now - *lastLook >= kStuckCheckInterval) {
            lastLook = now;
            stuck = holders.stuck(turnFiles(folder, slotCount));
        }
        return takeInPlaceOfStuck(folder, slotCount, stuck);
    };
    if (auto spare = inPlaceOfStuck(); !spare || spare.value()) {
        return spare ? std::move(*spare.value()) : Expected<FormattingSlot>(spare.failure());
    }
    const std::string queueName = "turnstile-" + std::to_string(first);
    auto queue = openFolderFile(folder, queueName, O_RDONLY);
    if (!queue) {
        return queue.failure();
    }
    for (;;) {
        auto head = lockWithinWait(queue.value(), folder.path + "/" + queueName);
        if (!head) {
            return head.failure();
        }
        if (head.value()) {
            break;
        }
        // The queue has not moved for a while: its head may be stopped. Try the slots anyway.
        if (auto taken = openAndTryAnySlot(folder, slotCount, first); !taken || taken.value()) {
            return taken ? std::move(*taken.value()) : Expected<FormattingSlot>(taken.failure());
        }
        if (auto spare = inPlaceOfStuck(); !spare || spare.value()) {
            return spare ? std::move(*spare.value()) : Expected<FormattingSlot>(spare.failure());
        }
    }
    // At the head of the queue: the watch is set before each try, so no closing is missed.
    UniqueFd watcher = watchClosings(folder, first, slotCount, static_cast<int>(stuck.size()));
    auto slots = openSlotFiles(folder, slotCount);
    if (!slots) {
        return slots.failure();
    }
    for (;;) {
        auto taken = tryAnySlot(folder, slots.value(), first);
        if (!taken) {
            return taken.failure();
        }
        if (!taken.value()) {
            if (auto spare = inPlaceOfStuck(); !spare || spare.value()) {
                taken = std::move(spare);
            }
        }
        if (!taken) {
            return taken.failure();
        }
        if (taken.value()) {
            // The next in the queue goes first. Closing the watch takes the kernel milliseconds,
            // so it is left open across the exec and closes when the worker ends, after the slot
            // is free again, rather than delaying the formatting that holds the slot now.
            queue.value() = UniqueFd();
            if (watcher.get() >= 0) {
                ::fcntl(watcher.get(), F_SETFD, 0);
                watcher.release();
            }
            return std::move(*taken.value());
        }
        awaitClosing(watcher);
    }
}

Expected<UniqueFd> takeGatheringLock(const SlotFolder& folder, bool wait) {
    const std::string name = "gathering";
    auto lock = openFolderFile(folder, name, O_RDONLY);
    if (!lock) {
        return lock.failure();
    }
    if (::flock(lock.value().get(), LOCK_EX | LOCK_NB) == 0) {
        return std::move(lock.value());
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
        return systemFailure(folder.path + "/" + name, errno);
    }
    while (wait) {
        auto taken = lockWithinWait(lock.value(), folder.path + "/" + name);
        if (!taken) {
            return taken.failure();
        }
        if (taken.value()) {
            return std::move(lock.value());
        }
    }
    return UniqueFd();
}

std::vector<FormattingSlot> takeFreeSlots(const SlotFolder& folder, int slotCount, int most) {
    std::vector<FormattingSlot> taken;
    auto slots = openSlotFiles(folder, slotCount);
    if (!slots) {
        return taken;
    }
    for (int index = 0; index < slotCount && static_cast<int>(taken.size()) < most; ++index) {
        auto slot = trySlot(folder, slots.value()[index], index);
        if (slot && slot.value()) {
            taken.push_back(std::move(*slot.value()));
        }
    }
    return taken;
}

} // namespace tarvelin::formatter
