/*
 * Lets a test act through child processes: run a function as another user, collect its text
 * through a pipe, or have a lock held by someone else. Each fork made here is reaped through
 * exitStatusOf, so these children do not turn up in the zombie count. Children that run a function
 * switch user first, then point XDG_STATE_HOME at that user's folder, then call it. They leave
 * with _exit, which skips the exit handlers and stdio buffers copied from the test process.
 */
#include "tests/support/processes.h"

#include <sched.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvelin::testing {
namespace {

// In a child that has become another user: the journals of its runs go to a state folder
// of that user's, as its own desktop session would have it, not to the test's (which it may
// not write).
void useOwnStateFolder() {
    // Built from the effective uid, so it must run after the switch: uid 65534 gets
    // /tmp/tarvelin-test-state-65534.
    const std::string own = "/tmp/tarvelin-test-state-" + std::to_string(::geteuid());
    ::setenv("XDG_STATE_HOME", own.c_str(), 1);
}

// In a child: turns it into nobody:nogroup (Debian's) when it runs as root, or ends it.
void becomeUnprivileged() {
    // The group goes first, since after setuid the process may no longer change it.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
        ::_exit(125);
    }
    useOwnStateFolder();
}

// Waits for child `pid` and gives its exit status, or -1 when it did not exit normally.
int exitStatusOf(pid_t pid) {
    int status = 0;
    // A signal can interrupt the wait; giving up then would leave the child unreaped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// Gives -1 when the fork fails or a signal ends the child, and 125 when the switch fails. Only the
// low 8 bits of the body's result survive: 256 reads as 0.
int runInChildAs(const TestUser& user, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        if (::setgroups(user.groups.size(), user.groups.data()) != 0 ||
            ::setresgid(user.gid, user.gid, user.gid) != 0 ||
            ::setresuid(user.uid, user.uid, user.uid) != 0) {
            ::_exit(125);
        }
        useOwnStateFolder();
        ::_exit(body());
    }
    return exitStatusOf(pid);
}

ChildOutcome runWithReport(const std::function<std::string()>& body, ChildUser user) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {};
    }
    if (pid == 0) {
        ::close(fds[0]);
        if (user == ChildUser::Unprivileged) {
            becomeUnprivileged();
        }
        const std::string report = body();
        std::string_view rest = report;
        // A pipe may take only part of a long report, so the loop drops what was written and sends
        // the rest.
        while (!rest.empty()) {
            const ssize_t put = ::write(fds[1], rest.data(), rest.size());
            if (put <= 0) {
                ::_exit(124);
            }
            rest.remove_prefix(static_cast<std::size_t>(put));
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    ChildOutcome outcome;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        outcome.report.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    // Waits only after reading to the end: a child whose report overfills the pipe blocks in write
    // until the parent reads.
    outcome.exitStatus = exitStatusOf(pid);
    return outcome;
}


int runInChildAsUser(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        becomeUnprivileged();
        ::_exit(body());
    }
    return exitStatusOf(pid);
}

int zombieChildren() {
    int zombies = 0;
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        // A process may vanish between the listing and this read, and some entries have no stat
        // file.
        if (!std::getline(in, line)) {
            continue;
        }
        // pid (comm) state ppid ...: the name may hold spaces, so read after the last ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        // From "42 (a b) Z 7 1" this leaves " Z 7 1": state Z, parent 7.
        std::istringstream rest(line.substr(close + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == self && state == "Z") {
            ++zombies;
        }
    }
    return zombies;
}

// Returns once the child has reported its lock by one byte; flock blocks, so this waits while
// another holder has it. A child that fails exits, and the read then meets the end of the pipe.
LockHolder::LockHolder(const std::string& path, State state) {
    int told[2];
    if (::pipe(told) != 0) {
        return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(told[0]);
        // It holds its one lock alone: no other the test process holds comes with the fork.
        ::dup2(told[1], 3);
        ::close_range(4, ~0u, 0);
        told[1] = 3;
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(told[1], "h", 1) != 1) {
            ::_exit(1);
        }
        ::close(told[1]);
        if (state == State::Stopped) {
            ::raise(SIGSTOP);
        }
        // Volatile keeps the compiler from dropping the loop.
        volatile unsigned spins = 0;
        while (state == State::Busy) {
            spins = spins + 1u;
        }
        for (;;) {
            ::pause();
        }
    }
    ::close(told[1]);
    char held = 0;
    const bool holding = pid > 0 && ::read(told[0], &held, 1) == 1;
    ::close(told[0]);
    if (!holding) {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            (void)exitStatusOf(pid);
        }
        return;
    }
    pid_ = pid;
    int status = 0;
    // The byte is sent before SIGSTOP, so the stop itself must be awaited too.
    if (state == State::Stopped &&
        (::waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status))) {
        end();
    }
}

LockHolder::~LockHolder() {
    end();
}

void LockHolder::end() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        (void)exitStatusOf(pid_);
        // Makes a second call, such as the destructor's, do nothing.
        pid_ = -1;
    }
}

std::vector<int> ownProcessors(int count) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        return cpus;
    }
    // Takes the lowest allowed numbers first: with 2, 3 and 6 allowed, a count of 2 gives 2 and 3.
    // Fewer come back when fewer are allowed.
    for (int cpu = 0; cpu < CPU_SETSIZE && static_cast<int>(cpus.size()) < count; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            cpus.push_back(cpu);
        }
    }
    return cpus;
}

} // namespace tarvelin::testing
