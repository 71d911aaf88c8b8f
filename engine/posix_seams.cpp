#include "engine/posix_seams.h"

#include "core/programs.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <limits.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>

extern char** environ;

namespace tarvelin {
namespace {

// Reaps the programs this process started, as they end, on a thread of its own, so that none
// stays a zombie and the caller never waits. Children it did not start are left to their
// owners: it only looks at them (WNOWAIT) and never collects them.
class Reaper {
public:
    static Reaper& instance() {
        // Never destroyed: its thread may still be waiting when the program ends.
        static Reaper* reaper = new Reaper;
        return *reaper;
    }

    void adopt(pid_t pid) {
        {
            std::lock_guard lock(mutex_);
            children_.insert(pid);
        }
        wake_.notify_one();
    }

private:
    Reaper() { std::thread([this] { run(); }).detach(); }

    void run() {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !children_.empty(); });
            }
            siginfo_t info{};
            if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
                if (errno == ECHILD) {
                    // Collected elsewhere (SIGCHLD ignored, say): nothing is left to reap.
                    std::lock_guard lock(mutex_);
                    children_.clear();
                }
                continue;
            }
            if (isOurs(info.si_pid)) {
                collect(info.si_pid);
            } else {
                // Another part of the program owns the child that ended; reap ours around it.
                sweep();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }

    bool isOurs(pid_t pid) {
        std::lock_guard lock(mutex_);
        return children_.count(pid) != 0;
    }

    void collect(pid_t pid) {
        ::waitpid(pid, nullptr, 0);
        std::lock_guard lock(mutex_);
        children_.erase(pid);
    }

    void sweep() {
        std::lock_guard lock(mutex_);
        for (auto it = children_.begin(); it != children_.end();) {
            const pid_t done = ::waitpid(*it, nullptr, WNOHANG);
            it = (done == *it || (done < 0 && errno == ECHILD)) ? children_.erase(it) : ++it;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::unordered_set<pid_t> children_;
};

// The spawn settings shared by every start.
class SpawnSettings {
public:
    SpawnSettings() {
        posix_spawnattr_init(&attr_);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr_, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int sig : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1,
                        SIGUSR2, SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ}) {
            sigaddset(&defaults, sig);
        }
        posix_spawnattr_setsigdefault(&attr_, &defaults);
        posix_spawnattr_setflags(&attr_,
                                 POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                     POSIX_SPAWN_SETSIGDEF);

        posix_spawn_file_actions_init(&actions_);
        posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    }
    ~SpawnSettings() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    const posix_spawnattr_t* attr() const { return &attr_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

} // namespace

Status PosixProcessStarter::start(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        return systemFailure({}, EINVAL);
    }
    static const SpawnSettings settings;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    Reaper& reaper = Reaper::instance();
    pid_t pid = 0;
    // posix_spawn reports a program that cannot be run (missing, not executable) here.
    const int err = ::posix_spawn(&pid, args[0], settings.actions(), settings.attr(), args.data(),
                                  environ);
    if (err != 0) {
        return systemFailure(argv.front(), err);
    }
    reaper.adopt(pid);
    return success();
}

std::string ExecutableFolder::folder() {
    if (folder_.empty()) {
        folder_ = programFolder();
    }
    return folder_;
}

} // namespace tarvelin
