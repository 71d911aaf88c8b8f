#pragma once

#include "formatter/format/format_request.h"

#include <clang/Format/Format.h>

namespace tarvelin::formatter {

// The formatting library's style for C sources in the house style with `choices` applied:
// C/C++ layout, 4-space indentation, 100 columns, pointers next to the name, includes
// left in their order, and the file's dominant line ending kept.
clang::format::FormatStyle houseStyle(const StyleChoices& choices);

} // namespace tarvelin::formatter
