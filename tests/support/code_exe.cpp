/*
 * Starts the formatter program as a child process for tests and gathers its exit status, output
 * and peak memory. The constructor builds arguments and environment, forks, applies the limits of
 * the launch in the child and keeps the read ends of two pipes. From there a caller either waits
 * with a time limit or, for a traced launch, steps from one system call to the next; both paths
 * store the status and drain the pipes once the child has ended. Destroying the object kills a
 * child that is still running.
 */
#include "tests/support/code_exe.h"

#include <algorithm>
#include "tests/support/program_run.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sched.h>
#include <string_view>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

using namespace std::chrono_literals;

namespace tarvelin::testing {
namespace {

// The variable that holds the sanitizers' options.
constexpr std::string_view kAsanOptions = "ASAN_OPTIONS=";

// The environment of a formatter: the test's, without variables the formatter reads, plus
// those of `launch`.
std::vector<std::string> formatterEnvironment(const Launch& launch) {
    std::vector<std::string> environment;
    // Starts as the bare name with its equals sign, so a longer string later means that there are
    // options to pass on.
    std::string asanOptions(kAsanOptions);
    // A variable `launch` sets stands in for the test's of that name.
    const auto setByLaunch = [&](std::string_view text) {
        return std::any_of(launch.environment.begin(), launch.environment.end(),
                           [&](const std::string& set) {
                               // Names are compared with their equals sign, so HOME=/a matches
                               // HOME=/b but not HOMEDIR=/a.
                               return text.substr(0, text.find('=') + 1) ==
                                      std::string_view(set).substr(0, set.find('=') + 1);
                           });
    };
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (text.starts_with(kAsanOptions)) {
            asanOptions = text;
        } else if (!text.starts_with("XDG_RUNTIME_DIR=") && !text.starts_with("TARVELIN_") &&
                   !setByLaunch(text)) {
            environment.emplace_back(text);
        }
    }
    // The leak check at the end stops the process with ptrace, which a traced one refuses.
    if (launch.traced) {
        // ASAN_OPTIONS=a=1 becomes ASAN_OPTIONS=a=1:detect_leaks=0; without earlier options no
        // colon is added.
        asanOptions += asanOptions.size() > kAsanOptions.size() ? ":" : "";
        asanOptions += "detect_leaks=0";
    }
    if (asanOptions.size() > kAsanOptions.size()) {
        environment.push_back(asanOptions);
    }
    environment.push_back("XDG_RUNTIME_DIR=" + launch.runtimeDir);
    if (launch.traceFd >= 0) {
        environment.push_back("TARVELIN_FORMAT_TRACE_FD=" + std::to_string(launch.traceFd));
    }
    environment.insert(environment.end(), launch.environment.begin(), launch.environment.end());
    return environment;
}

// Everything left to read from `fd`, which is then closed.
std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            // A read interrupted by a signal is tried again; end of file or another error ends the
            // loop with the text so far.
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    return text;
}

// Waits for a change of state of child `pid`.
int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace

// Empty when the variable is unset, which makes the callers' paths start at the root folder.
std::string binFolder() {
    const char* folder = std::getenv("TARVELIN_BIN_DIR");
    return folder ? folder : "";
}

// The folder is opened to other users first, then both programs are copied into it. Copying fails
// on a file that already exists, so the folder must not hold earlier copies.
bool copyFormatterForAnyUser(const std::string& folder) {
    if (::chmod(folder.c_str(), 0755) != 0) {
        return false;
    }
    for (const char* program : {"code.exe", "code-format-worker"}) {
        std::error_code failed;
        std::filesystem::copy_file(binFolder() + "/" + program, folder + "/" + program, failed);
        if (failed) {
            return false;
        }
    }
    return true;
}

bool formatterBuilt() {
    return ::access((binFolder() + "/code.exe").c_str(), X_OK) == 0 &&
           ::access((binFolder() + "/code-format-worker").c_str(), X_OK) == 0;
}

