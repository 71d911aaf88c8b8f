#pragma once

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

// `bytes` fit for one line of a message: each control byte (a line end, an escape, DEL, and
// the two bytes of a UTF-8 control character U+0080 to U+009F) as \xHH, so that a name can
// never start a line of its own or steer a terminal.
std::string oneLine(std::string_view bytes);

} // namespace tarvelin
