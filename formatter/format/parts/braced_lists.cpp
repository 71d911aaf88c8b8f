/*
 * One pass over a text's tokens with a stack of open brackets finds the braced initializer lists,
 * their elements and where their declarations start. A caller gets that vector from
 * findBracedLists, may have listToCut pick one list from it, and then asks about single elements
 * through the remaining functions. What a list records are token indices, so every later call
 * needs the same tokens the lists were found in. The pointer listToCut returns points into the
 * caller's vector and lasts only as long as that does.
 */
#include "formatter/format/parts/braced_lists.h"

#include "formatter/format/meaning/conditional_depth.h"

#include <utility>

namespace tarvelin::formatter {
namespace {

// The reading of a text's tokens one after the other, with the brackets open so far.
class ListFinder {
public:
    explicit ListFinder(const PpTokens& tokens) : tokens_(tokens) {}

    // Works once per finder, since the result is moved out at the end.
    std::vector<BracedList> find() {
        for (std::size_t i = 0; i < tokens_.size(); ++i) {
            // Directive tokens never reach `previous_` or the bracket stack, so in `a[] =`, `#if
            // X`, `{` the brace still counts as following `=`.
            if (tokens_[i].directive >= 0) {
                directiveToken(i);
                continue;
            }
            const std::string_view text = tokens_.text(i);
            // This must come before the bracket is handled: an element that begins with `{` or `(`
            // belongs to the list around it, and once the new frame is pushed that list is no
            // longer on top.
            noteElement(i, text);
            if (text == "{") {
                openBrace(i);
            } else if (text == "(" || text == "[") {
                open_.push_back({});
            } else if (text == "}" || text == ")" || text == "]") {
                close(i, text);
            } else if (text == "," && inList()) {
                open_.back().elementNext = true;
            } else if (text == ";" && open_.empty()) {
                boundary_ = i + 1;
            }
            previous_ = i;
        }
        return std::move(lists_);
    }

private:
    // A bracket open: the list it opens (an index into lists_), kNoIndex for another bracket.
    struct Frame {
        std::size_t list = kNoIndex;
        // Set by the list's `{` and by each comma directly in it, cleared by the first token after
        // that, so only that token is recorded.
        bool elementNext = false;
    };

    bool inList() const { return !open_.empty() && open_.back().list != kNoIndex; }

    void directiveToken(std::size_t i) {
        conditionals_.take(tokens_, i);
        if (open_.empty()) {
            boundary_ = i + 1;
        }
    }

    // Token `i` starts an element when it follows the list's `{` or a `,` in it.
    void noteElement(std::size_t i, std::string_view text) {
        // The `}` test keeps an empty list, or a comma before the closing brace, from adding an
        // element: `{ a, }` has one.
        if (inList() && open_.back().elementNext && text != "}") {
            BracedList& list = lists_[open_.back().list];
            list.elements.push_back(i);
            list.startsRun.push_back(conditionals_.depth() == list.conditionals);
            open_.back().elementNext = false;
        }
    }

    // A `{` after `=`, or first in an element of a list, opens a list; any other a block.
    void openBrace(std::size_t i) {
        const std::string_view before = previous_ == kNoIndex ? "" : tokens_.text(previous_);
        const bool nested = inList();
        // A comma or `{` counts only directly inside a list. Elsewhere, as in a block within a
        // block, the brace gets a plain frame and its commas separate no elements.
        if (before != "=" && !(nested && (before == "," || before == "{"))) {
            open_.push_back({});
            return;
        }
        BracedList list;
        list.open = i;
        list.conditionals = conditionals_.depth();
        if (nested) {
            list.parent = open_.back().list;
            list.depth = lists_[list.parent].depth + 1;
            list.declarationStart = lists_[list.parent].declarationStart;
        } else if (open_.empty()) {
            // A list inside a block or parentheses that has no list directly around it keeps
            // kNoIndex here, which later rules it out for cutting.
            list.declarationStart = boundary_;
        }
        // The frame holds the index the list is about to get, not a pointer, because `lists_` may
        // move its contents as it grows.
        open_.push_back({lists_.size(), true});
        lists_.push_back(std::move(list));
    }

    // A closer pops the innermost frame whatever its kind, and one without an opener pops nothing.
    void close(std::size_t i, std::string_view text) {
        if (!open_.empty()) {
            if (open_.back().list != kNoIndex) {
                lists_[open_.back().list].close = i;
            }
            open_.pop_back();
        }
        if (open_.empty() && text == "}") {
            boundary_ = i + 1;
        }
    }

