#pragma once

#include "formatter/cli/command_line.h"
#include "core/failure.h"

#include <string>
#include <string_view>

namespace tarvelin::formatter {

// The bytes `code` of the file `path` laid out in the house style with `choices`. Formatting
// is repeated until it changes nothing more, so that the result is stable under a second
// run. A syntax error that keeps the library from formatting all of the file is a failure.
Expected<std::string> reformatSource(std::string_view code, const StyleChoices& choices,
                                     const std::string& path);

} // namespace tarvelin::formatter
