#pragma once

#include "engine/seams.h"

#include <functional>

namespace tarvelin::cli {

// Whether SIGINT, SIGTERM or SIGHUP came since the run began; the run then stops before the
// engine's next step. The first such signal is caught once: a second one ends the program.
class Interruption {
public:
    Interruption();
    ~Interruption();
    Interruption(const Interruption&) = delete;
    Interruption& operator=(const Interruption&) = delete;

    bool happened() const;
};

// Sleeps until a formatter `processes` started ends (or a short while), interrupted or not:
// after an interruption the run still awaits the formatters it started.
void awaitEnd(const ProcessStarter& processes);

// The engine's waits for the journal without a window: a long one is handed to whoever
// prints it, and an interruption ends it.
class TerminalWaits final : public WaitWatch {
public:
    TerminalWaits(const Interruption& interruption, std::function<void(const JournalWait&)> tell);

    void waitingLong(const JournalWait& wait) override { tell_(wait); }
    bool stopWaiting() override { return interruption_.happened(); }

private:
    const Interruption& interruption_;
    std::function<void(const JournalWait&)> tell_;
};

} // namespace tarvelin::cli
