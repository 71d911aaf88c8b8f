#pragma once

#include "core/failure.h"
#include "formatter/format/passes/settling.h"

#include <clang/Format/Format.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvelin::formatter {

// Whether the library may leave lines it cannot make sense of as they are. It cannot where
// a file's braces pair up only within each preprocessor branch; in a file without
// conditional directives such a line is a syntax error, and the file is refused.
enum class UnparsedLines { Refused, LeftAsTheyAre };

// How the library formats a text: in which style, for which file (its name in failures), and
// whether it may leave lines it cannot parse as they are (else it stops at such a line).
struct LibraryRun {
    const clang::format::FormatStyle& style;
    const std::string& path;
    UnparsedLines unparsed = UnparsedLines::Refused;
};

// The bytes of a text the library lays out, and where the text stands in the file.
struct RangeInText {
    std::size_t offset = 0;
    std::size_t length = 0;
    // The file's line of a line of the text, less that line's number in the text.
    long lineShift = 0;
};

// One round of formatting of the bytes `range` of `text` in `style` (the run's, or one made
// from it for the round). The library reads all it is given as C: the inside of each inline
// assembler block is given to it as a stand-in and put back in what it gives, and the text's
// comment lines that the library would take for part of a directive are set apart (see
// directiveCommentsApart) in what it is given and in what it gives.
Expected<LibraryCall> formatRange(const clang::format::FormatStyle& style, const LibraryRun& run,
                                  std::string_view text, const RangeInText& range);

// `style` for round `round` of `code`. The first round adds the braces a text lacks; a later
// one spares the library's pass that looks for them when no body lacks them any more. (The
// library may leave one without in the first round, after an `else` that belongs to no `if`
// for one, and add it once the first round has laid the text out.)
clang::format::FormatStyle styleFor(const clang::format::FormatStyle& style, Round round,
                                    std::string_view code);

} // namespace tarvelin::formatter
