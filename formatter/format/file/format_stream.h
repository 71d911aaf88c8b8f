#pragma once

#include "core/failure.h"
#include "formatter/format/file/formatting_surroundings.h"
#include "formatter/format/format_request.h"

namespace tarvelin::formatter {

// The descriptors a text comes in on and goes out on: standard input and output, for an
// editor that formats its buffer.
struct StreamEnds {
    int in = 0;
    int out = 1;
};

// Formats the text read from `ends.in` as the file `request.path` would be formatted in place
// (its folder gives the headers; the file itself need not exist, and is never read or written)
// and writes the result to `ends.out`: the formatted text, or, when the text cannot be
// formatted, the text as it came, so that what goes out is always what the file would hold.
// Under Writing::CheckOnly nothing goes out. On success, tells whether formatting changed it.
Expected<FormatOutcome> formatStream(const FormatRequest& request, const StreamEnds& ends,
                                     const FormattingSurroundings& surroundings);

} // namespace tarvelin::formatter
