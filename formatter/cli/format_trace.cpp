/*
 * Each call looks the descriptor up in the environment again and does nothing without one;
 * otherwise it builds a line on the stack and passes it to one write, whose result is dropped.
 */
#include "formatter/cli/format_trace.h"

#include "core/environment_descriptor.h"

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace tarvelin::formatter {

void traceFormatting(TraceEvent event) {
    const std::optional<int> fd = descriptorFromEnvironment(kTraceFdVariable);
    if (!fd) {
        return;
    }
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // The longest line takes 48 characters: 6 for "start ", at most 20 for each number, a space
    // and a line end. snprintf returns the untruncated length, so a longer format needs a larger
    // buffer.
    char line[96];
    const int length =
        std::snprintf(line, sizeof line, "%s %ld %lld\n",
                      event == TraceEvent::Start ? "start" : "end", static_cast<long>(::getpid()),
                      static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    if (length > 0) {
        // One write of a short line, so that lines of several workers never mix.
        [[maybe_unused]] const ssize_t written =
            ::write(*fd, line, static_cast<std::size_t>(length));
    }
}

void traceTurns(int turns) {
    const std::optional<int> fd = descriptorFromEnvironment(kTraceFdVariable);
    if (!fd) {
        return;
    }
    char line[64];
    const int length = std::snprintf(line, sizeof line, "turns %ld %d\n",
                                     static_cast<long>(::getpid()), turns);
    if (length > 0) {
        [[maybe_unused]] const ssize_t written =
            ::write(*fd, line, static_cast<std::size_t>(length));
    }
}

} // namespace tarvelin::formatter
