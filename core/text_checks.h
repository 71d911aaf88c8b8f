#pragma once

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

// Tells which kind of text `bytes` are.
TextKind classifyText(std::string_view bytes);

// Whether the bytes start with a UTF-16 or UTF-32 byte-order mark.
bool startsWithWideByteOrderMark(std::string_view bytes);

// Whether the compiler joins the line after `line` (without its line end) to it: `line` ends
// in a backslash, maybe followed by blanks (which the compilers accept before the line end,
// with a warning). An empty line after such a line ends what it continues, and stays.
bool continuesLine(std::string_view line);

} // namespace tarvelin