    const PpTokens& tokens_;
    std::vector<BracedList> lists_;
    std::vector<Frame> open_;
    ConditionalDepth conditionals_;
    // Where the declaration that a list at the top level opens in starts.
    std::size_t boundary_ = 0;
    std::size_t previous_ = kNoIndex;
};

// Whether each list `list` lies in holds it alone, and the outermost of them ends its
// declaration with `;`.
bool aloneInDeclaration(const PpTokens& tokens, const std::vector<BracedList>& lists,
                        const BracedList& list) {
    const BracedList* outermost = &list;
    bool alone = true;
    while (outermost->parent != kNoIndex) {
        outermost = &lists[outermost->parent];
        alone = alone && outermost->elements.size() == 1;
    }
    // For an unclosed list this wraps around to 0, so `close` is tested before the token is looked
    // up.
    const std::size_t after = outermost->close + 1;
    return alone && outermost->close != kNoIndex && after < tokens.size() &&
           tokens.text(after) == ";" && tokens[after].directive < 0;
}

// Needs a known declaration start and at least one element; listToCut checks both first.
bool directivesInHead(const PpTokens& tokens, const BracedList& list) {
    bool directives = false;
    for (std::size_t i = list.declarationStart; i <= list.elements.front(); ++i) {
        directives = directives || tokens[i].directive >= 0;
    }
    return directives;
}

} // namespace

std::vector<BracedList> findBracedLists(const PpTokens& tokens) {
    return ListFinder(tokens).find();
}

const BracedList* listToCut(const PpTokens& tokens, const std::vector<BracedList>& lists,
                            std::size_t bytes) {
    // Lists come in opening order, so an outer list is tried before those in it. In `= { { 1, 2 }
    // };` the outer one has a single element and is passed over, and the inner one can be taken.
    // The size includes both braces, and a list of exactly `bytes` is not cut.
    for (const BracedList& list : lists) {
        if (list.close == kNoIndex || list.declarationStart == kNoIndex ||
            list.elements.size() < 2 || list.conditionals != 0 ||
            tokens[list.close].end - tokens[list.open].begin <= bytes) {
            continue;
        }
        if (aloneInDeclaration(tokens, lists, list) && !directivesInHead(tokens, list)) {
            return &list;
        }
    }
    return nullptr;
}

// The end is exclusive and stops at the comma: in `{ a, b, }`, with `{` as token 0, element 0 ends
// at 2 and element 1 at 4. The last element needs a closed list.
std::size_t elementEnd(const PpTokens& tokens, const BracedList& list, std::size_t element) {
    if (element + 1 < list.elements.size()) {
        return list.elements[element + 1] - 1;
    }
    std::size_t end = list.close;
    if (tokens.text(end - 1) == ",") {
        --end;
    }
    return end;
}

// Sums token lengths up to the first `=` outside `[]` and `()`, so blanks do not count: `[ 12 ] =
// x` gives 4. Braces do not add depth here.
std::size_t designatorBytes(const PpTokens& tokens, const BracedList& list, std::size_t e) {
    std::size_t bytes = 0;
    int depth = 0;
    for (std::size_t i = list.elements[e]; i < elementEnd(tokens, list, e); ++i) {
        const std::string_view text = tokens.text(i);
        if (depth == 0 && text == "=") {
            return bytes;
        }
        depth += text == "[" || text == "(" ? 1 : text == "]" || text == ")" ? -1 : 0;
        bytes += tokens[i].splicedLength;
    }
    return kNoIndex;
}

// The opener is tested too, because designatorBytes alone also finds an `=` in `a = b` or `{ .x =
// 1 }`.
bool designated(const PpTokens& tokens, const BracedList& list, std::size_t e) {
    const std::string_view opener = tokens.text(list.elements[e]);
    return (opener == "[" || opener == ".") && designatorBytes(tokens, list, e) != kNoIndex;
}

// With widths 3, 5 and 5 the result is element 1, as only a strictly wider one replaces the widest
// so far. An empty list gives kNoIndex.
std::size_t widestDesignator(const PpTokens& tokens, const BracedList& list) {
    std::size_t widest = kNoIndex;
    std::size_t most = 0;
    for (std::size_t e = 0; e < list.elements.size(); ++e) {
        if (!designated(tokens, list, e)) {
            return kNoIndex;
        }
        const std::size_t bytes = designatorBytes(tokens, list, e);
        if (bytes == kNoIndex) {
            return kNoIndex;
        }
        if (bytes > most) {
            most = bytes;
            widest = e;
        }
    }
    return widest;
}

bool assignsAtItsLevel(const PpTokens& tokens, const BracedList& list, std::size_t e) {
    int depth = 0;
    for (std::size_t i = list.elements[e]; i < elementEnd(tokens, list, e); ++i) {
        const std::string_view text = tokens.text(i);
        if (depth == 0 && text == "=") {
            return true;
        }
        depth += bracketStep(text);
    }
    return false;
}

int bracketStep(std::string_view text) {
    return text == "{" || text == "(" || text == "[" ? 1
           : text == "}" || text == ")" || text == "]" ? -1
                                                        : 0;
}

// `int a[] = { 1, 2 };` gives `int a [ ] = { 2`. A nested list's key starts at the outermost
// declaration; without a known start the loop adds nothing and the key is the count alone.
std::string listKeyOf(const PpTokens& tokens, const BracedList& list) {
    std::string key;
    for (std::size_t i = list.declarationStart; i <= list.open; ++i) {
        key.append(tokens.text(i)).append(1, ' ');
    }
    return key.append(std::to_string(list.elements.size()));
}

} // namespace tarvelin::formatter
