#pragma once

#include "core/failure.h"
#include "formatter/format/passes/formatting_notes.h"
#include "formatter/format/meaning/kept_text.h"
#include "formatter/format/meaning/meaning_check.h"
#include "formatter/format/meaning/preprocessing_tokens.h"

#include <memory>
#include <string>
#include <vector>

namespace tarvelin::formatter {

// How many times a result that would change what the code means is mended, each time
// keeping more of the original as it was, before the file is refused.
inline constexpr int kMostMendings = 24;

// A layout to mend, and what it must mean.
struct MendingContext {
    // The text given to the library, and what the library made of it.
    const PpTokens& original;
    const std::string& laidOut;
    BracesAdded braces;
    // The arguments in `original` that macros make strings of: their spacing must stay.
    const std::vector<TokenRange>& stringified;
    // What must stay as written from the start (see keptAsWritten).
    std::vector<KeptPart> kept;
    // Names the file in a refusal.
    const std::string& path;
    int mostMendings = kMostMendings;
    // Where the lines kept for a difference are told, as lines of `original`; may be null.
    std::vector<KeptLines>* told = nullptr;
};

// The laid-out text with the kept parts as the original has them, and with the lines around
// each place where it would mean something else kept as they were too, a few more each time
// such a place is already kept, until it means what the original means. A text that does not
// get there within `mostMendings` is refused, the failure naming the line of the first place
// still wrong. The text comes with its tokens, as they were read to check it.
Expected<std::unique_ptr<const ReadText>> mend(MendingContext context);

} // namespace tarvelin::formatter
