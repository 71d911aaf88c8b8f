#pragma once

#include "core/failure.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarvelin::formatter {

// Which round of the library a text is given to: the first, or one that checks that the text
// stays as it is.
enum class Round { First, Again };

// What one call of the library made of a text.
struct LibraryCall {
    // The text it gave back.
    std::string text;
    // The line (1-based, in the file) at which it stopped, unable to parse it, when the text
    // may not have such lines: nothing else of the call counts then.
    std::optional<std::size_t> stoppedAtLine;
};

// One round of the library over `text`.
using LibraryRound = std::function<Expected<LibraryCall>(std::string_view text, Round round)>;

// Rounds at most; one is nearly always enough, and the next one shows it; a macro whose
// comment runs over spliced lines can take four.
inline constexpr int kMostRounds = 5;

// What the rounds over a text came to.
struct Settled {
    // The last round's text.
    std::string text;
    // Whether a round gave its text back unchanged. When none did within kMostRounds, the text
    // is one the library never settles: `roundBefore` holds the round before the last.
    bool settled = false;
    std::string roundBefore;
    // As in LibraryCall: the line of the round that stopped, and then nothing else counts.
    std::optional<std::size_t> stoppedAtLine;
};

// Whether a checking round is known to give `text` back as it is: one did before, with the same
// text in the same style and surroundings, and the library is deterministic.
using KnownToStay = std::function<bool(std::string_view text)>;

// `text` given to `round` again and again until a round changes nothing more, kMostRounds
// times at most. A text `knownToStay` holds is settled without its checking round: the round
// would give it back, as one did before.
Expected<Settled> settle(std::string_view text, const LibraryRound& round,
                         const KnownToStay& knownToStay = {});

} // namespace tarvelin::formatter
