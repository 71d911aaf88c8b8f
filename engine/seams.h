#pragma once

#include "core/failure.h"

#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <string>
#include <vector>

namespace tarvelin {

// What the engine does after the window has handled its pending events.
enum class AfterYield {
    Continue, // go on with the work in hand
    Quit,     // the program is ending: touch no further file
};

// Lets the window handle its pending events once, in the middle of a batch.
class EventYield {
public:
    virtual ~EventYield() = default;
    virtual AfterYield yieldOnce() = 0;
    // Handles the window's events, first waiting until at least one comes; a started program
    // ending counts as one (the window wakes on ProcessStarter::endedDescriptor()).
    virtual AfterYield waitOnce() = 0;
};

// Which message the engine has for the user; the window's table of texts gives its words.
enum class MessageId {
    OpenFileFirst,    // "开始整理" with no path chosen
    Done,             // the batch is over; count: the files it handled
    NotFound,         // the chosen path names nothing; path: the chosen path
    FolderUnreadable, // the chosen path's folder cannot be listed; path: that folder
    FormatterMissing, // no formatter can be started, so no file is touched; path: its path
    JournalHeld,      // the journal is held by a process that is stopped or makes no progress,
                      // so no file is touched; path: its lock; count: that process's id
    LeftAlone,        // what a batch, or the format button, left alone: failures (pass 1's,
                      // the folder's, and the folder's notes) unformatted (the formatters') and
                      // notes (how the formatters went about their work, one a reason)
    ConfirmUndo,      // a question: undo the last run? path: its folder; count: its files
    NothingToUndo,    // no run of the folder (or at all) to undo; path: the folder asked about
    Undone,           // an undo is over; count: the files put back as they were
    NotUndone,        // files an undo left as they are; failures: each with its reason
};

// A file a formatter left alone, and whether pass 1 had removed its empty lines before.
struct UnformattedFile {
    Failure failure;
    bool linesRemoved = false;

    bool operator==(const UnformattedFile&) const = default;
};

// One message: its id and the data its words name.
struct Message {
    explicit Message(MessageId id, long long count = 0, std::string path = {},
                     std::vector<Failure> failures = {},
                     std::vector<UnformattedFile> unformatted = {},
                     std::vector<Failure> notes = {})
        : id(id), count(count), path(std::move(path)), failures(std::move(failures)),
          unformatted(std::move(unformatted)), notes(std::move(notes)) {}

    MessageId id;
    long long count = 0;
    std::string path;
    std::vector<Failure> failures;
    std::vector<UnformattedFile> unformatted;
    std::vector<Failure> notes;
};

// Shows a message modally, with one button and no icon; returns when it is closed.
// Paths are shown as well as their bytes allow.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void showMessage(const Message& message) = 0;
    // Asks `question` modally, with a button to go on and one to cancel; whether the user
    // chose to go on.
    virtual bool confirm(const Message& question) = 0;
};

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

// The engine's ways to the outside world, borrowed from their owners.
struct Seams {
    EventYield& yield;
    MessageSink& messages;
    ProcessStarter& processes;
    ProgramFolder& program;
};

} // namespace tarvelin
