#pragma once

#include "formatter/format/format_request.h"
#include "formatter/format/passes/formatting_notes.h"
#include "formatter/format/meaning/include_search.h"
#include "core/failure.h"
#include "formatter/format/parts/part_formatting.h"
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

// One source to format, and how.
struct ReformatRequest {
    // The bytes of the file `path`.
    std::string_view code;
    const StyleChoices& choices;
    const std::string& path;
    // The open folder of the file, from which the headers `code` includes by a relative path
    // are read (AT_FDCWD: from the folder part of `path`).
    int folder = AT_FDCWD;
    // Further workers that may format the parts of a text that is cut at once (see
    // formatInParts), if any may be started: the same bytes, or the same failure, as without.
    const PartWorkers* workers = nullptr;
    // Where the bounds the search for the headers reached and the lines of the source kept as
    // they were are told, if asked: the search is then made in any case (also where
    // formatting did not need it).
    FormattingNotes* notes = nullptr;
    // Every text with more code than this (layoutStableBytes; the source, or a result
    // formatted again) is formatted part by part (formatInParts), a smaller one whole. Only
    // texts too large to format whole cheaply are cut; a check may move that size.
    std::size_t wholeCode = kWholeFormattingCode;
};

// The code of `request` laid out in the house style with its choices. Formatting is repeated
// until it changes nothing more, so that the result is stable under a second run. The result
// means to the compiler what the code means: where the layout would change that, those lines
// stay as they were, and a file where that is not enough is refused with the line. A syntax
// error that keeps the library from formatting all of a file without conditional directives
// is a failure.
Expected<std::string> reformatSource(const ReformatRequest& request);

} // namespace tarvelin::formatter
