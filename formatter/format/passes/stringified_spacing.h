#pragma once

#include "formatter/format/meaning/meaning_check.h"
#include "formatter/format/meaning/preprocessing_tokens.h"

#include <string>
#include <vector>

namespace tarvelin::formatter {

// A text laid out by the library, and the arguments in the text it was given that macros
// make strings of.
struct SpacingRequest {
    // The tokens of the text given to the library.
    const PpTokens& given;
    // What the library made of it.
    const std::string& laidOut;
    const std::vector<TokenRange>& stringified;
    BracesAdded braces;
};

// The laid-out text with the spacing the strings depend on put back. Of the white space in an
// argument made into a string the preprocessor keeps only whether there is some between two
// tokens (a run of blanks, line breaks and comments becomes one space): so where the layout
// put white space between two such tokens that the given text had none between, it goes, and
// where it put none between two that had some, one space comes. Line breaks, indentation and
// the width of white space stay the layout's. The trailing comments of lines whose code grew
// or shrank so are aligned again as the layout aligned them, and a backslash that continues
// such a line keeps its column where the blanks before it allow. Pairs the layout parted
// (another token between them) are left for the meaning check. The same text when nothing
// needs putting back.
std::string withStringifiedSpacing(const SpacingRequest& request);

} // namespace tarvelin::formatter
