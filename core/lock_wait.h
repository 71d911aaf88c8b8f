#pragma once

#include "core/lock_holders.h"

#include <functional>
#include <string>
#include <sys/types.h>

namespace tarvelin {

// How a wait for a lock ended.
enum class LockWaitEnd {
    Taken,       // the lock is held now
    HolderStuck, // its holder is stopped, or has not let go for the stall bound
    Stopped,     // the waiter asked to stop (an interruption)
    Failed,      // the system refused the lock
};

struct LockWaitOutcome {
    LockWaitEnd end = LockWaitEnd::Taken;
    // HolderStuck: the holder, 0 when it could not be told.
    pid_t holder = 0;
    // Failed: the system's error number.
    int error = 0;
};

// What a waiter is told, and asked, while it waits for a lock.
struct WaitCalls {
    // Called once, when a wait has lasted kTellWaitingAfter: the path of the lock, its holder
    // (0 when it could not be told) and whether that one is stopped.
    std::function<void(const std::string& path, pid_t holder, bool stopped)> waiting;
    // Asked at every step of a wait that has lasted a tenth of a second, and whenever a
    // signal comes then: true ends it at once.
    std::function<bool()> stop;
};

// How long a wait goes on before the waiter is told what it waits for.
inline constexpr std::chrono::seconds kTellWaitingAfter{5};

// A lock to take: the file `name` of the open folder `folder`, open as `fd`, and its path
// for the words.
struct LockPlace {
    int folder = -1;
    std::string name;
    std::string path;
    int fd = -1;
};

// Takes the flock `operation` (LOCK_EX or LOCK_SH) on `lock`, never blocking: it is tried
// at once, then again in short steps. Whoever holds it is looked at through `watch` (the
// record first, at once; then every second from the first second on), and a holder that is
// stopped or makes no progress is not waited on. Nor is any holder for longer than the stall
// bound: whoever takes these locks lets go of them within moments.
LockWaitOutcome waitForFlock(const LockPlace& lock, int operation, HolderWatch& watch,
                             const WaitCalls& calls);

} // namespace tarvelin
