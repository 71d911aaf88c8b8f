#pragma once

#include "formatter/format/meaning/preprocessing_tokens.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::formatter {

// No token or element: a list not closed, a run that goes to the list's end.
inline constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);

// A braced initializer list found in a text, by token indices.
struct BracedList {
    std::size_t open = 0;
    std::size_t close = kNoIndex;
    // The first token of each element.
    std::vector<std::size_t> elements;
    // Whether a run may start at that element: no conditional opened inside the list is open.
    std::vector<bool> startsRun;
    // The list this one is an element of (an index into the lists), or kNoIndex.
    std::size_t parent = kNoIndex;
    // How many lists it lies in.
    std::size_t depth = 0;
    // The first token of its declaration; kNoIndex when the outermost list is not at the top
    // level.
    std::size_t declarationStart = kNoIndex;
    // Conditionals open where it opens.
    int conditionals = 0;
};

// The initializer lists of a text, in the order they open.
std::vector<BracedList> findBracedLists(const PpTokens& tokens);

// The list of `lists` to cut: the first with more than `bytes` bytes and two elements or more
// whose enclosing lists each hold this one alone (so that its head is short), in a
// declaration `... = { ... };` at the top level outside conditionals opened in the text,
// without directives before its elements.
const BracedList* listToCut(const PpTokens& tokens, const std::vector<BracedList>& lists,
                            std::size_t bytes);

// The index of the token after element `element` of `list` and its comma: the next element's
// first token, or the list's closing brace.
std::size_t elementEnd(const PpTokens& tokens, const BracedList& list, std::size_t element);

// The bytes of the tokens of element `e`'s designator (`[...] =` or `.name =`), kNoIndex when
// it has none.
std::size_t designatorBytes(const PpTokens& tokens, const BracedList& list, std::size_t e);

// Whether element `e` of `list` starts with a designator.
bool designated(const PpTokens& tokens, const BracedList& list, std::size_t e);

// The element of `list` whose designator has the most bytes, the first of them; kNoIndex
// unless every element has one.
std::size_t widestDesignator(const PpTokens& tokens, const BracedList& list);

// Whether element `e` of `list` has an `=` outside its own brackets.
bool assignsAtItsLevel(const PpTokens& tokens, const BracedList& list, std::size_t e);

// How token `text` moves the depth of brackets: one in for `{`, `(` or `[`, one out for its
// closer, none for any other token.
int bracketStep(std::string_view text);

// The key of `list` among the lists of `tokens` seen before: its declaration's tokens up to
// its `{`, one space between each, and its number of elements.
std::string listKeyOf(const PpTokens& tokens, const BracedList& list);

} // namespace tarvelin::formatter
