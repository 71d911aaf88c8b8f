#pragma once

#include "core/failure.h"
#include "formatter/format/format_request.h"

#include <string>

namespace tarvelin::formatter {

// What the command line asks for.
enum class Action { Format, ShowHelp, ShowVersion };

// A command line that made sense; `request` matters only for Action::Format.
struct Command {
    Action action = Action::Format;
    FormatRequest request;
};

// Reads `code.exe [OPTION]... FILE`, options and the file in any order, "--" ending the
// options. A wrong command line gives a failure whose reason is one line for the user.
Expected<Command> parseCommandLine(int argc, char* argv[]);

} // namespace tarvelin::formatter
