#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// What of a name may reach a terminal, a window or a record as it is, and how the rest is
// written: one rule for every place that shows a name, so that what is shown names that one
// name and no other.
namespace tarvelin {

// The length of the character that starts at `at` in `text` when it may be shown as it is:
// 1 for a printable ASCII byte (a space included), 2 to 4 for a whole, shortest UTF-8
// sequence of a character that is neither a control (C0, DEL, C1) nor one that reorders,
// hides or breaks text (the bidirectional controls U+061C, U+200E/F, U+202A to U+202E and
// U+2066 to U+2069, the zero-width and invisible characters, the line and paragraph
// separators, the byte-order mark, the tag characters); 0 for a byte to be escaped: such a
// character's first byte, or a byte that starts no valid UTF-8 sequence.
std::size_t printableAt(std::string_view text, std::size_t at);

// `bytes` fit for one line of a message or a record: every byte printableAt refuses as
// \xHH, and a backslash as \\, so that a name can never start a line of its own, steer a
// terminal or read as another name.
std::string oneLine(std::string_view bytes);

// Appends to `out` the character at `at` in `bytes` as oneLine() writes it, and moves `at`
// past it.
void appendOneLine(std::string& out, std::string_view bytes, std::size_t& at);

// The bytes that oneLine() made `text` of; nothing when `text` holds a backslash that starts
// neither \\ nor \xHH. Bytes oneLine() would have escaped are taken as they are.
std::optional<std::string> fromOneLine(std::string_view text);

} // namespace tarvelin
