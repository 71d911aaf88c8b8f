#include "formatter/format/crash_guard.h"

#include "formatter/cli/exit_status.h"
#include "formatter/cli/user_texts.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iterator>
#include <unistd.h>

namespace tarvelin::formatter {
namespace {

// The signals a crash raises.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS};

// The message written on a crash, made before the library starts: the handler may only make
// async-signal-safe calls.
char crashMessage[4096];
std::size_t crashMessageLength = 0;

// The stack the handler runs on: the crash may be the end of the normal one.
alignas(16) char crashStack[64 * 1024];

// The handlers in place before the guard.
struct sigaction previousActions[std::size(kCrashSignals)];

void onCrash(int) {
    [[maybe_unused]] const ssize_t written =
        ::write(STDERR_FILENO, crashMessage, crashMessageLength);
    ::_exit(exitCode(ExitStatus::Failed));
}

} // namespace

LibraryCrashGuard::LibraryCrashGuard(const std::string& path) {
    const std::string message = std::string(kFormatterName) + ": " + path +
                                ": the formatting library crashed on it, most likely as it is "
                                "nested too deeply; left unchanged\n";
    crashMessageLength = std::min(message.size(), sizeof crashMessage);
    std::memcpy(crashMessage, message.data(), crashMessageLength);
    stack_t stack{};
    stack.ss_sp = crashStack;
    stack.ss_size = sizeof crashStack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = onCrash;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
        ::sigaction(kCrashSignals[i], &action, &previousActions[i]);
    }
}

LibraryCrashGuard::~LibraryCrashGuard() {
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
        ::sigaction(kCrashSignals[i], &previousActions[i], nullptr);
    }
}

} // namespace tarvelin::formatter
