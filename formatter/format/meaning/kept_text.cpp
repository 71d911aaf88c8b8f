/*
 * Puts stretches of the original source back into the formatted result and leaves the rest of the
 * result as it is. Each part, a range of original tokens, first becomes a pair of byte ranges, one
 * in each text, anchored at tokens the alignment pairs. The pairs are then sorted, joined where
 * they meet in the original, and spliced in from front to back.
 */
#include "formatter/format/meaning/kept_text.h"

#include <algorithm>

namespace tarvelin::formatter {
namespace {

// The bytes of the original a kept part covers, and the bytes of the result that stand for
// them.
struct KeptBytes {
    // Both ranges are half-open; the zeros stand for the start of each text when no paired token
    // comes before the part.
    std::size_t originalBegin = 0;
    std::size_t originalEnd = 0;
    std::size_t resultBegin = 0;
    std::size_t resultEnd = 0;
};

// The bytes that `part` covers in the original and in the result.
KeptBytes keptBytesOf(const PpTokens& original, const PpTokens& result,
                  const TokenAlignment& alignment, const KeptPart& part) {
    const auto& paired = alignment.counterpart;
    const auto counterpart = [&](std::size_t index) -> const PpToken& {
        return result[static_cast<std::size_t>(paired[index])];
    };
    std::size_t first = part.tokens.first;
    std::size_t last = part.tokens.last;
    bool withGaps = part.edges == KeptEdges::WithSpaceAround;
    if (!withGaps) {
        // A negative counterpart means no partner. With counterparts {0, -1, 1, 2}, a part of
        // token 1 alone grows to tokens 0 to 2, which stand for result tokens 0 and 1.
        while (first > 0 && paired[first] < 0) {
            --first;
        }
        while (last + 1 < original.size() && paired[last] < 0) {
            ++last;
        }
        if (paired[first] >= 0 && paired[last] >= 0) {
            return {original[first].begin, original[last].end, counterpart(first).begin,
                    counterpart(last).end};
        }
        // An end of the file was reached without a partner, so the stretch is bounded from outside
        // instead, as for a part kept with its space.
        withGaps = true;
    }
    // The nearest paired tokens outside the part, if any.
    std::ptrdiff_t before = static_cast<std::ptrdiff_t>(first) - 1;
    while (before >= 0 && paired[static_cast<std::size_t>(before)] < 0) {
        --before;
    }
    std::size_t after = last + 1;
    while (after < original.size() && paired[after] < 0) {
        ++after;
    }
    KeptBytes stretch;
    if (before >= 0) {
        stretch.originalBegin = original[static_cast<std::size_t>(before)].end;
        stretch.resultBegin = counterpart(static_cast<std::size_t>(before)).end;
    }
    stretch.originalEnd = original.source().size();
    stretch.resultEnd = result.source().size();
    if (after < original.size()) {
        stretch.originalEnd = original[after].begin;
        stretch.resultEnd = counterpart(after).begin;
    }
    return stretch;
}

} // namespace

std::string keepOriginalText(const PpTokens& original, const PpTokens& result,
                             const TokenAlignment& alignment, const std::vector<KeptPart>& parts) {
    std::vector<KeptBytes> stretches;
    stretches.reserve(parts.size());
    for (const KeptPart& part : parts) {
        // An inverted range or one past the last token is skipped, as it would index outside the
        // tokens.
        if (part.tokens.first <= part.tokens.last && part.tokens.last < original.size()) {
            stretches.push_back(keptBytesOf(original, result, alignment, part));
        }
    }
    std::sort(stretches.begin(), stretches.end(), [](const KeptBytes& a, const KeptBytes& b) {
        return a.originalBegin < b.originalBegin;
    });
    const std::string_view from = original.source();
    const std::string_view into = result.source();
    std::string kept;
    kept.reserve(into.size());
    std::size_t copied = 0;
    for (std::size_t k = 0; k < stretches.size();) {
        KeptBytes merged = stretches[k++];
        // Original ranges 10-20 and 15-30 become 10-30, so that bytes 15-20 are not written twice.
        while (k < stretches.size() && stretches[k].originalBegin <= merged.originalEnd) {
            merged.originalEnd = std::max(merged.originalEnd, stretches[k].originalEnd);
            merged.resultEnd = std::max(merged.resultEnd, stretches[k].resultEnd);
            merged.resultBegin = std::min(merged.resultBegin, stretches[k].resultBegin);
            ++k;
        }
        // Without this, a stretch starting before `copied` would make the unsigned length below
        // wrap around and copy the whole remainder.
        merged.resultBegin = std::max(merged.resultBegin, copied);
        kept.append(into.substr(copied, merged.resultBegin - copied));
        kept.append(from.substr(merged.originalBegin, merged.originalEnd - merged.originalBegin));
        copied = std::max(copied, merged.resultEnd);
    }
    kept.append(into.substr(copied));
    return kept;
}

} // namespace tarvelin::formatter
