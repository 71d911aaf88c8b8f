#pragma once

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
    // Conditional directive lines (#if, #elif, #else, each with its line end) that reopen,
    // outermost first, the conditionals the part starts inside; empty at the top level.
    std::string reopened;
    // How many conditionals are open where the part ends, to be closed after it.
    std::size_t openAtEnd = 0;
    // Line ends in the white space that follows the part, before the next part begins.
    std::size_t newlinesAfter = 0;
};

// Cuts `code` into parts of about `partBytes` bytes each. A part ends only at the top level
// (an extern "C" block counts as the top level), where every branch of the conditionals
// around leaves the braces balanced, and either with a line that is just the closing brace of
// a function body, or with a line ending in a declaration's semicolon when the next line
// starts with a comment (which ends every run of aligned lines). The white space after the
// part lies between two parts. A source without such a place, or smaller than `partBytes`,
// is one part.
std::vector<TopLevelPart> cutTopLevelParts(std::string_view code, std::size_t partBytes);

} // namespace tarvelin::formatter
