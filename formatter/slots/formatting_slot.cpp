#include "formatter/slots/formatting_slot.h"

#include <cerrno>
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

// The name of slot file `index`.
std::string slotName(int index) {
    return "slot-" + std::to_string(index);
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

// Takes the first free slot of `slots`, trying from `first` on; nothing when all are held.
Expected<std::optional<FormattingSlot>> tryAnySlot(const SlotFolder& folder,
                                                   std::vector<UniqueFd>& slots, int first) {
    const int count = static_cast<int>(slots.size());
    for (int step = 0; step < count; ++step) {
        const int index = (first + step) % count;
        if (::flock(slots[index].get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                return systemFailure(folder.path + "/" + slotName(index), errno);
            }
            continue;
        }
        auto signal = openFolderFile(folder, slotName(index), O_WRONLY);
        if (!signal) {
            return signal.failure();
        }
        struct stat locked {};
        struct stat signalled {};
        if (::fstat(slots[index].get(), &locked) != 0 ||
            ::fstat(signal.value().get(), &signalled) != 0 || locked.st_ino != signalled.st_ino ||
            locked.st_dev != signalled.st_dev) {
            return Failure{folder.path + "/" + slotName(index), Reason::SlotFileNotPrivate};
        }
        return std::optional<FormattingSlot>(
            FormattingSlot{std::move(slots[index]), std::move(signal.value())});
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
    const int locked = ::flock(fd.get(), LOCK_EX);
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
UniqueFd watchClosings(const SlotFolder& folder, int index, int slotCount) {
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
    }
    // At the head of the queue: the watch is set before each try, so no closing is missed.
    UniqueFd watcher = watchClosings(folder, first, slotCount);
    auto slots = openSlotFiles(folder, slotCount);
    if (!slots) {
        return slots.failure();
    }
    for (;;) {
        auto taken = tryAnySlot(folder, slots.value(), first);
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

} // namespace tarvelin::formatter
