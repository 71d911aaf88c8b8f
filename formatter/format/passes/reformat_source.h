#pragma once

#include "formatter/format/format_request.h"
#include "formatter/format/passes/formatting_notes.h"
#include "formatter/format/meaning/include_search.h"
#include "core/failure.h"
#include "formatter/format/parts/part_workers.h"

#include <clang/Format/Format.h>

#include <cstddef>
#include <fcntl.h>
#include <string>
#include <string_view>

namespace tarvelin::formatter {

// Comments are re-wrapped in a text whose lines are up to this long. The library's time to
// wrap a comment grows with the square of its length: one of 64 KiB takes it a second, one
// of 10 MiB hours.
inline constexpr std::size_t kLongestReflowedLine = 8 << 10;

// The library's style for formatting `code` with `choices`: the house style, comments
// re-wrapped unless a line is too long for that.
clang::format::FormatStyle sourceStyle(std::string_view code, const StyleChoices& choices);

// The bytes `code` of the file `path` laid out in the house style with `choices`. Formatting
// is repeated until it changes nothing more, so that the result is stable under a second
// run. The result means to the compiler what `code` means: where the layout would change
// that, those lines stay as they were, and a file where that is not enough is refused with
// the line. A syntax error that keeps the library from formatting all of a file without
// conditional directives is a failure.
// The headers `code` includes by a relative path are read from `folder`, the open folder of
// the file (AT_FDCWD: from the folder part of `path`). With `workers`, the parts of a text
// that is cut may be formatted by further workers at once (see formatInParts): the same
// bytes, or the same failure, as without. With `notes`, the search for the headers is made
// in any case (also where formatting did not need it), and the bounds it reached and the
// lines of the source kept as they were are told there.
Expected<std::string> reformatSource(std::string_view code, const StyleChoices& choices,
                                     const std::string& path, int folder = AT_FDCWD,
                                     const PartWorkers* workers = nullptr,
                                     FormattingNotes* notes = nullptr);

// The same, but every text with more than `wholeCode` of code (layoutStableBytes; the source,
// or a result formatted again) is formatted part by part (formatInParts), a smaller one
// whole. reformatSource cuts only texts too large to format whole cheaply; this form lets a
// check move that size.
Expected<std::string> reformatSourceInParts(std::string_view code, const StyleChoices& choices,
                                            const std::string& path, std::size_t wholeCode,
                                            const PartWorkers* workers = nullptr);

} // namespace tarvelin::formatter
