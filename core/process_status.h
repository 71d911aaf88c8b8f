#pragma once

#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace tarvelin {

// What the system tells of a running process: whether it runs at all, and how much processor
// time it has used, so that a process others wait on can be seen to be stopped or stalled.
struct ProcessStatus {
    // Stopped by a signal (SIGSTOP, SIGTSTP, Ctrl-Z) or by a tracer: it makes no progress
    // until someone continues it.
    bool stopped = false;
    // User and system time, in clock ticks.
    std::uint64_t cpuTicks = 0;
};

// The status of process `pid`, from /proc; nothing when there is no such process (or no
// /proc to read).
std::optional<ProcessStatus> processStatus(pid_t pid);

} // namespace tarvelin
