#pragma once

#include "core/failure.h"

#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <string>
#include <vector>

namespace tarvelin {

// The number a ProcessStarter gives each program it started, unique for its whole life.
using ProcessId = std::int64_t;

// How a started program ended.
enum class EndKind {
    Exited, // it returned or called exit; `code` is its exit status
    Killed, // a signal ended it; `code` is the signal's number
    Lost,   // it ended, but how is unknown (someone else collected it)
};

// One started program that has ended: how, and the records it wrote on the report channel
// (each whole, without its line end), in the order written.
struct ProcessEnd {
    ProcessId id = 0;
    EndKind kind = EndKind::Exited;
    int code = 0;
    std::vector<std::string> reports;
};

// One program to start.
struct StartRequest {
    // Its argument vector; argv[0] is the program's path.
    std::vector<std::string> argv;
    // The open folder it starts in, borrowed for the call; -1 for the caller's own.
    int workingFolder = -1;
    // Variables it gets on top of the caller's environment, as "NAME=VALUE"; each replaces a
    // variable of that name the caller has.
    std::vector<std::string> environment;
    // Names of variables of the caller's environment it does not get (unless `environment`
    // sets them).
    std::vector<std::string> removed;
};

// Starts programs from an argument vector (argv[0] is the program's path), hidden and
// detached: no shell, no terminal, its standard streams on /dev/null, never awaited. It
// follows each one to its end and keeps how it ended until asked. A program started in a
// working folder finds that folder's identity in its environment (kWorkingFolderVariable),
// to check that it works where it was started.
class ProcessStarter {
public:
    virtual ~ProcessStarter() = default;
    // Whether `path` names a program that could be started: a regular file this process may
    // execute. The failure says why not.
    virtual Status canStart(const std::string& path) = 0;
    // Starts the request's program; the id names it in takeEnded().
    virtual Expected<ProcessId> start(const StartRequest& request) = 0;
    // The programs started here that have ended since the last call, in the order they were
    // collected. Never waits.
    virtual std::vector<ProcessEnd> takeEnded() = 0;
    // A descriptor that is readable whenever takeEnded() has something to give, for a window
    // to wake on; -1 when there is none.
    virtual int endedDescriptor() const = 0;
    // The system's process id of the started program `id` that has not ended yet, for telling
    // a user who waits on it; nothing when it has ended, or the starter does not know.
    virtual std::optional<pid_t> systemId(ProcessId id) const {
        (void)id;
        return std::nullopt;
    }
};

// Tells the folder that holds the running program.
class ProgramFolder {
public:
    virtual ~ProgramFolder() = default;
    // The folder, without a trailing "/".
    virtual std::string folder() = 0;
};

// A lock of the journal that the engine waits for, once it has waited kTellWaitingAfter.
struct JournalWait {
    std::string path;
    // Its holder (0 when it could not be told), and whether that one is stopped.
    pid_t holder = 0;
    bool stopped = false;
};

// Whoever drives the engine, while the engine waits for a lock of the journal: such a wait
// holds the thread (it is over within the stall bound), so it is told here, and asked here
// whether to stop.
class WaitWatch {
public:
    virtual ~WaitWatch() = default;
    // Told once, when a wait has lasted kTellWaitingAfter.
    virtual void waitingLong(const JournalWait& wait) = 0;
    // Asked at every step of a wait that has lasted a moment: true ends it at once, and the
    // batch stops there as when it is stopped between two steps.
    virtual bool stopWaiting() = 0;
};

// The engine's ways to the outside world, borrowed from their owners.
struct Seams {
    ProcessStarter& processes;
    ProgramFolder& program;
    // Null: a wait for the journal is neither told nor stopped.
    WaitWatch* waits = nullptr;
};

} // namespace tarvelin
