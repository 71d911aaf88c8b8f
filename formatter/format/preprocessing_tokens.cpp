#include "formatter/format/preprocessing_tokens.h"

#include <algorithm>
#include <array>

namespace tarvelin::formatter {
namespace {

bool isLineEnd(char c) {
    return c == '\n' || c == '\r';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A set of bytes, looked up at once.
using ByteSet = std::array<bool, 256>;

// The bytes of `bytes` as a set.
constexpr ByteSet byteSet(std::string_view bytes) {
    ByteSet set{};
    for (const char c : bytes) {
        set[static_cast<unsigned char>(c)] = true;
    }
    return set;
}

// Bytes of an identifier: letters, digits, '_', '$', and every byte of a multi-byte
// character (the compiler reads UTF-8 names; other encodings stay together this way too).
constexpr ByteSet kIdentifierBytes = [] {
    ByteSet set = byteSet("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$");
    for (std::size_t u = 0x80; u < set.size(); ++u) {
        set[u] = true;
    }
    return set;
}();

bool isIdentifierByte(char c) {
    return kIdentifierBytes[static_cast<unsigned char>(c)];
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

// Whether `s` holds `what` at `at`.
bool holdsAt(std::string_view s, std::size_t at, std::string_view what) {
    return s.substr(at, what.size()) == what;
}

// A token's kind and where it ends.
struct Lexeme {
    TokenKind kind = TokenKind::Other;
    std::size_t end = 0;
};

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

// The token that starts at `at` (not a directive's `#`); `headerName`: whether a '<' there
// opens a header name.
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

// The end of the white space or comment at `at` of `s`, or `at` when none starts there;
// `openComment` is set when a comment there is never closed.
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

} // namespace

PpTokens::PpTokens(std::string_view source, TokensKept kept) : source_(source), kept_(kept) {
    lineStarts_.push_back(0);
    spliced_.reserve(source.size());
    splices_.emplace_back(0, 0);
    for (std::size_t i = 0; i < source.size();) {
        // The bytes up to the next backslash or line end are taken as they are, at once.
        std::size_t plain = i;
        while (plain < source.size() && source[plain] != '\\' && !isLineEnd(source[plain])) {
            ++plain;
        }
        if (plain > i) {
            spliced_.append(source.substr(i, plain - i));
            i = plain;
            continue;
        }
        const char c = source[i];
        if (c == '\\') {
            std::size_t next = i + 1;
            while (next < source.size() && isBlank(source[next])) {
                ++next;
            }
            if (next < source.size() && isLineEnd(source[next])) {
                next += source[next] == '\r' && next + 1 < source.size() &&
                                source[next + 1] == '\n'
                            ? 2
                            : 1;
                lineStarts_.push_back(static_cast<std::uint32_t>(next));
                splices_.emplace_back(static_cast<std::uint32_t>(spliced_.size()),
                                      static_cast<std::uint32_t>(next));
                i = next;
                continue;
            }
        }
        if (c == '\n' || (c == '\r' && (i + 1 >= source.size() || source[i + 1] != '\n'))) {
            lineStarts_.push_back(static_cast<std::uint32_t>(i + 1));
        }
        spliced_.push_back(c);
        ++i;
    }
    lex();
}

std::size_t PpTokens::lineOf(std::size_t offset) const {
    return static_cast<std::size_t>(
        std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset) - lineStarts_.begin());
}

std::string_view PpTokens::directiveName(std::size_t index) const {
    const std::int32_t directive = tokens_[index].directive;
    if (directive < 0) {
        return {};
    }
    const std::size_t name = directiveStarts_[static_cast<std::size_t>(directive)] + 1;
    if (name >= tokens_.size() || tokens_[name].directive != directive) {
        return {};
    }
    return text(name);
}

std::size_t PpTokens::lineBegin(std::size_t index) const {
    while (index > 0 && !tokens_[index].lineStart) {
        --index;
    }
    return index;
}

std::size_t PpTokens::lineEnd(std::size_t index) const {
    ++index;
    while (index < tokens_.size() && !tokens_[index].lineStart) {
        ++index;
    }
    return index;
}

bool PpTokens::headerNameFollows(std::size_t inDirective) const {
    if (inDirective == 2) {
        const std::string_view name = text(tokens_.back());
        if (name == "include" || name == "include_next" || name == "import") {
            return true;
        }
    }
    if (tokens_.size() >= 2 && text(tokens_.back()) == "(") {
        const std::string_view called = text(tokens_[tokens_.size() - 2]);
        return called == "__has_include" || called == "__has_include_next";
    }
    return false;
}

std::size_t PpTokens::lineToRead(std::size_t at) const {
    const std::string_view s = spliced_;
    const std::size_t n = s.size();
    while (at < n) {
        std::size_t end = at;
        while (end < n && !isLineEnd(s[end])) {
            ++end;
        }
        const std::string_view line = s.substr(at, end - at);
        if (line.find('"') != std::string_view::npos ||
            line.find("/*") != std::string_view::npos) {
            return at;
        }
        std::size_t first = 0;
        while (first < line.size() && isBlank(line[first])) {
            ++first;
        }
        if (holdsAt(line, first, "#") || holdsAt(line, first, "%:")) {
            return at;
        }
        if (end == n) {
            return n;
        }
        at = end + (s[end] == '\r' && end + 1 < n && s[end + 1] == '\n' ? 2 : 1);
    }
    return n;
}

void PpTokens::lex() {
    const std::string_view s = spliced_;
    const std::size_t n = s.size();
    const bool all = kept_ == TokensKept::All;
    // C has a token every five or six bytes; fewer reallocations of a big file's tokens.
    tokens_.reserve(all ? n / 8 : n / 64);
    bool space = false;
    bool lineStart = true;
    std::int32_t directive = -1;
    // The position of the token in its directive: 0 for '#', 1 for the name, and so on.
    std::size_t inDirective = 0;
    // How many tokens after a directive's are still kept when not all are.
    int keptAfter = 0;
    std::size_t i = all ? 0 : lineToRead(0);
    // Lines passed over at the start end in a line end, as white space.
    space = i > 0;
    // The offset in the source of an offset in the spliced text, for offsets that never go
    // back (as the tokens come): the splice before it is found by moving on from the last.
    std::size_t splice = 0;
    const auto sourceAt = [&](std::uint32_t at) {
        while (splice + 1 < splices_.size() && splices_[splice + 1].first <= at) {
            ++splice;
        }
        return splices_[splice].second + (at - splices_[splice].first);
    };
    while (i < n) {
        const char c = s[i];
        if (isLineEnd(c)) {
            i += c == '\r' && i + 1 < n && s[i + 1] == '\n' ? 2 : 1;
            lineStart = true;
            space = true;
            directive = -1;
            if (!all && keptAfter == 0) {
                i = lineToRead(i);
            }
            continue;
        }
        if (const std::size_t skipped = spaceEnd(s, i, openComment_); skipped != i) {
            if (all && c == '/' && s[i + 1] == '*') {
                blockComments_.push_back(
                    {static_cast<std::uint32_t>(sourceAt(static_cast<std::uint32_t>(i))),
                     static_cast<std::uint32_t>(
                         sourceAt(static_cast<std::uint32_t>(skipped - 1)) + 1)});
            }
            i = skipped;
            space = true;
            continue;
        }
        PpToken token;
        token.splicedBegin = static_cast<std::uint32_t>(i);
        token.spaceBefore = space;
        token.lineStart = lineStart;
        Lexeme lexeme;
        if (lineStart && (c == '#' || holdsAt(s, i, "%:")) && !holdsAt(s, i, "%:%:") &&
            !holdsAt(s, i, "##")) {
            token.startsDirective = true;
            directive = static_cast<std::int32_t>(directiveStarts_.size());
            directiveStarts_.push_back(static_cast<std::uint32_t>(tokens_.size()));
            inDirective = 0;
            lexeme = {TokenKind::Punctuator, c == '#' ? i + 1 : i + 2};
        } else {
            lexeme = lexemeAt(s, i, directive >= 0 && headerNameFollows(inDirective));
        }
        if (!all) {
            if (directive >= 0) {
                keptAfter = 2;
            } else if (keptAfter > 0) {
                --keptAfter;
            } else {
                space = false;
                lineStart = false;
                i = lexeme.end;
                continue;
            }
        }
        token.directive = directive;
        token.kind = lexeme.kind;
        token.splicedLength = static_cast<std::uint32_t>(lexeme.end - i);
        token.begin = sourceAt(token.splicedBegin);
        token.end = sourceAt(static_cast<std::uint32_t>(lexeme.end - 1)) + 1;
        tokens_.push_back(token);
        ++inDirective;
        space = false;
        lineStart = false;
        i = lexeme.end;
    }
}

} // namespace tarvelin::formatter
