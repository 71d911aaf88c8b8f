#pragma once

#include <string_view>
#include <vector>

namespace tarvelin {

// The line end written after a kept line that has none of its own to keep.
inline constexpr std::string_view kLineEnd = "\r\n";

// The lines of a text that survive blank-line removal, as views into the text.
//
// A line ends at CR LF, at a lone CR or at a lone LF; the last line needs no line end.
// Lines of length 0 are dropped, except one that directly follows a line ending in a
// backslash, or in a backslash and nothing after it but spaces, tabs, form feeds or vertical
// tabs: the compiler joins such a line to the next, so dropping the empty line would join the
// line after it to a continued macro definition or comment. Each kept line is written back
// with the line end it had, a lone CR as CR LF, and a last line without a line end gets the
// text's most common line end (CR LF on a tie, or when the text has none).
struct KeptLines {
    std::vector<std::string_view> lines;
    // Whether writing the kept lines back gives other bytes than the text had.
    bool changed = false;
    // The line end written after a last line that has none.
    std::string_view lastLineEnd = kLineEnd;
};

// Splits `text` into its kept lines; the vector is sized once, before it is filled, for at
// most one line per line end and one more.
KeptLines keepNonEmptyLines(std::string_view text);

// The line end written after the kept `line`, a view into `text`: its own when it ends at
// CR LF or LF, CR LF for a lone CR, and `lastLineEnd` when it ends the text without one.
std::string_view writtenLineEnd(std::string_view text, std::string_view line,
                                std::string_view lastLineEnd);

} // namespace tarvelin
