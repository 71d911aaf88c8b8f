#include "formatter/format/meaning/preprocessing_tokens.h"

#include "core/text_checks.h"

#include <algorithm>
#include <array>

namespace tarvelin::formatter {
namespace {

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

// The offsets in the source of offsets in the spliced text, for offsets that never go back
// (as the tokens come): the splice before one is found by moving on from the last.
class SourceOffsets {
public:
    explicit SourceOffsets(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& splices)
        : splices_(splices) {}

    std::uint32_t of(std::size_t spliced) {
        const auto at = static_cast<std::uint32_t>(spliced);
        while (splice_ + 1 < splices_.size() && splices_[splice_ + 1].first <= at) {
            ++splice_;
        }
        return splices_[splice_].second + (at - splices_[splice_].first);
    }

    // A token of `kind` over [begin, end) of the spliced text, placed in the source too.
    PpToken tokenOver(std::size_t begin, std::size_t end, TokenKind kind) {
        PpToken token;
        token.splicedBegin = static_cast<std::uint32_t>(begin);
        token.splicedLength = static_cast<std::uint32_t>(end - begin);
        token.begin = of(begin);
        token.end = of(end - 1) + 1;
        token.kind = kind;
        return token;
    }

private:
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& splices_;
    std::size_t splice_ = 0;
};

// Whether `s` spells `word` at `at` as a whole word, in any letter case when `anyCase`.
bool wordAt(std::string_view s, std::size_t at, std::string_view word, bool anyCase) {
    if (at + word.size() > s.size() || (at > 0 && isIdentifierByte(s[at - 1])) ||
        (at + word.size() < s.size() && isIdentifierByte(s[at + word.size()]))) {
        return false;
    }
    for (std::size_t k = 0; k < word.size(); ++k) {
        const char c = s[at + k];
        const char lower = anyCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != word[k]) {
            return false;
        }
    }
    return true;
}

// The first byte at or after `at` that is no blank (nor a line end, unless `inLine`).
std::size_t nextNonSpace(std::string_view s, std::size_t at, bool inLine) {
    while (at < s.size() && (isBlank(s[at]) || (!inLine && isLineEnd(s[at])))) {
        ++at;
    }
    return at;
}

// The start of the line of `at` when only blanks come before `at` on it; `at` otherwise.
std::size_t lineStartIfFirst(std::string_view s, std::size_t at) {
    std::size_t start = at;
    while (start > 0 && isBlank(s[start - 1])) {
        --start;
    }
    return start == 0 || isLineEnd(s[start - 1]) ? start : at;
}

// The end of the line that `at` lies on: its line end, or the end of `s`.
std::size_t lineEndFrom(std::string_view s, std::size_t at) {
    while (at < s.size() && !isLineEnd(s[at])) {
        ++at;
    }
    return at;
}

// The start of the line after the one `at` lies on, or the end of `s`.
std::size_t nextLineStart(std::string_view s, std::size_t at) {
    at = lineEndFrom(s, at);
    return at + lineEndLength(s, at);
}

// Where the word that closes a block of the small-chip form (`__endasm` or `_endasm`) first
// stands from `from` on, up to `limit`; npos when it does not. Inside the block C means
// nothing: the word is looked for in the bare bytes.
std::size_t endWordAfter(std::string_view s, std::size_t from, std::size_t limit) {
    for (std::size_t at = s.find("_endasm", from); at != std::string_view::npos && at < limit;
         at = s.find("_endasm", at + 1)) {
        const std::size_t start = at > 0 && s[at - 1] == '_' ? at - 1 : at;
        if (wordAt(s, start, start == at ? "_endasm" : "__endasm", false)) {
            return start;
        }
    }
    return std::string_view::npos;
}

// The `}` that closes the `{` at `open`, braces alone counted (an assembler's register lists
// are braced too), up to `limit`; npos when none does.
std::size_t closingBrace(std::string_view s, std::size_t open, std::size_t limit) {
    int depth = 0;
    for (std::size_t at = open; at < limit; ++at) {
        depth += s[at] == '{' ? 1 : s[at] == '}' ? -1 : 0;
        if (depth == 0) {
            return at;
        }
    }
    return std::string_view::npos;
}

// The `{` that opens the body of a function of assembler, `__asm int f(int a) {`, after
// `from`: the first `{`, when what comes before it holds no `;` and ends in `)`; npos
// otherwise.
std::size_t functionBodyOpen(std::string_view s, std::size_t from) {
    const std::size_t open = s.find_first_of("{;", from);
    if (open == std::string_view::npos || s[open] != '{') {
        return std::string_view::npos;
    }
    std::size_t last = open;
    while (last > from && (isBlank(s[last - 1]) || isLineEnd(s[last - 1]))) {
        --last;
    }
    return last > from && s[last - 1] == ')' ? open : std::string_view::npos;
}

// The start of the first line from `from` (a line's start) on that is `#pragma endasm`, in any
// letter case; npos when there is none.
std::size_t pragmaEndAfter(std::string_view s, std::size_t from) {
    for (std::size_t line = from; line < s.size(); line = nextLineStart(s, line)) {
        std::size_t at = nextNonSpace(s, line, true);
        if (at < s.size() && s[at] == '#') {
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

// Whether the words from `from` on make `asm` the form whose assembler is in string
// literals: `asm volatile (`, `asm goto (`, `asm inline (`; words of assembler such as
// `__asm goto __startup __endasm` do not.
bool qualifiesLiteralForm(std::string_view s, std::size_t from) {
    bool qualified = false;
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
        at = end + lineEndLength(s, end);
    }
    return n;
}

std::optional<PpTokens::AssemblerSpan> PpTokens::assemblerAfter(std::size_t at, std::size_t end,
                                                                std::int32_t directive) {
    const std::string_view s = spliced_;
    const std::string_view word = s.substr(at, end - at);
    const bool inDirective = directive >= 0;
    // In a directive, a block lies within its logical line, or is none of this reading's.
    const std::size_t limit = inDirective ? lineEndFrom(s, end) : s.size();
    constexpr std::size_t kNever = std::string_view::npos;
    if (inDirective && tokens_.size() >= 2 && tokens_.back().directive == directive &&
        tokens_[tokens_.size() - 2].startsDirective && text(tokens_.back()) == "pragma") {
        if (!wordAt(s, at, "asm", true)) {
            return std::nullopt;
        }
        const std::size_t begin = nextLineStart(s, end);
        const std::size_t close = pragmaEndAfter(s, begin);
        return AssemblerSpan{begin, close};
    }
    if (word != "__asm" && word != "_asm" && word != "asm") {
        return std::nullopt;
    }
    // `struct asm {` names a type: C has no such word of its own.
    if (!tokens_.empty() && tokens_.back().kind == TokenKind::Identifier) {
        const std::string_view before = text(tokens_.back());
        if (before == "struct" || before == "union" || before == "enum") {
            return std::nullopt;
        }
    }
    const std::size_t next = nextNonSpace(s, end, inDirective);
    if (next >= limit || s[next] == '(' || qualifiesLiteralForm(s, next)) {
        return std::nullopt;
    }
    if (s[next] == '{') {
        const std::size_t close = closingBrace(s, next, limit);
        if (close == kNever) {
            return inDirective ? std::nullopt : std::optional(AssemblerSpan{next + 1, kNever});
        }
        return AssemblerSpan{next + 1, std::max(next + 1, lineStartIfFirst(s, close))};
    }
    if (word == "asm") {
        return std::nullopt;
    }
    const std::size_t closeWord = endWordAfter(s, end, limit);
    // A function of assembler: its head up to the `{` has no closing word and no `;`.
    if (const std::size_t open = inDirective ? kNever : functionBodyOpen(s, end);
        open != kNever && open < closeWord) {
        const std::size_t close = closingBrace(s, open, s.size());
        return AssemblerSpan{open + 1, close == kNever ? kNever : lineStartIfFirst(s, close)};
    }
    if (closeWord != kNever) {
        return AssemblerSpan{end, lineStartIfFirst(s, closeWord)};
    }
    return inDirective ? std::nullopt : std::optional(AssemblerSpan{end, kNever});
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
    SourceOffsets source(splices_);
    // The inside of the inline assembler block the tokens read so far open, once reached.
    std::optional<AssemblerSpan> assembler;
    while (i < n) {
        if (assembler && i >= assembler->begin) {
            if (assembler->end > i) {
                PpToken token = source.tokenOver(i, assembler->end, TokenKind::Assembler);
                token.directive = directive;
                token.spaceBefore = space;
                token.lineStart = lineStart;
                tokens_.push_back(token);
                holdsAssembler_ = true;
                lineStart = isLineEnd(s[assembler->end - 1]);
                space = false;
                i = assembler->end;
            }
            assembler.reset();
            continue;
        }
        const char c = s[i];
        if (isLineEnd(c)) {
            i += lineEndLength(s, i);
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
                blockComments_.push_back({source.of(i), source.of(skipped - 1) + 1});
            }
            i = skipped;
            space = true;
            continue;
        }
        Lexeme lexeme;
        const bool startsDirective = lineStart && (c == '#' || holdsAt(s, i, "%:")) &&
                                     !holdsAt(s, i, "%:%:") && !holdsAt(s, i, "##");
        if (startsDirective) {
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
        if (all && lexeme.kind == TokenKind::Identifier && !assembler) {
            assembler = assemblerAfter(i, lexeme.end, directive);
            if (assembler && assembler->end == std::string_view::npos) {
                openAssembler_ = openAssembler_.value_or(source.of(i));
                assembler.reset();
            }
        }
        PpToken token = source.tokenOver(i, lexeme.end, lexeme.kind);
        token.directive = directive;
        token.spaceBefore = space;
        token.lineStart = lineStart;
        token.startsDirective = startsDirective;
        tokens_.push_back(token);
        ++inDirective;
        space = false;
        lineStart = false;
        i = lexeme.end;
    }
}

} // namespace tarvelin::formatter
