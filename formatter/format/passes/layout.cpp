/*
 * Lays out one text through the formatting library, whole or in parts, and settles what it means
 * when the library stops at a line. The first attempt treats such lines as the source's facts say;
 * a stop on a directive's line brings a second attempt that leaves them as they are. A stop that
 * remains becomes a syntax error, and otherwise the laid-out text goes back to the caller.
 */
#include "formatter/format/passes/layout.h"

#include <algorithm>

namespace tarvelin::formatter {
namespace {

// Whether a token of the line numbered `line` belongs to a directive.
bool inDirective(const PpTokens& tokens, std::size_t line) {
    return std::any_of(tokens.tokens().begin(), tokens.tokens().end(), [&](const PpToken& token) {
        return token.directive >= 0 && tokens.lineOf(token.begin) <= line &&
               line <= tokens.lineOf(token.end - 1);
    });
}

// One layout of the text of `request`, lines the library cannot parse treated as `unparsed`.
Expected<LibraryCall> layOutOnce(const LayoutRequest& request, UnparsedLines unparsed,
                                 std::optional<std::string>& roundBefore) {
    const LibraryRun run{request.style, request.facts.path(), unparsed};
    // The largest size_t as partCode is never exceeded, so a caller passing it gets the text laid
    // out whole.
    if (request.text.size() > request.partCode) {
        return formatInParts({run, request.text, request.partCode, &request.stable,
                              &request.tokens.get(), request.workers, request.nextPass});
    }
    auto settled = formatWhole(run, request.text, &request.stable);
    if (!settled) {
        return settled.failure();
    }
    // Only this path sets roundBefore; for a text laid out in parts it stays empty.
    if (!settled.value().settled && !settled.value().stoppedAtLine) {
        roundBefore = std::move(settled.value().roundBefore);
    }
    return LibraryCall{std::move(settled.value().text), settled.value().stoppedAtLine};
}

} // namespace

Expected<LaidOut> layOut(const LayoutRequest& request) {
    std::optional<std::string> roundBefore;
    auto laidOut = layOutOnce(request, request.facts.unparsed(), roundBefore);
    if (laidOut && laidOut.value().stoppedAtLine &&
        inDirective(request.tokens.get(), *laidOut.value().stoppedAtLine)) {
        // The attempt that stopped left roundBefore unset, so nothing stale reaches this one.
        laidOut = layOutOnce(request, UnparsedLines::LeftAsTheyAre, roundBefore);
    }
    if (!laidOut) {
        return laidOut.failure();
    }
    if (const auto line = laidOut.value().stoppedAtLine) {
        return Failure{request.facts.path(), Reason::SyntaxError, 0, std::to_string(*line)};
    }
    return LaidOut{std::move(laidOut.value().text), std::move(roundBefore)};
}

} // namespace tarvelin::formatter