// Strings, pointer arrays, CPU set and limits are all prepared before the fork, because allocating
// memory in the child could hang on a lock held by another thread.
Formatter::Formatter(const std::vector<std::string>& args, const Launch& launch) {
    std::vector<std::string> argv{binFolder() + "/code.exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> environment = formatterEnvironment(launch);
    std::vector<char*> argvPointers = pointersTo(argv);
    std::vector<char*> environmentPointers = pointersTo(environment);
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    for (int cpu : launch.cpus) {
        CPU_SET(cpu, &cpus);
    }
    const rlimit fileSize{launch.fileSizeLimit, launch.fileSizeLimit};
    // An ignored signal stays ignored across exec, so SIGXFSZ gets its default action back and a
    // write past the limit ends the process.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    int out[2];
    int err[2];
    // Close-on-exec keeps the original pipe ends out of the new program; the copies made by dup2
    // lack that flag and stay open.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        return;
    }
    pid_ = ::fork();
    // Exit code 126 tells of a failed set-up step, 127 of a failed exec.
    if (pid_ == 0) {
        // Only async-signal-safe calls until exec.
        if (!launch.cpus.empty() && ::sched_setaffinity(0, sizeof cpus, &cpus) != 0) {
            ::_exit(126);
        }
        if (!launch.workingDir.empty() && ::chdir(launch.workingDir.c_str()) != 0) {
            ::_exit(126);
        }
        // Runs after the change by path, so the descriptor wins when both are given.
        if (launch.workingFolderFd >= 0 && ::fchdir(launch.workingFolderFd) != 0) {
            ::_exit(126);
        }
        if (launch.fileSizeLimit != RLIM_INFINITY &&
            (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0 ||
             ::sigaction(SIGXFSZ, &defaultAction, nullptr) != 0)) {
            ::_exit(126);
        }
        // The child halts here until nextSystemCall resumes it, so the descriptor set-up and the
        // exec below are traced too.
        if (launch.traced &&
            (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || ::raise(SIGSTOP) != 0)) {
            ::_exit(126);
        }
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execve(argvPointers[0], argvPointers.data(), environmentPointers.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent has just closed its write ends; otherwise drain would wait forever for the end of
    // file.
    out_ = out[0];
    err_ = err[0];
}

Formatter::~Formatter() {
    if (running()) {
        kill();
    }
    if (out_ >= 0) {
        ::close(out_);
    }
    if (err_ >= 0) {
        ::close(err_);
    }
}

// Exchanging the descriptors for -1 keeps the destructor from closing them a second time after
// drain has done so.
void Formatter::ended(int status, long peakKiB) {
    status_ = status;
    peakKiB_ = peakKiB;
    stdout_ = drain(std::exchange(out_, -1));
    stderr_ = drain(std::exchange(err_, -1));
}

// Polls every 2 ms without blocking. The child is checked before the deadline, so even a limit of
// zero notices one that has already ended.
bool Formatter::finishedWithin(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
        int status = 0;
        rusage usage{};
        const pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
        if (done == pid_) {
            ended(status, usage.ru_maxrss);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return status_.has_value();
}

// Gives -1 both for a run killed at the limit and for one ended by a signal.
int Formatter::exitCode(std::chrono::milliseconds limit) {
    if (!finishedWithin(limit)) {
        kill();
        return -1;
    }
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
}

bool Formatter::diedOfSignal() const {
    return status_ && WIFSIGNALED(*status_);
}

// Reaps the child and records its status but reads no output; the pipes are left to the
// destructor.
void Formatter::kill() {
    ::kill(pid_, SIGKILL);
    // A traced process may report stops before its end.
    int status = waitFor(pid_);
    while (WIFSTOPPED(status)) {
        status = waitFor(pid_);
    }
    status_ = status;
}

// Returns with the process held at the entry of a system call, before the kernel carries it out;
// the next call lets it go on. Gives nothing once the process has ended.
std::optional<SystemCall> Formatter::nextSystemCall() {
    int passOn = 0; // a signal for the process, handed on when it resumes
    bool resume = tracing_;
    while (running()) {
        if (resume && ::ptrace(PTRACE_SYSCALL, pid_, nullptr, static_cast<long>(passOn)) != 0) {
            break;
        }
        resume = true;
        passOn = 0;
        const int status = waitFor(pid_);
        if (!WIFSTOPPED(status)) {
            // waitpid reports no resource usage, so the peak is stored as -1.
            ended(status, -1);
            break;
        }
        // The first stop is awaited without resuming. The options mark system call stops with bit
        // 0x80, report exec as an event and kill the child if the tracer dies.
        if (!tracing_) {
            // Stopped by itself before exec.
            tracing_ = true;
            ::ptrace(
                PTRACE_SETOPTIONS, pid_, nullptr,
                static_cast<long>(PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL));
            continue;
        }
        const int signal = WSTOPSIG(status);
        if (signal == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            // System calls stop at entry and again at exit; the exit stops fall through and the
            // process is resumed.
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof info, &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                SystemCall call;
                call.number = static_cast<long>(info.entry.nr);
                std::copy(std::begin(info.entry.args), std::end(info.entry.args),
                          call.args.begin());
                return call;
            }
        } else if ((status >> 16) == 0 && signal != SIGTRAP) {
            // Event stops such as exec have bits set above the lower 16 and are not passed on; a
            // SIGTERM makes this 15.
            passOn = signal; // a signal sent to the process, not a stop of the tracing
        }
    }
    return std::nullopt;
}

// Meant for a process that is held, as after nextSystemCall. The address serves as the offset into
// its memory file. Text ends at the first zero byte or after `limit` bytes, and a failed read
// gives an empty string.
std::string Formatter::tracedString(std::uint64_t address, std::size_t limit) const {
    const std::string memory = "/proc/" + std::to_string(pid_) + "/mem";
    const int fd = ::open(memory.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string text(limit, '\0');
    const ssize_t got = ::pread(fd, text.data(), limit, static_cast<off_t>(address));
    ::close(fd);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text.substr(0, text.find('\0'));
}

// A run already held in `run` is destroyed first, and so killed if still going. The new one stays
// there for the caller to inspect.
int runCodeExe(const std::vector<std::string>& args, const Launch& launch,
               std::optional<Formatter>& run) {
    run.emplace(args, launch);
    return run->exitCode();
}

} // namespace tarvelin::testing
