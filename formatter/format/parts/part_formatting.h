#pragma once

#include "core/failure.h"
#include "formatter/format/parts/part_workers.h"
#include "formatter/format/meaning/preprocessing_tokens.h"
#include "formatter/format/passes/settling.h"
#include "formatter/format/parts/row_runs.h"

#include <clang/Format/Format.h>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tarvelin::formatter {

// Sources with up to this much code (layoutStableBytes: the bytes of tokens outside comments,
// about 60 KiB of C) are formatted in one piece; larger ones part by part.
inline constexpr std::size_t kWholeFormattingCode = 32 << 10;

// The size of the parts a larger source is cut into, in code as counted there. Smaller parts are
// faster (fewer ways to choose branches of conditionals in each), down to about this size.
inline constexpr std::size_t kPartCode = 1 << 10;

// Whether the library may leave lines it cannot make sense of as they are. It cannot where
// a file's braces pair up only within each preprocessor branch; in a file without
// conditional directives such a line is a syntax error, and the file is refused.
enum class UnparsedLines { Refused, LeftAsTheyAre };

// How the library formats a text: in which style, for which file (its name in failures), and
// whether it may leave lines it cannot parse as they are (else it stops at such a line).
struct LibraryRun {
    const clang::format::FormatStyle& style;
    const std::string& path;
    UnparsedLines unparsed = UnparsedLines::Refused;
};

class StableParts;

// `code` laid out by `run`, formatted again until it changes nothing more (see settle), all
// of it in one piece. With `stable`, a text it holds as laid out whole is taken as it is, a
// checking round on one is not made, and the settled text is added to it.
Expected<Settled> formatWhole(const LibraryRun& run, std::string_view code,
                              StableParts* stable = nullptr);

// Parts that the library was seen to lay out as they are, each with its surroundings (and
// texts laid out whole that it was seen to give back, apart from those), and what it made of
// the parts it was given, so that a later pass over the same file needs not
// format them again: formatting is deterministic, and a part found here is what a fresh run
// would make of it.
class StableParts {
public:
    // Whether `key` (see formatInParts) was seen to stay as it is.
    [[nodiscard]] bool contains(const std::string& key) const { return keys_.contains(key); }
    // Records that `key` stays as it is.
    void add(std::string key) { keys_.insert(std::move(key)); }
    // What the part given as `key` was seen to come out as, if it was.
    [[nodiscard]] const std::string* laidOutAs(const std::string& key) const {
        const auto found = laidOut_.find(key);
        return found == laidOut_.end() ? nullptr : &found->second;
    }
    // Records that the part given as `key` came out as `text`.
    void addLaidOut(std::string key, std::string text) {
        laidOut_.try_emplace(std::move(key), std::move(text));
    }
    // What the library's first round made of the part given as `key`, if one was made ahead.
    [[nodiscard]] const std::string* firstRoundOf(const std::string& key) const {
        const auto found = firstRounds_.find(key);
        return found == firstRounds_.end() ? nullptr : &found->second;
    }
    // Records that the library's first round over the part given as `key` gave `text`.
    void addFirstRound(std::string key, std::string text) {
        firstRounds_.try_emplace(std::move(key), std::move(text));
    }
    // How many first rounds laid out ahead are kept, and how many of them a pass took instead
    // of laying its text out (in this process), for tests and measurements.
    [[nodiscard]] std::size_t firstRoundsKept() const { return firstRounds_.size(); }
    [[nodiscard]] std::size_t firstRoundsTaken() const { return firstRoundsTaken_; }
    // Counts a first round taken.
    void tookFirstRound() const { ++firstRoundsTaken_; }
    // What the runs of the file's big lists showed (see layOutByRows).
    RowRunsSeen& rowRuns() { return rowRuns_; }

private:
    std::unordered_set<std::string> keys_;
    std::unordered_map<std::string, std::string> laidOut_;
    std::unordered_map<std::string, std::string> firstRounds_;
    mutable std::size_t firstRoundsTaken_ = 0;
    RowRunsSeen rowRuns_;
};

// Parts of at least this many bytes have the next pass's first round laid out ahead (see
// formatInParts): below it, a round takes less than starting a worker for it pays back. A
// part of this size that the next pass lays out again (a big function whose layout is
// mended) takes 0.1-0.2 s, all of it at the file's end, on no other core.
inline constexpr std::size_t kAheadBytes = 8 << 10;

// The text the next pass will most likely give a part that was given as `given` and laid
// out as `laidOut`: the layout, mended where it would change what the part means, as the
// pass after a mended one is given it. Nothing when it cannot be told. Only a guess for
// laying out ahead: the next pass looks for exactly the text it is given.
using NextPassText =
    std::function<std::optional<std::string>(std::string_view given, std::string_view laidOut)>;

// The same as formatWhole, but `code` is cut into top-level parts of about `partCode`
// (see cutTopLevelParts), each formatted alone, and the results joined with the line ends
// the whole would have between them. The library's memory and time grow with the file's
// size times the number of ways to choose the branches of its conditionals; a part has far
// fewer ways than the whole file, so that a big file takes memory for one part only.
// With `stable`, a part it holds is taken as it is (or as it was seen to come out), and each
// part found to stay as it is is added to it, with what each part came out as. A part the library never settles stays as written. `tokens`, when given, are
// those of `code`, read already. With `workers`, further workers format parts while this one
// does, as many as have a free turn (see formatPartsAtOnce); the result is the same bytes,
// or the same failure, as this worker alone gives. With `workers`, `stable` and `nextPass`
// too, a part of kAheadBytes or more has its checking round made beside the first round of
// the text `nextPass` says the next pass will give it, by another worker when one has a free
// turn; that round is added to `stable` for the next pass (the library is deterministic, so
// it is the round the next pass would make), and the result is the same.
Expected<LibraryCall> formatInParts(const LibraryRun& run, std::string_view code,
                                    std::size_t partCode, StableParts* stable = nullptr,
                                    const PpTokens* tokens = nullptr,
                                    const PartWorkers* workers = nullptr,
                                    const NextPassText* nextPass = nullptr);

} // namespace tarvelin::formatter
