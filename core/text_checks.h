#pragma once

#include <cstddef>
#include <string_view>

namespace tarvelin {

// What kind of text some bytes are, as far as a tool that works on them byte by byte cares.
enum class TextKind {
    // Text in a narrow code page: lines can be split and joined at single bytes.
    Narrow,
    // Starts with a UTF-16 or UTF-32 byte-order mark: splitting it at single bytes would
    // corrupt it.
    WideByteOrderMark,
    // Holds a NUL byte: binary data, or UTF-16/32 without a mark, not C text.
    HoldsNul,
};

// Whether `c` ends a line of C text (LF, or the CR of CR LF or of a lone CR).
inline bool isLineEnd(char c) {
    return c == '\n' || c == '\r';
}

// The length of the line end at `at` of `s`: 2 for CR LF, 1 for LF or a lone CR, 0 where no
// line end stands.
inline std::size_t lineEndLength(std::string_view s, std::size_t at) {
    if (at >= s.size() || !isLineEnd(s[at])) {
        return 0;
    }
    return s[at] == '\r' && at + 1 < s.size() && s[at + 1] == '\n' ? 2 : 1;
}

// Whether `c` is white space inside a line of C text.
inline bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// Tells which kind of text `bytes` are.
TextKind classifyText(std::string_view bytes);

// Whether the bytes start with a UTF-16 or UTF-32 byte-order mark.
bool startsWithWideByteOrderMark(std::string_view bytes);

// Which lines a blank-line pass keeps, told the lines of a text one after the other, each
// without its line end: every line but one of length 0, and that one too right after a line
// ending in a backslash, maybe followed by blanks (which the compilers accept before the line
// end, with a warning): the compiler joins such a line to the next, so dropping the empty line
// would join the line after it to a continued macro definition or comment. Inline: it is
// asked for every line of every file.
class BlankLineRule {
public:
    bool keeps(std::string_view line) {
        const bool keep = !line.empty() || previousContinues_;
        previousContinues_ = continues(line);
        return keep;
    }

private:
    static bool continues(std::string_view line) {
        std::size_t size = line.size();
        while (size > 0 && (line[size - 1] == ' ' || line[size - 1] == '\t' ||
                            line[size - 1] == '\f' || line[size - 1] == '\v')) {
            --size;
        }
        return size > 0 && line[size - 1] == '\\';
    }

    // Whether the line before continues onto the next.
    bool previousContinues_ = false;
};

} // namespace tarvelin
