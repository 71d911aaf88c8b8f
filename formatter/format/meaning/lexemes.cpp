#include "formatter/format/meaning/lexemes.h"

#include "core/text_checks.h"

namespace tarvelin::formatter {
namespace {


bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The punctuators of C and C++ of more than one byte, longest first.
constexpr std::array<std::string_view, 29> kLongPunctuators = {
    "%:%:", "...", "<<=", ">>=", "->*", "<=>", "->", "++", "--", "<<", ">>", "<=", ">=", "==",
    "!=",   "&&",  "||",  "*=",  "/=",  "%=",  "+=", "-=", "&=", "^=", "|=", "##", "::", ".*", "<:",
};
constexpr std::array<std::string_view, 4> kDigraphs = {":>", "<%", "%>", "%:"};

// The bytes that come second in a punctuator of more than one byte or a digraph: after any
// other byte, a punctuator is one byte long.
constexpr ByteSet kSecondBytes = [] {
    ByteSet set{};
    for (const std::string_view p : kLongPunctuators) {
        set[static_cast<unsigned char>(p[1])] = true;
    }
    for (const std::string_view p : kDigraphs) {
        set[static_cast<unsigned char>(p[1])] = true;
    }
    return set;
}();

// The bytes that are punctuators alone.
constexpr ByteSet kPunctuatorBytes = byteSet("{}[]()<>;:,.?~!+-*/%^&|=#");

// Whether `name` is a prefix a string or character literal may carry.
bool isLiteralPrefix(std::string_view name) {
    return name == "L" || name == "u" || name == "U" || name == "u8" || name == "R" ||
           name == "LR" || name == "uR" || name == "UR" || name == "u8R";
}

// The end of a literal opened by the quote at `at`: past its closing quote, or its line's
// end when it is not closed there.
std::size_t literalEnd(std::string_view s, std::size_t at) {
    const std::size_t n = s.size();
    const char quote = s[at];
    std::size_t j = at + 1;
    while (j < n && s[j] != quote && !isLineEnd(s[j])) {
        j += s[j] == '\\' && j + 1 < n && !isLineEnd(s[j + 1]) ? 2 : 1;
    }
    return j < n && s[j] == quote ? j + 1 : j;
}

// The end of a raw string whose quote is at `at`, or 0 when it is not one.
std::size_t rawStringEnd(std::string_view s, std::size_t at) {
    const std::size_t n = s.size();
    std::size_t open = at + 1;
    while (open < n && open - at <= 17 && s[open] != '(' && s[open] != ' ' && s[open] != ')' &&
           s[open] != '\\' && !isLineEnd(s[open]) && s[open] != '"') {
        ++open;
    }
    if (open >= n || s[open] != '(') {
        return 0;
    }
    const std::string closing = ")" + std::string(s.substr(at + 1, open - at - 1)) + "\"";
    const std::size_t close = s.find(closing, open + 1);
    return close == std::string_view::npos ? 0 : close + closing.size();
}

// The end of a header name `<...>` that starts at `at`, or 0 when its line has no '>'.
std::size_t headerNameEnd(std::string_view s, std::size_t at) {
    std::size_t j = at + 1;
    while (j < s.size() && s[j] != '>' && !isLineEnd(s[j])) {
        ++j;
    }
    return j < s.size() && s[j] == '>' ? j + 1 : 0;
}

// The end of the number that starts at `at`: digit separators and exponent signs included.
std::size_t numberEnd(std::string_view s, std::size_t at) {
    const std::size_t n = s.size();
    std::size_t end = at + 1;
    while (end < n) {
        const char d = s[end];
        const char before = s[end - 1];
        if ((d == '+' || d == '-') &&
            (before == 'e' || before == 'E' || before == 'p' || before == 'P')) {
            ++end;
        } else if (d == '\'' && end + 1 < n && isIdentifierByte(s[end + 1])) {
            end += 2;
        } else if (isIdentifierByte(d) || d == '.') {
            ++end;
        } else {
            break;
        }
    }
    return end;
}

// Whether a universal character name `\u` or `\U` starts at `at`.
bool startsCharacterName(std::string_view s, std::size_t at) {
    return at + 1 < s.size() && s[at] == '\\' && (s[at + 1] == 'u' || s[at + 1] == 'U');
}

// The identifier that starts at `at`, or the literal it prefixes.
Lexeme identifierOrLiteral(std::string_view s, std::size_t at) {
    const std::size_t n = s.size();
    std::size_t end = s[at] == '\\' ? at + 2 : at + 1;
    for (;;) {
        if (end < n && isIdentifierByte(s[end])) {
            ++end;
        } else if (startsCharacterName(s, end)) {
            end += 2;
        } else {
            break;
        }
    }
    const std::string_view name = s.substr(at, end - at);
    if (end < n && (s[end] == '"' || s[end] == '\'') && isLiteralPrefix(name)) {
        const std::size_t raw = name.back() == 'R' && s[end] == '"' ? rawStringEnd(s, end) : 0;
        return {TokenKind::Literal, raw != 0 ? raw : literalEnd(s, end)};
    }
    return {TokenKind::Identifier, end};
}

// The `@name@` placeholder that starts at `at`, or the lone '@'.
Lexeme placeholderOrOther(std::string_view s, std::size_t at) {
    std::size_t j = at + 1;
    while (j < s.size() && isIdentifierByte(s[j]) && static_cast<unsigned char>(s[j]) < 0x80) {
        ++j;
    }
    if (j > at + 1 && j < s.size() && s[j] == '@') {
        return {TokenKind::Placeholder, j + 1};
    }
    return {TokenKind::Other, at + 1};
}

// The punctuator that starts at `at`, longest first, or a byte that is none (Other).
Lexeme punctuator(std::string_view s, std::size_t at) {
    const bool known = kPunctuatorBytes[static_cast<unsigned char>(s[at])];
    const TokenKind kind = known ? TokenKind::Punctuator : TokenKind::Other;
    if (at + 1 >= s.size() || !kSecondBytes[static_cast<unsigned char>(s[at + 1])]) {
        return {kind, at + 1};
    }
    std::size_t length = 1;
    // Only those that begin with the byte at `at` can match; their order stays the same.
    for (std::string_view p : kLongPunctuators) {
        if (p[0] == s[at] && holdsAt(s, at, p)) {
            length = p.size();
            break;
        }
    }
    if (length == 1) {
        for (std::string_view p : kDigraphs) {
            if (p[0] == s[at] && holdsAt(s, at, p)) {
                length = p.size();
                break;
            }
        }
    }
    return {kind, at + length};
}

} // namespace

Lexeme lexemeAt(std::string_view s, std::size_t at, bool headerName) {
    const char c = s[at];
    if (c == '<' && headerName) {
        if (const std::size_t end = headerNameEnd(s, at); end != 0) {
            return {TokenKind::HeaderName, end};
        }
    }
    if (isDigit(c) || (c == '.' && at + 1 < s.size() && isDigit(s[at + 1]))) {
        return {TokenKind::Number, numberEnd(s, at)};
    }
    if (isIdentifierByte(c) || startsCharacterName(s, at)) {
        return identifierOrLiteral(s, at);
    }
    if (c == '"' || c == '\'') {
        return {TokenKind::Literal, literalEnd(s, at)};
    }
    if (c == '@') {
        return placeholderOrOther(s, at);
    }
    return punctuator(s, at);
}

std::size_t spaceEnd(std::string_view s, std::size_t at, bool& openComment) {
    if (isBlank(s[at])) {
        while (at < s.size() && isBlank(s[at])) {
            ++at;
        }
        return at;
    }
    if (s[at] != '/' || at + 1 >= s.size()) {
        return at;
    }
    if (s[at + 1] == '*') {
        const std::size_t close = s.find("*/", at + 2);
        openComment = close == std::string_view::npos;
        return openComment ? s.size() : close + 2;
    }
    if (s[at + 1] == '/') {
        std::size_t end = at;
        while (end < s.size() && !isLineEnd(s[end])) {
            ++end;
        }
        return end;
    }
    return at;
}


} // namespace tarvelin::formatter
