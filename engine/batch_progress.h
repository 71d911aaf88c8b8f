#pragma once

#include <cstdint>

namespace tarvelin {

// Which phase of a batch is under way.
enum class BatchPhase {
    Idle,       // no batch, and no formatter of the last batch still running
    Tidying,    // pass 1: empty lines removed file by file
    Formatting, // pass 2 and after: formatters started, until the last one has ended
};

// Where a batch stands, for the window to show.
struct BatchProgress {
    BatchPhase phase = BatchPhase::Idle;
    std::int64_t done = 0;    // Tidying: files begun; Formatting: formatters that have ended
    std::int64_t total = 0;   // files of the phase
    std::int64_t started = 0; // Formatting: formatters started so far (failed starts included)

    bool operator==(const BatchProgress&) const = default;
};

} // namespace tarvelin
