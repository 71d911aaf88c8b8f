#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace tarvelin::testing {

// Where the build put code.exe and its worker (TARVELIN_BIN_DIR).
std::string binFolder();

// Whether binFolder() holds code.exe and its worker, both executable.
bool formatterBuilt();

// Copies code.exe and its worker from binFolder() into `folder`, opened to everyone (0755):
// the build folder may lie below one that only its owner may enter, and a test that runs the
// formatter as another user must start it from where that user can reach it. False when a
// copy fails.
[[nodiscard]] bool copyFormatterForAnyUser(const std::string& folder);

// How a formatter is started.
struct Launch {
    Launch(std::string runtime, std::vector<int> processors = {}, int trace = -1)
        : runtimeDir(std::move(runtime)), cpus(std::move(processors)), traceFd(trace) {}

    // XDG_RUNTIME_DIR for the formatter: its formatting slots live there.
    std::string runtimeDir;
    // The processors it may run on; empty for those of the test.
    std::vector<int> cpus;
    // A descriptor handed to it for the worker's trace of when it formats, or -1.
    int traceFd = -1;
    // The folder it starts in; empty for the test's.
    std::string workingDir;
    // The open folder it starts in instead, or -1.
    int workingFolderFd = -1;
    // The largest file it may write (RLIMIT_FSIZE), with SIGXFSZ at its default action, as
    // a shell's `ulimit -f` leaves it.
    rlim_t fileSizeLimit = RLIM_INFINITY;
    // Whether the test traces it system call by system call (see Formatter::nextSystemCall).
    bool traced = false;
    // More environment variables for it, as "NAME=VALUE".
    std::vector<std::string> environment;
};

// A system call a traced formatter is about to make.
struct SystemCall {
    // Its number (SYS_...).
    long number = -1;
    // Its arguments.
    std::array<std::uint64_t, 6> args{};
};

// One running code.exe, killed and reaped if the test leaves it running.
class Formatter {
public:
    Formatter(const std::vector<std::string>& args, const Launch& launch);
    Formatter(const Formatter&) = delete;
    Formatter& operator=(const Formatter&) = delete;
    ~Formatter();

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && !status_; }

    // Whether it ended within `limit`.
    bool finishedWithin(std::chrono::milliseconds limit);

    // Its exit status once it ended within `limit`; -1 if it did not (it is killed then), or
    // died of a signal.
    int exitCode(std::chrono::milliseconds limit = std::chrono::seconds(60));

    // Whether it died of a signal, once it ended.
    bool diedOfSignal() const;

    // The most memory it held resident at any moment, in KiB, once it ended by itself.
    long peakResidentKiB() const { return peakKiB_; }

    void kill();

    // Only for a traced formatter: lets it run up to the next system call it makes and
    // gives that call, not yet made; nothing once the process has ended.
    std::optional<SystemCall> nextSystemCall();

    // The text of up to `limit` bytes at `address` of a traced formatter stopped at a system
    // call, up to its first NUL byte.
    std::string tracedString(std::uint64_t address, std::size_t limit = 4096) const;

    const std::string& output() const { return stdout_; }
    const std::string& errors() const { return stderr_; }

private:
    // Keeps the exit status, the peak memory and what it wrote.
    void ended(int status, long peakKiB);

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::optional<int> status_;
    long peakKiB_ = -1;
    // Whether a traced formatter was stopped and made ready for tracing.
    bool tracing_ = false;
    std::string stdout_;
    std::string stderr_;
};

// Runs code.exe to its end and gives its exit status; `run` keeps its output.
int runCodeExe(const std::vector<std::string>& args, const Launch& launch,
               std::optional<Formatter>& run);

} // namespace tarvelin::testing
