#include "formatting_slot.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace tarvelin::formatter {
namespace {

// How long the head of the queue waits for news before it tries the slots anyway: the
// close of a killed holder may be reported a moment before its lock is gone.
constexpr int kRetryMilliseconds = 50;

// How often the head tries the slots when inotify is not available.
constexpr int kPollMilliseconds = 5;

// Opens the slot or queue file `name` in the folder.
Expected<UniqueFd> openSlotFile(const SlotFolder& folder, const std::string& name, int access) {
    UniqueFd fd(
        ::openat(folder.fd.get(), name.c_str(), access | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        return systemFailure(folder.path + "/" + name, errno);
    }
    return fd;
}

// Takes the first free slot, starting at `first`; an invalid descriptor when all are held.
// Slot files are opened for writing so that closing a held one is seen by inotify.
Expected<UniqueFd> tryAnySlot(const SlotFolder& folder, int slotCount, int first) {
    for (int step = 0; step < slotCount; ++step) {
        const std::string name = "slot-" + std::to_string((first + step) % slotCount);
        auto slot = openSlotFile(folder, name, O_RDWR);
        if (!slot) {
            return slot.failure();
        }
        if (::flock(slot.value().get(), LOCK_EX | LOCK_NB) == 0) {
            return std::move(slot.value());
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return systemFailure(folder.path + "/" + name, errno);
        }
    }
    return UniqueFd();
}

// Blocks until the flock on `fd` is ours.
Status lockBlocking(const UniqueFd& fd, const std::string& path) {
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return systemFailure(path, errno);
        }
    }
    return success();
}

// An inotify watch for files of the folder being closed after writing; invalid if the
// system refuses one.
UniqueFd watchClosings(const SlotFolder& folder) {
    UniqueFd watcher(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (watcher.get() < 0) {
        return watcher;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(folder.fd.get());
    if (::inotify_add_watch(watcher.get(), self.c_str(), IN_CLOSE_WRITE) < 0) {
        return UniqueFd();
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

Expected<UniqueFd> takeFormattingSlot(const SlotFolder& folder, int slotCount) {
    const int first = static_cast<int>(::getpid() % slotCount);
    auto slot = tryAnySlot(folder, slotCount, first);
    if (!slot || slot.value().get() >= 0) {
        return slot;
    }
    auto turnstile = openSlotFile(folder, "turnstile", O_RDONLY);
    if (!turnstile) {
        return turnstile.failure();
    }
    if (Status queued = lockBlocking(turnstile.value(), folder.path + "/turnstile"); !queued) {
        return queued.failure();
    }
    // At the head of the queue: the watch is set before each try, so no closing is missed.
    const UniqueFd watcher = watchClosings(folder);
    for (;;) {
        slot = tryAnySlot(folder, slotCount, first);
        if (!slot || slot.value().get() >= 0) {
            return slot;
        }
        awaitClosing(watcher);
    }
}

} // namespace tarvelin::formatter
