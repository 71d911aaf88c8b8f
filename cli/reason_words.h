#pragma once

#include "cli/texts.h"
#include "core/failure.h"
#include "core/reason_table.h"

#include <string>

namespace tarvelin::cli {

// The command line's English words for every reason a failure can carry; the system's own
// words for an error number.
const ReasonTable& englishReasons();

// Why `failure` happened, in `language`: English from the command line's table, Chinese in
// the window's words.
std::string reasonWords(Language language, const Failure& failure);

} // namespace tarvelin::cli
