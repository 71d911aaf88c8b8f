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

void awaitEnd(const ProcessStarter& processes) {
    pollfd ended{processes.endedDescriptor(), POLLIN, 0};
    // Without a descriptor to wait on, a short sleep; an interruption ends it early.
    (void)::poll(&ended, ended.fd >= 0 ? 1 : 0, kWaitMilliseconds);
}

TerminalWaits::TerminalWaits(const Interruption& interruption,
                             std::function<void(const JournalWait&)> tell)
    : interruption_(interruption), tell_(std::move(tell)) {}

} // namespace tarvelin::cli
