#pragma once

#include "formatter/format/meaning/kept_text.h"
#include "formatter/format/meaning/meaning_check.h"
#include "formatter/format/meaning/preprocessing_tokens.h"

#include <optional>
#include <string>
#include <vector>

namespace tarvelin::formatter {

// A text laid out by the library, and what tells which of it must stay as written.
struct KeptContext {
    // The tokens of the text given to the library.
    const PpTokens& text;
    // The library's last round and, when it never settled the text, the round before.
    const std::string& lastRound;
    const std::optional<std::string>& unsettledRoundBefore;
    BracesAdded braces;
};

// What of the text must stay as written whatever the layout: each @name@ placeholder with
// the space beside it, the definitions of macros that make assembler lines (see
// assemblerMacrosOf), the tokens
// whose spacing the library's rounds never settle (a backslash and a blank before a line's
// end makes it add lines each round) with the space around them, so that the next run gives
// the same, and a comment left open at the end (the library puts braces into it).
std::vector<KeptPart> keptAsWritten(const KeptContext& context);

} // namespace tarvelin::formatter
