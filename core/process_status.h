#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
    // When it started, in clock ticks after the system booted: with the process id, which
    // the system gives again once a process has ended, it names one process for good.
    std::uint64_t startTicks = 0;

    bool operator==(const ProcessStatus&) const = default;
};

// The status of process `pid`, from /proc; nothing when it is gone (it may end between the
// opening of its stat file and the reading; one that has ended but is not collected yet is
// gone too), or there is no /proc to read.
std::optional<ProcessStatus> processStatus(pid_t pid);

// The status that the stat file of a process, open as `fd`, tells now; nothing when the
// process has gone meanwhile, or the file cannot be read.
std::optional<ProcessStatus> processStatusFrom(int fd);

// The status that `text`, the contents of /proc/PID/stat, tells; nothing when it is not the
// whole line (empty, cut short, a field that is no number), or tells a process that has
// ended.
std::optional<ProcessStatus> parseProcessStat(std::string_view text);

// The whole of a small file of /proc, such as /proc/locks, read with read(2); nothing when
// it cannot be opened or read.
std::optional<std::string> procText(const std::string& path);

} // namespace tarvelin
