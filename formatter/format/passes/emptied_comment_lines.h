#pragma once

#include "formatter/format/meaning/preprocessing_tokens.h"

#include <optional>
#include <string>

namespace tarvelin::formatter {

// `formatted` (a text laid out from `source` with no empty lines kept, -x) without the empty
// lines its layout made inside block comments. The library takes the blanks off the end of
// every line of a comment, so a line of only blanks, which a blank-line pass keeps because it
// is not empty, comes out empty, and the next run's pass would drop it: dropped now, a second
// run changes nothing. Only comments whose source has no empty line such a pass drops are
// changed, and in them only the lines it would drop: an empty line right after a line ending
// in a backslash stays. The comments of the two texts are paired in order; when they do not
// have as many, nothing is dropped. Only line ends inside comments go, so the tokens stay as
// they were. No text when nothing is dropped.
std::optional<std::string> withoutEmptiedCommentLines(const PpTokens& source,
                                                      const PpTokens& formatted);

} // namespace tarvelin::formatter
