#pragma once

#include "core/failure.h"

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
};

// Which message the engine has for the user; the window's table of texts gives its words.
enum class MessageId {
    OpenFileFirst,    // "开始整理" with no path chosen
    Done,             // the batch is over; count: the files it handled
    NotFound,         // the chosen path names nothing; path: the chosen path
    FolderUnreadable, // the chosen path's folder cannot be listed; path: that folder
    FailedFiles,      // files left alone in the batch; failures: each with its reason
};

// One message: its id and the data its words name.
struct Message {
    explicit Message(MessageId id, long long count = 0, std::string path = {},
                     std::vector<Failure> failures = {})
        : id(id), count(count), path(std::move(path)), failures(std::move(failures)) {}

    MessageId id;
    long long count = 0;
    std::string path;
    std::vector<Failure> failures;
};

// Shows a message modally, with one button and no icon; returns when it is closed.
// Paths are shown as well as their bytes allow.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void showMessage(const Message& message) = 0;
};

// Starts a program from an argument vector (argv[0] is the program's path), hidden and
// detached: no shell, no terminal, its standard streams on /dev/null, never awaited.
class ProcessStarter {
public:
    virtual ~ProcessStarter() = default;
    virtual Status start(const std::vector<std::string>& argv) = 0;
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
