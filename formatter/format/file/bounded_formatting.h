#pragma once

#include "core/failure.h"
#include "core/folder.h"
#include "formatter/format/file/formatting_surroundings.h"
#include "formatter/format/format_request.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvelin::formatter {

// Refuses, before a byte of it is read, a text of `size` bytes larger than the largest source
// or than the memory budget of formatting it allows; `path` names it in the failure.
Status checkFormattable(std::uint64_t size, const std::string& path,
                        const FormattingSurroundings& surroundings);

// A text to format as the file `path` of the open folder `folder` would be formatted: the
// folder gives the headers its macros come from.
struct TextInFolder {
    std::string_view original;
    const Folder& folder;
    const std::string& path;
};

// The text in the house style of `style`, within the bounds of its size: refused when it is
// too large, is not narrow text, or formats into a text larger than what is written. What the
// formatting noticed is told through surroundings.tellNotes. A file and the same bytes on
// standard input get the same result.
Expected<std::string> formatWithinBounds(const TextInFolder& text, const StyleChoices& style,
                                         const FormattingSurroundings& surroundings);

} // namespace tarvelin::formatter
