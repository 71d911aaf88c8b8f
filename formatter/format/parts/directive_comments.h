#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::formatter {

// Changes to a text's bytes: each range [begin, end) becomes `with`; in order, apart.
class TextEdits {
public:
    struct Edit {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::string with;
    };

    void add(Edit edit) { edits_.push_back(std::move(edit)); }
    bool empty() const { return edits_.empty(); }

    // `text` with the edits made.
    std::string applied(std::string_view text) const;
    // Where offset `offset` of the text, outside every edited range, lies once edited.
    std::size_t offsetOf(std::size_t offset) const;

private:
    std::vector<Edit> edits_;
};

// Comment lines of `text` that the formatting library would take for part of a directive:
// after a directive line that ends in a `//` comment, the lines of only a `//` comment that
// stand in that comment's column. The library aligns such a line with the trailing comment
// itself, and when given it so aligned it splits the directive over two lines with a
// backslash (`#define A \` and `1 // a` below it). Each such line is given the indentation
// of the first line after it that is not one of them, as a comment line of its own has.
TextEdits directiveCommentsApart(std::string_view text);

} // namespace tarvelin::formatter
