#include "formatter/format/passes/layout.h"

#include "formatter/format/passes/kept_as_written.h"
#include "formatter/format/passes/mending.h"
#include "formatter/format/passes/stringified_spacing.h"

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

// What the pass after this one will most likely give a part given as `given` and laid out as
// `laidOut`: the layout mended as the whole text's is (see mend), the part read alone.
std::optional<std::string> mendedPart(const SourceFacts& facts, std::string_view given,
                                      std::string_view laidOut) {
    const PpTokens tokens(given);
    const std::vector<TokenRange> stringified = facts.stringifiedIn(tokens);
    const BracesAdded braces = facts.braces();
    const std::string laid(laidOut);
    const std::optional<std::string> settledAll;
    const std::string respaced = withStringifiedSpacing({tokens, laid, stringified, braces});
    auto kept = keptAsWritten({tokens, laid, settledAll, braces});
    auto mended = mend({tokens, respaced, braces, stringified, std::move(kept), facts.path()});
    if (!mended) {
        return std::nullopt;
    }
    return mended.value()->text;
}

// One layout of the text of `request`, lines the library cannot parse treated as `unparsed`.
Expected<LibraryCall> layOutOnce(const LayoutRequest& request, UnparsedLines unparsed,
                                 std::optional<std::string>& roundBefore) {
    const LibraryRun run{request.style, request.facts.path(), unparsed};
    if (request.text.size() > request.partCode) {
        const NextPassText nextPass = [&](std::string_view given, std::string_view laidOut) {
            return mendedPart(request.facts, given, laidOut);
        };
        return formatInParts(run, request.text, request.partCode, &request.stable,
                             &request.tokens.get(), request.workers, &nextPass);
    }
    auto settled = formatWhole(run, request.text, &request.stable);
    if (!settled) {
        return settled.failure();
    }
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
