#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace tarvelin::bench {

// Where a started program's standard streams go; an empty path means /dev/null.
struct Redirects {
    std::string input;
    std::string output; // standard output and standard error, appended
};

// Starts the program `argv` (argv[0] its path) without a shell; throws when it cannot.
pid_t startProgram(const std::vector<std::string>& argv, const Redirects& redirects = {});

// What became of a started program and of the orphans this process adopted while it ran.
struct Reaped {
    int status = 0;        // exit code of the program, or 128 + signal
    int orphans = 0;       // descendants that ended after their parent and were reaped here
    int failedOrphans = 0; // of those, the ones with a non-zero exit
};

// Makes this process the reaper of its orphaned descendants, so that a detached process
// started by a child ends as a child of this one.
void becomeSubreaper();

// Waits for `pid` and for every descendant adopted meanwhile, until no child is left.
Reaped reapAll(pid_t pid);

// A timed run of one program until it and all its adopted descendants have ended.
struct TimedRun {
    double seconds = 0;
    Reaped reaped;
};

// Starts `argv`, waits as reapAll does, and measures the wall time in between.
TimedRun timeProgram(const std::vector<std::string>& argv, const Redirects& redirects = {});

// The seconds of a monotonic clock.
double now();

// The path of the running executable.
std::string selfPath();

// Samples, in a thread of its own, the summed proportional set size (PSS) of all live
// processes running one of the given executables.
class MemorySampler {
public:
    explicit MemorySampler(std::vector<std::string> executables);
    ~MemorySampler();
    MemorySampler(const MemorySampler&) = delete;
    MemorySampler& operator=(const MemorySampler&) = delete;

    void stop();
    std::int64_t peakPssKiB() const { return peakPssKiB_; }
    int peakProcesses() const { return peakProcesses_; }
    int samples() const { return samples_; }

private:
    void run();
    void sampleOnce();

    std::vector<std::string> executables_;
    std::atomic<bool> stopping_{false};
    std::int64_t peakPssKiB_ = 0;
    int peakProcesses_ = 0;
    int samples_ = 0;
    std::thread thread_;
};

} // namespace tarvelin::bench
