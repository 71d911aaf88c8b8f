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

// Shows a modal message with one OK button and no icon; returns when it is closed.
// Texts are UTF-8; paths inside them are shown as well as their bytes allow.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void showMessage(const std::string& text, const std::string& title) = 0;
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
