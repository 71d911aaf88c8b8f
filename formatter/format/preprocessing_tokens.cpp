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

// Bytes of an identifier: letters, digits, '_', '$', and every byte of a multi-byte
// character (the compiler reads UTF-8 names; other encodings stay together this way too).
bool isIdentifierByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || isDigit(c) || c == '_' ||
           c == '$' || u >= 0x80;
}

// The punctuators of C and C++ of more than one byte, longest first.
constexpr std::array<std::string_view, 29> kLongPunctuators = {
    "%:%:", "...", "<<=", ">>=", "->*", "<=>", "->", "++", "--", "<<", ">>", "<=", ">=", "==",
    "!=",   "&&",  "||",  "*=",  "/=",  "%=",  "+=", "-=", "&=", "^=", "|=", "##", "::", ".*", "<:",
};
constexpr std::array<std::string_view, 4> kDigraphs = {":>", "<%", "%>", "%:"};

// Whether `name` is a prefix a string or character literal may carry.
bool isLiteralPrefix(std::string_view name) {
    return name == "L" || name == "u" || name == "U" || name == "u8" || name == "R" ||
           name == "LR" || name == "uR" || name == "UR" || name == "u8R";
}

} // namespace

PpTokens::PpTokens(std::string_view source) : source_(source) {
    lineStarts_.push_back(0);
    spliced_.reserve(source.size());
    splices_.emplace_back(0, 0);
    for (std::size_t i = 0; i < source.size();) {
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

std::uint32_t PpTokens::sourceOffset(std::uint32_t at) const {
    auto after = std::upper_bound(splices_.begin(), splices_.end(), at,
                                  [](std::uint32_t value, const auto& splice) {
                                      return value < splice.first;
                                  });
    --after;
    return after->second + (at - after->first);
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

void PpTokens::lex() {
    const std::string_view s = spliced_;
    const std::size_t n = s.size();
    // C has a token every five or six bytes; fewer reallocations of a big file's tokens.
    tokens_.reserve(n / 8);
    bool space = false;
    bool lineStart = true;
    std::int32_t directive = -1;
    // The position of the token in its directive: 0 for '#', 1 for the name, and so on.
    std::size_t inDirective = 0;
    std::size_t i = 0;
    auto startsWith = [&](std::size_t at, std::string_view what) {
        return s.substr(at, what.size()) == what;
    };
    // The end of a literal opened by the quote at `at`: past its closing quote, or its
    // line's end when it is not closed there.
    auto literalEnd = [&](std::size_t at) {
        const char quote = s[at];
        std::size_t j = at + 1;
        while (j < n && s[j] != quote && !isLineEnd(s[j])) {
            j += s[j] == '\\' && j + 1 < n && !isLineEnd(s[j + 1]) ? 2 : 1;
        }
        return j < n && s[j] == quote ? j + 1 : j;
    };
    // The end of a raw string whose quote is at `at`, or nothing when it is not one.
    auto rawStringEnd = [&](std::size_t at) -> std::size_t {
        std::size_t open = at + 1;
        while (open < n && open - at <= 17 && s[open] != '(' && s[open] != ' ' &&
               s[open] != ')' && s[open] != '\\' && !isLineEnd(s[open]) && s[open] != '"') {
            ++open;
        }
        if (open >= n || s[open] != '(') {
            return 0;
        }
        const std::string closing =
            ")" + std::string(s.substr(at + 1, open - at - 1)) + "\"";
        const std::size_t close = s.find(closing, open + 1);
        return close == std::string_view::npos ? 0 : close + closing.size();
    };
    while (i < n) {
        const char c = s[i];
        if (isLineEnd(c)) {
            i += c == '\r' && i + 1 < n && s[i + 1] == '\n' ? 2 : 1;
            lineStart = true;
            space = true;
            directive = -1;
            continue;
        }
        if (isBlank(c)) {
            space = true;
            ++i;
            continue;
        }
        if (startsWith(i, "/*")) {
            const std::size_t close = s.find("*/", i + 2);
            openComment_ = close == std::string_view::npos;
            i = openComment_ ? n : close + 2;
            space = true;
            continue;
        }
        if (startsWith(i, "//")) {
            while (i < n && !isLineEnd(s[i])) {
                ++i;
            }
            space = true;
            continue;
        }
        PpToken token;
        token.splicedBegin = static_cast<std::uint32_t>(i);
        token.spaceBefore = space;
        token.lineStart = lineStart;
        std::size_t end = i + 1;
        if (lineStart && (c == '#' || startsWith(i, "%:")) && !startsWith(i, "%:%:") &&
            !startsWith(i, "##")) {
            token.startsDirective = true;
            directive = static_cast<std::int32_t>(directiveStarts_.size());
            directiveStarts_.push_back(static_cast<std::uint32_t>(tokens_.size()));
            inDirective = 0;
        }
        token.directive = directive;
        // Whether a '<' here opens a header name.
        bool headerNamePlace = false;
        if (directive >= 0 && inDirective == 2) {
            const std::string_view name = text(tokens_.back());
            headerNamePlace =
                name == "include" || name == "include_next" || name == "import";
        }
        if (directive >= 0 && tokens_.size() >= 2 && text(tokens_.back()) == "(") {
            const std::string_view called = text(tokens_[tokens_.size() - 2]);
            headerNamePlace = headerNamePlace || called == "__has_include" ||
                              called == "__has_include_next";
        }
        if (token.startsDirective) {
            token.kind = TokenKind::Punctuator;
            end = c == '#' ? i + 1 : i + 2;
        } else if (c == '<' && headerNamePlace && [&] {
                       std::size_t j = i + 1;
                       while (j < n && s[j] != '>' && !isLineEnd(s[j])) {
                           ++j;
                       }
                       if (j < n && s[j] == '>') {
                           end = j + 1;
                           return true;
                       }
                       return false;
                   }()) {
            token.kind = TokenKind::HeaderName;
        } else if (isDigit(c) || (c == '.' && i + 1 < n && isDigit(s[i + 1]))) {
            token.kind = TokenKind::Number;
            while (end < n) {
                const char d = s[end];
                if ((d == '+' || d == '-') &&
                    (s[end - 1] == 'e' || s[end - 1] == 'E' || s[end - 1] == 'p' ||
                     s[end - 1] == 'P')) {
                    ++end;
                } else if (d == '\'' && end + 1 < n && isIdentifierByte(s[end + 1])) {
                    end += 2;
                } else if (isIdentifierByte(d) || d == '.') {
                    ++end;
                } else {
                    break;
                }
            }
        } else if (isIdentifierByte(c) || (c == '\\' && i + 1 < n && (s[i + 1] == 'u' || s[i + 1] == 'U'))) {
            token.kind = TokenKind::Identifier;
            if (c == '\\') {
                end = i + 2;
            }
            for (;;) {
                if (end < n && isIdentifierByte(s[end])) {
                    ++end;
                } else if (end + 1 < n && s[end] == '\\' && (s[end + 1] == 'u' || s[end + 1] == 'U')) {
                    end += 2;
                } else {
                    break;
                }
            }
            const std::string_view name = s.substr(i, end - i);
            if (end < n && (s[end] == '"' || s[end] == '\'') && isLiteralPrefix(name)) {
                token.kind = TokenKind::Literal;
                const std::size_t raw = name.back() == 'R' && s[end] == '"' ? rawStringEnd(end) : 0;
                end = raw != 0 ? raw : literalEnd(end);
            }
        } else if (c == '"' || c == '\'') {
            token.kind = TokenKind::Literal;
            end = literalEnd(i);
        } else if (c == '@') {
            std::size_t j = i + 1;
            while (j < n && (isIdentifierByte(s[j]) && static_cast<unsigned char>(s[j]) < 0x80)) {
                ++j;
            }
            if (j > i + 1 && j < n && s[j] == '@') {
                token.kind = TokenKind::Placeholder;
                end = j + 1;
            } else {
                token.kind = TokenKind::Other;
            }
        } else {
            token.kind = TokenKind::Punctuator;
            std::size_t length = 1;
            for (std::string_view p : kLongPunctuators) {
                if (startsWith(i, p)) {
                    length = p.size();
                    break;
                }
            }
            if (length == 1) {
                for (std::string_view p : kDigraphs) {
                    if (startsWith(i, p)) {
                        length = p.size();
                        break;
                    }
                }
            }
            end = i + length;
            if (std::string_view("{}[]()<>;:,.?~!+-*/%^&|=#").find(c) == std::string_view::npos) {
                token.kind = TokenKind::Other;
            }
        }
        token.splicedLength = static_cast<std::uint32_t>(end - i);
        token.begin = sourceOffset(token.splicedBegin);
        token.end = sourceOffset(static_cast<std::uint32_t>(end - 1)) + 1;
        tokens_.push_back(token);
        ++inDirective;
        space = false;
        lineStart = false;
        i = end;
    }
}

} // namespace tarvelin::formatter
