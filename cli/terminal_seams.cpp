#include "cli/terminal_seams.h"

#include <cerrno>
#include <csignal>
#include <poll.h>

namespace tarvelin::cli {
namespace {

// Set by the handler of the interrupting signals.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void noteInterruption(int) {
    interrupted = 1;
}

constexpr int kInterruptingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// How long a wait sleeps at most before it looks at the interruption again.
constexpr int kWaitMilliseconds = 200;

} // namespace

Interruption::Interruption() {
    interrupted = 0;
    struct sigaction action {};
    action.sa_handler = noteInterruption;
    action.sa_flags = SA_RESETHAND; // no SA_RESTART: a wait in poll() returns at once
    sigemptyset(&action.sa_mask);
    for (const int signal : kInterruptingSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

Interruption::~Interruption() {
    for (const int signal : kInterruptingSignals) {
        std::signal(signal, SIG_DFL);
    }
}

bool Interruption::happened() const {
    return interrupted != 0;
}

TerminalYield::TerminalYield(const ProcessStarter& processes, const Interruption& interruption,
                             std::function<void()> showProgress)
    : processes_(processes), interruption_(interruption), showProgress_(std::move(showProgress)) {}

AfterYield TerminalYield::yieldOnce() {
    showProgress_();
    return interruption_.happened() ? AfterYield::Quit : AfterYield::Continue;
}

AfterYield TerminalYield::waitOnce() {
    if (!interruption_.happened()) {
        awaitEnd();
    }
    return yieldOnce();
}

void TerminalYield::awaitEnd() {
    pollfd ended{processes_.endedDescriptor(), POLLIN, 0};
    // Without a descriptor to wait on, a short sleep; an interruption ends it early.
    (void)::poll(&ended, ended.fd >= 0 ? 1 : 0, kWaitMilliseconds);
}

TerminalMessages::TerminalMessages(std::function<void(const Message&)> print)
    : print_(std::move(print)) {}

void TerminalMessages::showMessage(const Message& message) {
    print_(message);
}

} // namespace tarvelin::cli
