/*
 * Guesses a text's formatted size in one pass: each line is trimmed and priced at the depth left
 * by the lines before it, and only then do its own braces set the depth for the next.
 */
#include "engine/likely_size.h"

#include <algorithm>
#include <cstring>

namespace tarvelin {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

std::uint64_t likelyFormattedSize(std::string_view text) {
    std::uint64_t total = 0;
    std::uint64_t depth = 0;
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
        const auto* found =
            static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
        const char* const lineEnd = found != nullptr ? found + 1 : end;
        // The line's text without its line end and the blanks around it.
        const char* first = at;
        const char* last = found != nullptr ? found : end;
        while (first < last && isBlank(*first)) {
            ++first;
        }
        while (last > first && isBlank(last[-1])) {
            --last;
        }
        const auto length = static_cast<std::uint64_t>(last - first);
        if (length > 0) {
            const auto written = static_cast<std::uint64_t>(lineEnd - at);
            const std::uint64_t indent = depth * kLikelyIndentColumns;
            if (depth > 0 && indent + length > kLikelyColumns) {
                // At depth 25 the indent alone fills the 100 columns, so an 8-byte line counts as
                // 3 pieces of 26 bytes, 78 in all; the max keeps a line with long blanks from
                // counting for less than it holds.
                total += std::max(written, (length / 4 + 1) * (depth + 1));
            } else {
                total += written + depth;
            }
            std::uint64_t opened = 0;
            std::uint64_t closed = 0;
            for (const char* c = first; c < last; ++c) {
                opened += *c == '{' ? 1 : 0;
                closed += *c == '}' ? 1 : 0;
            }
            // Compared before subtracting because the values are unsigned: surplus closing braces
            // give 0, not a huge depth.
            depth =
                std::min(kLikelyDeepest, closed >= depth + opened ? 0 : depth + opened - closed);
        }
        at = lineEnd;
    }
    return total;
}

} // namespace tarvelin
