#pragma once

#include "core/failure.h"
#include "formatter/format/parts/work_outcome.h"
#include "formatter/format/passes/settling.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvelin::formatter {

// A turn of the machine's formatters, held for one further worker of a file while it formats;
// free again when it goes.
class HelperTurn {
public:
    virtual ~HelperTurn() = default;
};

// Takes up to `most` turns that are free right now, never waiting for one.
using TakeFreeTurns = std::function<std::vector<std::unique_ptr<HelperTurn>>(int most)>;

// Waits for one turn, as a file's worker waits for its own; null when none can be had.
using WaitForTurn = std::function<std::unique_ptr<HelperTurn>()>;

// What lets the parts of one file be formatted by several workers at once: a further worker
// for each turn free when a text is cut.
struct PartWorkers {
    TakeFreeTurns takeFreeTurns;
    // Runs in a further worker before each part it takes, with the part's index; empty but in
    // tests, which end a worker there.
    std::function<void(std::size_t part)> beforeHelperPart;
    // For work beside this worker's own (see formatAlongside); empty: none is done.
    WaitForTurn waitForTurn = nullptr;
};

// What the next pass will most likely give a part, and the library's first round over it,
// laid out ahead while the part's own checking round ran.
struct LaidOutAhead {
    std::string given;
    std::string firstRound;
};

// A part as the library laid it out, and whether it was seen to stay as it is (and so may be
// remembered as such); with what was laid out ahead for the next pass, if anything was.
struct PartResult {
    LibraryCall call;
    bool stays = false;
    std::optional<LaidOutAhead> ahead = std::nullopt;
};

// Formats part `index` of a text.
using FormatOnePart = std::function<Expected<PartResult>(std::size_t index)>;

// A part as a further worker delivered it; not done when none did (its worker ended, crashed,
// ran out of memory or time, or said something it should not).
using DeliveredPart = WorkOutcome<PartResult>;

// Parts with fewer not yet known to stay than this per worker are not shared out: starting a
// worker costs about as much as formatting this many parts.
inline constexpr std::size_t kLeastPartsPerWorker = 8;

// Parts of a text to format at once, and how.
struct PartsAtOnce {
    // How many parts there are, numbered from 0.
    std::size_t count = 0;
    // How many of them are not known to stay: at most one further worker is started per
    // `leastPerWorker` of them.
    std::size_t freshParts = 0;
    const FormatOnePart& format;
    const PartWorkers& workers;
    // The most bytes a further worker may send back for one part.
    std::size_t mostBytes = 0;
    std::size_t leastPerWorker = kLeastPartsPerWorker;
    // Work this process does before it takes a part, once the further workers have begun (and
    // at once when none is started); when it gives false, the further workers are ended where
    // they are, their turns given back, and no part is delivered. For work that decides whether
    // the parts are wanted at all, and most often says they are.
    std::function<bool()> first = {};
};

// The parts of `request` formatted with its `format`: by this process and by one further
// worker, a process forked from it, for each turn its workers have free. All take the next
// part from one queue; each further worker formats under the crash guard of this one (the
// same memory budget, a time bound of its own) and sends its parts back through a pipe. The
// outcome of each part, in order: not done for a part no worker delivered, which the caller
// formats itself to give the outcome one worker would; none done when no turn was free.
std::vector<DeliveredPart> formatPartsAtOnce(const PartsAtOnce& request);

// The outcome of work done beside other work: that of this process's own, and that of the
// further worker's, if it delivered it.
struct AlongsideOutcome {
    Expected<PartResult> mine;
    DeliveredPart alongside;
};

// `mine` done by this process while a further worker, forked as it begins, waits for a turn
// of `workers` and then does `alongside`, under this worker's crash guard as in
// formatPartsAtOnce. The outcome of `mine`, and that of `alongside` when its worker had its
// turn before `mine` was done (this process then waits for it); nothing of `alongside` when
// its worker had no turn by then (it is ended: no turn is waited for past that), ended,
// crashed, or sent what it should not (none longer than `mostBytes`).
AlongsideOutcome formatAlongside(const std::function<Expected<PartResult>()>& mine,
                                 const std::function<Expected<PartResult>()>& alongside,
                                 const PartWorkers& workers, std::size_t mostBytes);

} // namespace tarvelin::formatter
