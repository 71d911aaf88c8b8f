#pragma once

#include "engine/seams.h"

#include <functional>

namespace tarvelin::cli {

// Whether SIGINT, SIGTERM or SIGHUP came since the run began; the run then stops at the
// engine's next yield. The first such signal is caught once: a second one ends the program.
class Interruption {
public:
    Interruption();
    ~Interruption();
    Interruption(const Interruption&) = delete;
    Interruption& operator=(const Interruption&) = delete;

    bool happened() const;
};

// The engine's yield without a window: nothing to handle, so it shows the progress and tells
// the engine to stop once the run was interrupted. Waiting, it sleeps until a formatter ends.
class TerminalYield final : public EventYield {
public:
    TerminalYield(const ProcessStarter& processes, const Interruption& interruption,
                  std::function<void()> showProgress);

    AfterYield yieldOnce() override;
    AfterYield waitOnce() override;
    // Sleeps until a formatter ends (or a short while), interrupted or not: after an
    // interruption the run still awaits the formatters it started.
    void awaitEnd();

private:
    const ProcessStarter& processes_;
    const Interruption& interruption_;
    std::function<void()> showProgress_;
};

// The engine's messages without a window: handed, as they come, to whoever prints them.
class TerminalMessages final : public MessageSink {
public:
    explicit TerminalMessages(std::function<void(const Message&)> print);

    void showMessage(const Message& message) override;
    // Nothing is asked without a window: the answer is no.
    bool confirm(const Message&) override { return false; }

private:
    std::function<void(const Message&)> print_;
};

} // namespace tarvelin::cli
