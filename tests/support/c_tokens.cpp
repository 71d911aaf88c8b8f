#include "tests/support/c_tokens.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace tarvelin::testing {
namespace {

// Whether `c` is white space between tokens.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// `text` with every backslash-newline joined, as the first phase of translation does; like
// the compilers, blanks between the backslash and the line end are allowed.
std::string spliced(std::string_view text) {
    std::string joined;
    joined.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            std::size_t end = i + 1;
            while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) {
                ++end;
            }
            if (end < text.size() && text[end] == '\r' && end + 1 < text.size() &&
                text[end + 1] == '\n') {
                ++end;
            }
            if (end < text.size() && text[end] == '\n') {
                i = end;
                continue;
            }
        }
        joined += text[i];
    }
    return joined;
}

// Adds the words of comment text `body` to `words`; a word of stars alone is decoration that
// re-wrapping may add or drop.
void addCommentWords(std::string_view body, std::vector<std::string>& words) {
    std::size_t i = 0;
    while (i < body.size()) {
        while (i < body.size() && isBlank(body[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < body.size() && !isBlank(body[i])) {
            ++i;
        }
        const std::string_view word = body.substr(start, i - start);
        if (!word.empty() && word.find_first_not_of('*') != std::string_view::npos) {
            words.emplace_back(word);
        }
    }
}

// Whether byte `c` may be part of an identifier; bytes of other encodings count as letters.
bool isIdentifierByte(char c, bool first) {
    const auto byte = static_cast<unsigned char>(c);
    return std::isalpha(byte) || c == '_' || c == '$' || byte >= 0x80 ||
           (!first && std::isdigit(byte));
}

// The length of the punctuator at the start of `text`, the longest that fits.
std::size_t punctuatorLength(std::string_view text) {
    static constexpr std::string_view kLong[] = {
        "%:%:", "...", "<<=", ">>=", "->*", "->", "++", "--", "<<", ">>", "<=",
        ">=",   "==",  "!=",  "&&",  "||",  "*=", "/=", "%=", "+=", "-=", "&=",
        "^=",   "|=",  "##",  "<:",  ":>",  "<%", "%>", "%:", "::", ".*"};
    for (const std::string_view punctuator : kLong) {
        if (text.starts_with(punctuator)) {
            return punctuator.size();
        }
    }
    return 1;
}

// The end of the literal that starts with quote `at` of `text`: past its closing quote, or
// at the line end of one left open.
std::size_t literalEnd(std::string_view text, std::size_t at) {
    const char quote = text[at];
    std::size_t i = at + 1;
    while (i < text.size() && text[i] != quote && text[i] != '\n') {
        i += text[i] == '\\' && i + 1 < text.size() && text[i + 1] != '\n' ? 2 : 1;
    }
    return i < text.size() && text[i] == quote ? i + 1 : i;
}

// The end of the preprocessing number that starts at `at` of `text`.
std::size_t numberEnd(std::string_view text, std::size_t at) {
    std::size_t i = at + 1;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool sign = (c == '+' || c == '-') &&
                          std::string_view("eEpP").find(text[i - 1]) != std::string_view::npos;
        if (!sign && !std::isalnum(c) && c != '_' && c != '.') {
            break;
        }
        ++i;
    }
    return i;
}

} // namespace

// Splits C source `source` into tokens and comment words.
Lexed lex(std::string_view source) {
    const std::string joined = spliced(source);
    const std::string_view text(joined);
    Lexed lexed;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (isBlank(c)) {
            ++i;
            continue;
        }
        if (text.substr(i).starts_with("//")) {
            const std::size_t end = std::min(text.find('\n', i), text.size());
            std::string_view body = text.substr(i + 2, end - i - 2);
            // "///" and "//!" comments may get a space after their slashes.
            while (!body.empty() && (body.front() == '/' || body.front() == '!')) {
                body.remove_prefix(1);
            }
            addCommentWords(body, lexed.commentWords);
            i = end;
            continue;
        }
        if (text.substr(i).starts_with("/*")) {
            const std::size_t close = text.find("*/", i + 2);
            const std::size_t end = close == std::string_view::npos ? text.size() : close;
            addCommentWords(text.substr(i + 2, end - i - 2), lexed.commentWords);
            i = close == std::string_view::npos ? text.size() : close + 2;
            continue;
        }
        const std::size_t start = i;
        if (c == '"' || c == '\'') {
            i = literalEnd(text, i);
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < text.size() &&
                    std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
            i = numberEnd(text, i);
        } else if (isIdentifierByte(c, true)) {
            while (i < text.size() && isIdentifierByte(text[i], false)) {
                ++i;
            }
        } else {
            i += punctuatorLength(text.substr(i));
        }
        lexed.tokens.emplace_back(text.substr(start, i - start));
    }
    return lexed;
}

// `tokens` without braces, which -j adds.
std::vector<std::string> withoutBraces(const std::vector<std::string>& tokens) {
    std::vector<std::string> kept;
    std::copy_if(tokens.begin(), tokens.end(), std::back_inserter(kept),
                 [](const std::string& token) { return token != "{" && token != "}"; });
    return kept;
}

// How often `token` is among `tokens`.
long countOf(const std::vector<std::string>& tokens, std::string_view token) {
    return std::count(tokens.begin(), tokens.end(), token);
}

// Empty when the sequences are equal, otherwise where they part, with a few items of each.
std::string firstDifference(const std::vector<std::string>& before,
                            const std::vector<std::string>& after) {
    const auto [left, right] =
        std::mismatch(before.begin(), before.end(), after.begin(), after.end());
    if (left == before.end() && right == after.end()) {
        return {};
    }
    const auto at = static_cast<std::size_t>(left - before.begin());
    auto around = [at](const std::vector<std::string>& items) {
        std::string text;
        for (std::size_t i = at; i < std::min(items.size(), at + 5); ++i) {
            text += "[" + items[i].substr(0, 40) + "] ";
        }
        return text;
    };
    return "item " + std::to_string(at) + " of " + std::to_string(before.size()) + "/" +
           std::to_string(after.size()) + ": before " + around(before) + "after " + around(after);
}

} // namespace tarvelin::testing
