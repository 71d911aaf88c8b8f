#pragma once

#include "formatter/format/meaning/preprocessing_tokens.h"

#include <cstddef>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelin::formatter {

// Where the line holding byte `at` of `text` starts, and whether only blanks come before `at`
// on it.
struct LinePlace {
    std::size_t lineBegin = 0;
    bool first = false;
};

LinePlace linePlace(std::string_view text, std::size_t at);

// The columns the library aligns over the lines of a list: the character aligned (`/` for a
// comment, `=` for an assignment) and its column.
using AlignedColumns = std::set<std::pair<char, std::size_t>>;

// The shape of the lines of a list's elements seen so far: all runs must make the same.
class LineShapes {
public:
    // Whether a full line of elements starting at `columns` fits the lines seen before.
    bool fits(const std::vector<std::size_t>& columns);

    // Whether the aligned columns of a run (see alignedColumns) are those of the runs seen
    // before.
    bool alignsAlike(const AlignedColumns& aligned);

    // How many elements each full line holds, as the first seen says; 0 before one is seen.
    std::size_t elementsPerLine() const { return seen_ ? columns_.size() : 0; }

private:
    bool seen_ = false;
    std::vector<std::size_t> columns_;
    bool alignedSeen_ = false;
    AlignedColumns aligned_;
};

// The columns that the library aligns over all the lines of one list, found in the tokens
// [from, to) of `laid` at the level of the list's elements (not inside their own brackets):
// those of each comment that follows a token on its line and, `withAssignments`, of each `=`
// after a designator.
// Runs of one list that put them elsewhere were sized otherwise than the whole list is.
AlignedColumns alignedColumns(const PpTokens& laid, std::size_t from, std::size_t to,
                              bool withAssignments);

// The lines of `laid` that hold an `=` at the level of the list's elements, from token `from`
// (the first of an element) to the list's end.
std::set<std::size_t> assignmentLines(const PpTokens& laid, std::size_t from);

} // namespace tarvelin::formatter
