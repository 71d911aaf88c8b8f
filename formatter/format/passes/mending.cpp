/*
 * Checks a layout against the original's meaning and puts original lines back until the two agree.
 * Each round rebuilds the text from the same layout and a growing list of kept parts, compares it
 * with the original, and adds the lines around the difference found. The ranges in that list are
 * token indexes of the original, so they stay valid from round to round.
 */
#include "formatter/format/passes/mending.h"

#include <algorithm>
#include <optional>

namespace tarvelin::formatter {
namespace {

// The logical lines around `where`, `extra` more on either side.
TokenRange linesAround(const PpTokens& tokens, TokenRange where, std::size_t extra) {
    // A TokenRange includes its last token while lineEnd gives the one past it, hence the - 1 here
    // and below.
    TokenRange lines{tokens.lineBegin(where.first), tokens.lineEnd(where.last) - 1};
    for (std::size_t k = 0; k < extra; ++k) {
        if (lines.first > 0) {
            lines.first = tokens.lineBegin(lines.first - 1);
        }
        if (lines.last + 1 < tokens.size()) {
            lines.last = tokens.lineEnd(lines.last + 1) - 1;
        }
    }
    return lines;
}

// Whether `lines` lie inside one of the `kept` parts already.
bool alreadyKept(const std::vector<KeptPart>& kept, TokenRange lines) {
    return std::any_of(kept.begin(), kept.end(), [&](const KeptPart& part) {
        // A part kept as TokensOnly does not count: the space around its tokens may still be what
        // differs.
        return part.edges == KeptEdges::WithSpaceAround && part.tokens.first <= lines.first &&
               lines.last <= part.tokens.last;
    });
}

// The lines of `original` that `mended` kept for differences, merged where they meet, with
// the difference the first of them was kept for.
std::vector<KeptLines> keptLinesOf(const PpTokens& original,
                                   const std::vector<std::pair<TokenRange, MeaningFault>>& keptFor) {
    std::vector<KeptLines> lines;
    for (const auto& [range, fault] : keptFor) {
        lines.push_back({original.lineOf(original[range.first].begin),
                         original.lineOf(original[range.last].end - 1), fault});
    }
    std::sort(lines.begin(), lines.end(),
              [](const KeptLines& a, const KeptLines& b) { return a.first < b.first; });
    std::vector<KeptLines> merged;
    for (const KeptLines& next : lines) {
        if (!merged.empty() && next.first <= merged.back().last + 1) {
            merged.back().last = std::max(merged.back().last, next.last);
        } else {
            merged.push_back(next);
        }
    }
    return merged;
}

} // namespace

Expected<std::unique_ptr<const ReadText>> mend(MendingContext context) {
    const PpTokens& original = context.original;
    std::vector<KeptPart>& kept = context.kept;
    auto formatted = std::make_unique<const ReadText>(context.laidOut);
    const TokenAlignment paired = alignTokens(original, formatted->tokens, context.braces);
    std::size_t extra = 0;
    MeaningDifference difference;
    std::vector<std::pair<TokenRange, MeaningFault>> keptFor;
    // With mostMendings at 24, up to 25 texts are checked. At least one check must run, as the
    // failure below reads the difference it found.
    for (int mending = 0; mending <= context.mostMendings; ++mending) {
        // The layout as it is needs no second reading.
        const bool asLaidOut = kept.empty();
        std::unique_ptr<const ReadText> mended;
        if (!asLaidOut) {
            // Built from the layout, not from the previous mended text, so the pairing made once
            // above still fits.
            mended = std::make_unique<const ReadText>(
                keepOriginalText(original, formatted->tokens, paired, kept));
        }
        const PpTokens& result = asLaidOut ? formatted->tokens : mended->tokens;
        const auto found = findMeaningDifference(
            original, result, asLaidOut ? paired : alignTokens(original, result, context.braces),
            context.stringified);
        if (!found) {
            // Parts kept from the start are not told, and a refusal leaves the caller's list
            // untouched.
            if (context.told != nullptr && !keptFor.empty()) {
                *context.told = keptLinesOf(original, keptFor);
            }
            return asLaidOut ? std::move(formatted) : std::move(mended);
        }
        difference = *found;
        TokenRange lines = linesAround(original, difference.where, extra);
        // Widens by 1, 2, 4 and so on lines a side until something new is kept; stops at the whole
        // text, where it could not grow. The reach never shrinks again, so later differences start
        // with it too.
        while (alreadyKept(kept, lines) && (lines.first > 0 || lines.last + 1 < original.size())) {
            extra = extra == 0 ? 1 : extra * 2;
            lines = linesAround(original, difference.where, extra);
        }
        kept.push_back({lines, KeptEdges::WithSpaceAround});
        keptFor.emplace_back(lines, difference.fault);
    }
    const std::size_t line = original.lineOf(original[difference.where.first].begin);
    return Failure{context.path, Reason::MeaningWouldChange, 0, std::to_string(line)};
}

} // namespace tarvelin::formatter
