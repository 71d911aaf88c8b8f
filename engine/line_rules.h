#pragma once

#include <string_view>
#include <vector>

namespace tarvelin {

// The lines of a text that survive blank-line removal, as views into the text.
//
// A line ends at CR LF or at a lone CR; a lone LF is an ordinary character; the last line
// needs no terminator. Lines of length 0 are dropped, except one that directly follows a
// line ending in a backslash: dropping it would join the next line to a continued macro
// definition or comment. Every kept line is written back followed by CR LF.
struct KeptLines {
    std::vector<std::string_view> lines;
    // Whether writing the kept lines back gives other bytes than the text had.
    bool changed = false;
};

// Splits `text` into its kept lines; the vector is sized once, before it is filled, for at
// most one line per carriage return and one more.
KeptLines keepNonEmptyLines(std::string_view text);

// The line terminator written after every kept line.
inline constexpr std::string_view kLineEnd = "\r\n";

} // namespace tarvelin
