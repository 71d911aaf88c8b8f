#pragma once

#include <cstdint>
#include <string_view>

namespace tarvelin {

// The columns and indentation the size of a formatted text is guessed with: those of the house
// style. Only the order files start in depends on them.
inline constexpr std::uint64_t kLikelyColumns = 100;
inline constexpr std::uint64_t kLikelyIndentColumns = 4;

// Nesting deeper than this counts as this deep: the guess orders files, and a text of
// unmatched braces should not make it overflow.
inline constexpr std::uint64_t kLikelyDeepest = 4096;

// About how many bytes `text` will have once formatted, without its empty lines: each line
// indented by one tab for each brace open before it, and a line nested so deep that it no
// longer fits in the columns broken before nearly every token (a piece of about four bytes),
// each piece indented as deep. What the formatter spends on a file grows with that, not
// with the bytes it is given: 30 KB of blocks nested a hundred deep come out near 500 KB and
// take as long as a flat file of that size. Never less than the bytes of the text's lines
// that hold more than blanks. Braces are counted wherever they are, in comments and strings
// too: a guess for the order of starts, never for what a file holds.
std::uint64_t likelyFormattedSize(std::string_view text);

} // namespace tarvelin
