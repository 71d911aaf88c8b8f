/*
 * Feeds a text through the library until a round returns its input unchanged, passing failures and
 * unparsable lines straight back to the caller.
 */
#include "formatter/format/passes/settling.h"

namespace tarvelin::formatter {

Expected<Settled> settle(std::string_view text, const LibraryRound& round,
                         const KnownToStay& knownToStay) {
    auto first = round(text, Round::First);
    if (!first) {
        return first.failure();
    }
    Settled current{std::move(first.value().text), false, {}, first.value().stoppedAtLine};
    if (current.stoppedAtLine || current.text == text) {
        current.settled = !current.stoppedAtLine;
        return current;
    }
    // `done` already counts the first round, so with kMostRounds at 5 at most four checking rounds
    // follow.
    for (int done = 1; done < kMostRounds; ++done) {
        if (knownToStay && knownToStay(current.text)) {
            current.settled = true;
            return current;
        }
        auto next = round(current.text, Round::Again);
        if (!next) {
            return next.failure();
        }
        if (next.value().stoppedAtLine) {
            return Settled{std::move(next.value().text), false, {}, next.value().stoppedAtLine};
        }
        if (next.value().text == current.text) {
            current.settled = true;
            return current;
        }
        // Keeps the last two texts: if rounds alternate between A and B, one ends in `text`, the
        // other in `roundBefore`, with `settled` still false.
        current.roundBefore = std::exchange(current.text, std::move(next.value().text));
    }
    return current;
}

} // namespace tarvelin::formatter
