#pragma once

#include "core/printable_text.h"
#include "core/reason_table.h"

#include <string>
#include <string_view>

// The words of every reason a failure can carry, one table per language: the English one
// for code.exe's standard error and the command line, the Chinese one for the window and the
// command line.
namespace tarvelin {

// The English words, with the system's own words for error numbers.
const ReasonTable& englishReasons();

// The Chinese words, with words for the error numbers a user meets most.
const ReasonTable& chineseReasons();

} // namespace tarvelin
