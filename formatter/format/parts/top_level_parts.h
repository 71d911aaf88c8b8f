#pragma once

#include "formatter/format/meaning/preprocessing_tokens.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::formatter {

// One part of a C source that the formatting library lays out the same alone as within the
// whole file: the bytes [begin, end) of the source.
struct TopLevelPart {
    std::size_t begin = 0;
    std::size_t end = 0;
    // Conditional directive lines (#if, #elif, #else; each its tokens one space apart, then
    // "\n") that reopen, outermost first, the conditionals the part starts inside, after any
    // #endif before the part that closed nothing; empty at the top level.
    std::string reopened;
    // How many conditionals are open where the part ends, to be closed after it.
    std::size_t openAtEnd = 0;
    // Line ends in the white space that follows the part, before the next part begins.
    std::size_t newlinesAfter = 0;
};

// The most choices of branches of conditionals tried to show that the brace depth at a place
// is 0 in every pass of the library; a place that needs more is no place to cut.
inline constexpr std::size_t kMostBranchChoices = 4096;

// How many bytes of `code` formatting keeps as they are: those of its tokens outside comments,
// braces left out (-j adds them). Formatting changes white space, splices and the lines of
// comments. Sizes that decide where and whether a text is cut are counted in these, so that
// a formatted text is cut as its source was.
std::size_t layoutStableBytes(std::string_view code);
// The same, for a source read into `tokens` already.
std::size_t layoutStableBytes(const PpTokens& tokens);

// How much code (layoutStableBytes) a part holds at least before it may end after a long
// braced initializer: such places are taken only in texts without the others for long, as
// generated tables are.
inline constexpr std::size_t kDeclarationCutDistance = 64 << 10;

// Cuts `code` into parts of about `partBytes` bytes each, counted as layoutStableBytes. A
// part ends only at the top level (an extern "C" block counts as the top level), where every
// branch of the conditionals around leaves the braces balanced, and either with a line that
// ends with the closing brace of a function body, or with a line ending in a declaration's
// semicolon when the next line starts with a comment (which ends every run of aligned lines),
// or, kDeclarationCutDistance after the part began, with a line ending in `};` after a braced
// initializer too long for one line.
// Formatting moves neither, so that a formatted text has the places its source had.
// The white space after the part lies between two parts. A source without such a place, or
// smaller than `partBytes`, is one part.
std::vector<TopLevelPart> cutTopLevelParts(std::string_view code, std::size_t partBytes);
// The same, for a source read into `tokens` already.
std::vector<TopLevelPart> cutTopLevelParts(const PpTokens& tokens, std::size_t partBytes);

} // namespace tarvelin::formatter
