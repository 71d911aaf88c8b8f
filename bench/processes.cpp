/*
 * Starts programs without a shell, waits for them and the descendants they leave behind, and
 * measures the time and memory this takes. timeProgram chains startProgram and reapAll between two
 * readings of one clock. Orphans are waited for only if becomeSubreaper was called beforehand.
 * MemorySampler works beside this in its own thread, finding processes by their executable path in
 * /proc and keeping the highest sum it has seen.
 */
#include "bench/processes.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Handed to each started program, so a variable set with setenv before the start reaches it.
extern char** environ;

namespace tarvelin::bench {
namespace {

// The exit code of a wait status, or 128 + the signal that ended the process.
int exitCode(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    // A process killed by SIGKILL, signal 9, gives 137.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255;
}

// The target of the symbolic link at `path`, or empty.
std::string readLink(const std::string& path) {
    char target[PATH_MAX];
    // readlink writes no closing NUL, so the string is built from the returned length.
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// The "Pss:" line of /proc/<pid>/smaps_rollup in KiB, or 0 when the process is gone.
std::int64_t pssKiB(const std::string& pidText) {
    const std::string path = "/proc/" + pidText + "/smaps_rollup";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[4096];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) {
        return 0;
    }
    text[got] = '\0';
    // The newline in the pattern keeps "SwapPss:" from matching; the 5 skips the pattern and
    // leaves strtoll at the number.
    const char* pss = std::strstr(text, "\nPss:");
    return pss ? std::strtoll(pss + 5, nullptr, 10) : 0;
}

} // namespace

pid_t startProgram(const std::vector<std::string>& argv, const Redirects& redirects) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string input = redirects.input.empty() ? "/dev/null" : redirects.input;
    const std::string output = redirects.output.empty() ? "/dev/null" : redirects.output;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    // Appending lets runs that share a log keep the earlier output. The dup2 has to follow, as it
    // copies the standard output opened here.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int err = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(err));
    }
    return pid;
}

void becomeSubreaper() {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        throw std::runtime_error(std::string("cannot become a subreaper: ") + std::strerror(errno));
    }
}

Reaped reapAll(pid_t pid) {
    Reaped reaped;
    for (;;) {
        int status = 0;
        // -1 takes any child, so the program and its orphans may end in any order. Another child
        // of this process still running would be waited for too and counted as an orphan.
        const pid_t done = ::waitpid(-1, &status, 0);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            break; // ECHILD: nothing is left
        }
        if (done == pid) {
            reaped.status = exitCode(status);
        } else {
            ++reaped.orphans;
            reaped.failedOrphans += exitCode(status) != 0;
        }
    }
    return reaped;
}

TimedRun timeProgram(const std::vector<std::string>& argv, const Redirects& redirects) {
    TimedRun run;
    const double start = now();
    run.reaped = reapAll(startProgram(argv, redirects));
    run.seconds = now() - start;
    return run;
}

double now() {
    timespec time{};
    ::clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

std::string selfPath() {
    return readLink("/proc/self/exe");
}

// The thread starts in the last member declared, so the fields it uses are already set up.
MemorySampler::MemorySampler(std::vector<std::string> executables)
    : executables_(std::move(executables)), thread_([this] { run(); }) {}

MemorySampler::~MemorySampler() {
    stop();
}

// The peaks are plain fields written by the thread; read them only after this has joined it. A
// second call, such as the destructor's, finds nothing to join.
void MemorySampler::stop() {
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

void MemorySampler::run() {
    while (!stopping_) {
        sampleOnce();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void MemorySampler::sampleOnce() {
    DIR* proc = ::opendir("/proc");
    if (!proc) {
        return;
    }
    std::int64_t total = 0;
    int processes = 0;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
            continue;
        }
        const std::string pid = entry->d_name;
        const std::string exe = readLink("/proc/" + pid + "/exe");
        if (std::find(executables_.begin(), executables_.end(), exe) == executables_.end()) {
            continue;
        }
        ++processes;
        total += pssKiB(pid);
    }
    ::closedir(proc);
    ++samples_;
    // The peak is that of the sum in one pass over /proc, not the sum of each process's own peak:
    // passes of 30 + 10 and 10 + 35 KiB give 45, not 65.
    peakPssKiB_ = std::max(peakPssKiB_, total);
    peakProcesses_ = std::max(peakProcesses_, processes);
}

} // namespace tarvelin::bench
