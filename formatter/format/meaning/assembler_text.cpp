#include "formatter/format/meaning/assembler_text.h"

#include "core/text_checks.h"
#include "formatter/format/meaning/lexemes.h"

namespace tarvelin::formatter {

bool wordAt(std::string_view s, std::size_t at, std::string_view word, bool anyCase) {
    if (at + word.size() > s.size() || (at > 0 && isIdentifierByte(s[at - 1])) ||
        (at + word.size() < s.size() && isIdentifierByte(s[at + word.size()]))) {
        return false;
    }
    for (std::size_t k = 0; k < word.size(); ++k) {
        const char c = s[at + k];
        // Only the text's letter is lowered, so with `anyCase` the caller must give `word` in
        // lower case: "EndAsm" matches "endasm", but nothing matches "ENDASM".
        const char lower = anyCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != word[k]) {
            return false;
        }
    }
    return true;
}

std::size_t nextNonSpace(std::string_view s, std::size_t at, bool inLine) {
    while (at < s.size() && (isBlank(s[at]) || (!inLine && isLineEnd(s[at])))) {
        ++at;
    }
    return at;
}

std::size_t lineStartIfFirst(std::string_view s, std::size_t at) {
    std::size_t start = at;
    while (start > 0 && isBlank(s[start - 1])) {
        --start;
    }
    return start == 0 || isLineEnd(s[start - 1]) ? start : at;
}

std::size_t lineEndFrom(std::string_view s, std::size_t at) {
    while (at < s.size() && !isLineEnd(s[at])) {
        ++at;
    }
    return at;
}

std::size_t nextLineStart(std::string_view s, std::size_t at) {
    at = lineEndFrom(s, at);
    return at + lineEndLength(s, at);
}

std::size_t endWordAfter(std::string_view s, std::size_t from, std::size_t limit) {
    for (std::size_t at = s.find("_endasm", from); at != std::string_view::npos && at < limit;
         at = s.find("_endasm", at + 1)) {
        // The search also hits the tail of "__endasm": in "x __endasm" it finds 3, and the word
        // starts at 2.
        const std::size_t start = at > 0 && s[at - 1] == '_' ? at - 1 : at;
        if (wordAt(s, start, start == at ? "_endasm" : "__endasm", false)) {
            return start;
        }
    }
    return std::string_view::npos;
}

std::size_t closingBrace(std::string_view s, std::size_t open, std::size_t limit) {
    int depth = 0;
    for (std::size_t at = open; at < limit; ++at) {
        depth += s[at] == '{' ? 1 : s[at] == '}' ? -1 : 0;
        // `open` must lie on a `{`; on a byte that is no brace the depth is 0 at once and `open`
        // itself comes back.
        if (depth == 0) {
            return at;
        }
    }
    return std::string_view::npos;
}

std::size_t functionBodyOpen(std::string_view s, std::size_t from) {
    const std::size_t open = s.find_first_of("{;", from);
    if (open == std::string_view::npos || s[open] != '{') {
        return std::string_view::npos;
    }
    std::size_t last = open;
    while (last > from && (isBlank(s[last - 1]) || isLineEnd(s[last - 1]))) {
        --last;
    }
    // A `{` right after `__asm` has no `)` before it, so it opens a plain block and gives npos.
    return last > from && s[last - 1] == ')' ? open : std::string_view::npos;
}

std::size_t pragmaEndAfter(std::string_view s, std::size_t from) {
    for (std::size_t line = from; line < s.size(); line = nextLineStart(s, line)) {
        std::size_t at = nextNonSpace(s, line, true);
        if (at < s.size() && s[at] == '#') {
            // Blanks may follow the `#`, but a line end may not, so the words are matched on one
            // line.
            at = nextNonSpace(s, at + 1, true);
            if (wordAt(s, at, "pragma", false)) {
                at = nextNonSpace(s, at + 6, true);
                if (wordAt(s, at, "endasm", true)) {
                    return line;
                }
            }
        }
    }
    return std::string_view::npos;
}

bool qualifiesLiteralForm(std::string_view s, std::size_t from) {
    bool qualified = false;
    // Each pass takes one qualifier, in any order: `volatile goto (` takes two passes, and a third
    // finds none and ends the loop.
    for (bool more = true; more;) {
        more = false;
        for (const std::string_view word :
             {"volatile", "__volatile__", "__volatile", "goto", "inline", "__inline__"}) {
            if (wordAt(s, from, word, false)) {
                from = nextNonSpace(s, from + word.size(), false);
                qualified = more = true;
                break;
            }
        }
    }
    return qualified && from < s.size() && s[from] == '(';
}

} // namespace tarvelin::formatter
