#include "engine/posix_process_starter.h"

#include <algorithm>

#include "core/folder.h"
#include "core/programs.h"
#include "core/report_record.h"
#include "core/unique_fd.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

extern char** environ;

namespace tarvelin {
namespace {

// The descriptor number a child finds its report channel under.
constexpr int kChildReportFd = 3;
// Descriptors the starter keeps are moved to this number or above, so that none of them is
// a standard stream or the child's report descriptor.
constexpr int kFirstOwnFd = 10;

// epoll tags of the starter's own descriptors; children are tagged with their pid.
constexpr std::uint64_t kStopTag = ~std::uint64_t{0};
constexpr std::uint64_t kReportTag = ~std::uint64_t{0} - 1;

// `fd` moved to kFirstOwnFd or above, close-on-exec.
UniqueFd raised(int fd) {
    if (fd < 0) {
        return UniqueFd();
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kFirstOwnFd);
    ::close(fd);
    return UniqueFd(moved);
}

// Adds `fd` to the epoll set `epoll` under `tag`.
bool watch(int epoll, int fd, std::uint64_t tag) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = tag;
    return ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

// Adds 1 to the eventfd `fd`, waking whoever waits on it.
void signalEvent(int fd) {
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// The spawn attributes shared by every start: own session, signals at their defaults.
class SpawnAttributes {
public:
    SpawnAttributes() {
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
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    const posix_spawnattr_t* get() const { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

// The descriptors a child starts with: /dev/null for its standard streams, `report` as its
// report channel, nothing else; and the open folder `workingFolder` as its working folder,
// unless that is -1.
class SpawnDescriptors {
public:
    explicit SpawnDescriptors(int report, int workingFolder = -1) {
        posix_spawn_file_actions_init(&actions_);
        if (workingFolder >= 0) {
            posix_spawn_file_actions_addfchdir_np(&actions_, workingFolder);
        }
        posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
        if (report >= 0) {
            posix_spawn_file_actions_adddup2(&actions_, report, kChildReportFd);
        }
        posix_spawn_file_actions_addclosefrom_np(&actions_, kChildReportFd + (report >= 0 ? 1 : 0));
    }
    ~SpawnDescriptors() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnDescriptors(const SpawnDescriptors&) = delete;
    SpawnDescriptors& operator=(const SpawnDescriptors&) = delete;

    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// The environment of a child: this process's, less the variables named in `removed`, with
// the report channel named, the identity of its working folder (status `folder`) where it
// starts in one, and the request's `extra` variables; each set here replaces one of the same
// name this process has.
std::vector<std::string> childEnvironment(const struct stat* folder,
                                          const std::vector<std::string>& extra,
                                          const std::vector<std::string>& removed) {
    std::vector<std::string> own{std::string(kReportFdVariable) + "=" + std::to_string(kChildReportFd)};
    if (folder != nullptr) {
        own.push_back(std::string(kWorkingFolderVariable) + "=" + folderIdentity(*folder));
    }
    own.insert(own.end(), extra.begin(), extra.end());
    // Whether the inherited `entry` is one of the variables set here.
    const auto setHere = [&](const char* entry) {
        return std::any_of(own.begin(), own.end(), [&](const std::string& set) {
            const std::size_t name = set.find('=') + 1;
            return std::strncmp(entry, set.c_str(), name) == 0;
        });
    };
    const auto removedHere = [&](const char* entry) {
        return std::any_of(removed.begin(), removed.end(), [&](const std::string& name) {
            return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
        });
    };
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!setHere(*entry) && !removedHere(*entry)) {
            entries.emplace_back(*entry);
        }
    }
    entries.insert(entries.end(), own.begin(), own.end());
    return entries;
}

// Pointers to `strings`, ended by a null pointer, as exec expects them.
std::vector<char*> pointersTo(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (const std::string& s : strings) {
        pointers.push_back(const_cast<char*>(s.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

// Follows the children of one starter to their end on a thread of its own: each child's
// process descriptor becomes readable when it ends; the thread then reads what the child
// reported, collects it with waitid (that child and no other) and queues how it ended.
// Reports are read before the child is collected, so a record is never given to a later
// child that reuses its pid.
class Reaper {
public:
    Reaper() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            reportRead_ = raised(fds[0]);
            reportWrite_ = raised(fds[1]);
            ::fcntl(reportRead_.get(), F_SETFL, O_NONBLOCK);
        }
        epoll_ = raised(::epoll_create1(EPOLL_CLOEXEC));
        ended_ = raised(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        stop_ = raised(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        watch(epoll_.get(), stop_.get(), kStopTag);
        if (reportRead_.get() >= 0) {
            watch(epoll_.get(), reportRead_.get(), kReportTag);
        }
        descriptors_.emplace(reportWrite_.get());
    }

    // Runs the thread; it holds `self` until its last child has been collected after stop().
    static void run(std::shared_ptr<Reaper> self) {
        std::thread([self] { self->loop(); }).detach();
    }

    int endedDescriptor() const { return ended_.get(); }

    Expected<ProcessId> start(const StartRequest& request) {
        const std::vector<std::string>& argv = request.argv;
        if (argv.empty()) {
            return systemFailure({}, EINVAL);
        }
        if (epoll_.get() < 0 || ended_.get() < 0) {
            return systemFailure(argv.front(), EMFILE);
        }
        static const SpawnAttributes attributes;
        struct stat folder {};
        if (request.workingFolder >= 0 && ::fstat(request.workingFolder, &folder) != 0) {
            return systemFailure(argv.front(), errno);
        }
        const std::vector<std::string> environment = childEnvironment(
            request.workingFolder >= 0 ? &folder : nullptr, request.environment, request.removed);
        std::vector<char*> args = pointersTo(argv);
        std::vector<char*> env = pointersTo(environment);

        std::lock_guard lock(mutex_);
        // A start in a folder of its own changes into it first, through its descriptor.
        std::optional<SpawnDescriptors> inFolder;
        if (request.workingFolder >= 0) {
            inFolder.emplace(reportWrite_.get(), request.workingFolder);
        }
        const posix_spawn_file_actions_t* actions =
            inFolder ? inFolder->get() : descriptors_->get();
        pid_t pid = 0;
        // posix_spawn reports a program that cannot be run (missing, not executable) here.
        const int err =
            ::posix_spawn(&pid, args[0], actions, attributes.get(), args.data(), env.data());
        if (err != 0) {
            return systemFailure(argv.front(), err);
        }
        UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        if (pidfd.get() < 0) {
            // It cannot be followed: ended at once, like a start that failed. It was started
            // a moment ago, so it cannot have got far; a formatter killed anywhere leaves its
            // file as it was or whole.
            const int why = errno;
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            return systemFailure(argv.front(), why);
        }
        const ProcessId id = ++lastId_;
        watch(epoll_.get(), pidfd.get(), static_cast<std::uint64_t>(pid));
        children_.emplace(pid, Child{id, std::move(pidfd), {}});
        return id;
    }

    // The pid of the child `id` while it has not been collected.
    std::optional<pid_t> systemId(ProcessId id) {
        std::lock_guard lock(mutex_);
        for (const auto& [pid, child] : children_) {
            if (child.id == id) {
                return pid;
            }
        }
        return std::nullopt;
    }

    std::vector<ProcessEnd> takeEnded() {
        std::uint64_t count = 0;
        while (::read(ended_.get(), &count, sizeof count) < 0 && errno == EINTR) {
        }
        std::lock_guard lock(mutex_);
        std::vector<ProcessEnd> taken(std::make_move_iterator(endedList_.begin()),
                                      std::make_move_iterator(endedList_.end()));
        endedList_.clear();
        return taken;
    }

    // No one asks any more: the thread ends once every child has been collected.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        signalEvent(stop_.get());
    }

private:
    // One started child that has not ended yet.
    struct Child {
        ProcessId id;
        UniqueFd pidfd;
        std::vector<std::string> reports;
    };

    void loop() {
        epoll_event events[32];
        for (;;) {
            const int ready = ::epoll_wait(epoll_.get(), events, 32, -1);
            if (ready < 0 && errno != EINTR) {
                return;
            }
            for (int i = 0; i < ready; ++i) {
                const std::uint64_t tag = events[i].data.u64;
                if (tag == kReportTag) {
                    readReports();
                } else if (tag != kStopTag) {
                    collect(static_cast<pid_t>(tag));
                }
            }
            std::lock_guard lock(mutex_);
            if (stopping_ && children_.empty()) {
                return;
            }
        }
    }

    // Reads every whole record waiting on the report channel and files it with its writer.
    void readReports() {
        char buffer[kLargestRecord * 4];
        for (;;) {
            const ssize_t got = ::read(reportRead_.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return;
            }
            partial_.append(buffer, static_cast<std::size_t>(got));
            std::size_t begin = 0;
            for (std::size_t end; (end = partial_.find('\n', begin)) != std::string::npos;
                 begin = end + 1) {
                file(std::string_view(partial_).substr(begin, end - begin));
            }
            partial_.erase(0, begin);
            if (partial_.size() > kLargestRecord) {
                // No record is this long: whatever wrote it is not a reporter of ours.
                partial_.clear();
            }
        }
    }

    void file(std::string_view record) {
        auto split = splitRecordWriter(record);
        if (!split) {
            return;
        }
        std::lock_guard lock(mutex_);
        const auto child = children_.find(split->first);
        if (child != children_.end()) {
            child->second.reports.push_back(std::move(split->second));
        }
    }

    void collect(pid_t pid) {
        // What it wrote before it ended is in the channel now.
        readReports();
        int fd = -1;
        {
            std::lock_guard lock(mutex_);
            const auto child = children_.find(pid);
            if (child == children_.end()) {
                return;
            }
            fd = child->second.pidfd.get();
        }
        siginfo_t info{};
        ProcessEnd end;
        int got = 0;
        while ((got = ::waitid(P_PIDFD, static_cast<id_t>(fd), &info, WEXITED | WNOHANG)) < 0 &&
               errno == EINTR) {
        }
        if (got == 0 && info.si_pid == 0) {
            return; // not ended after all
        }
        if (got < 0) {
            end.kind = EndKind::Lost;
        } else if (info.si_code == CLD_EXITED) {
            end.kind = EndKind::Exited;
            end.code = info.si_status;
        } else {
            end.kind = EndKind::Killed;
            end.code = info.si_status;
        }
        std::lock_guard lock(mutex_);
        auto node = children_.extract(pid);
        end.id = node.mapped().id;
        end.reports = std::move(node.mapped().reports);
        endedList_.push_back(std::move(end));
        signalEvent(ended_.get());
    }

    UniqueFd reportRead_;
    UniqueFd reportWrite_;
    UniqueFd epoll_;
    UniqueFd ended_;
    UniqueFd stop_;
    std::optional<SpawnDescriptors> descriptors_;

    std::mutex mutex_;
    std::unordered_map<pid_t, Child> children_;
    std::deque<ProcessEnd> endedList_;
    ProcessId lastId_ = 0;
    bool stopping_ = false;
    // The start of a record not yet read whole (only the reaper's thread touches it).
    std::string partial_;
};

PosixProcessStarter::PosixProcessStarter() : reaper_(std::make_shared<Reaper>()) {
    Reaper::run(reaper_);
}

PosixProcessStarter::~PosixProcessStarter() {
    reaper_->stop();
}

Status PosixProcessStarter::canStart(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return systemFailure(path, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return systemFailure(path, S_ISDIR(info.st_mode) ? EISDIR : EACCES);
    }
    if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) {
        return systemFailure(path, errno);
    }
    return success();
}

Expected<ProcessId> PosixProcessStarter::start(const StartRequest& request) {
    return reaper_->start(request);
}

std::vector<ProcessEnd> PosixProcessStarter::takeEnded() {
    return reaper_->takeEnded();
}

int PosixProcessStarter::endedDescriptor() const {
    return reaper_->endedDescriptor();
}

std::optional<pid_t> PosixProcessStarter::systemId(ProcessId id) const {
    return reaper_->systemId(id);
}

} // namespace tarvelin
