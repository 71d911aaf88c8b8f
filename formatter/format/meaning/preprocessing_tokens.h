#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::formatter {

// What a preprocessing token is; only the kinds the meaning check treats apart.
enum class TokenKind : std::uint8_t {
    Identifier,
    Number,
    // A string or character literal, with its prefix; one left open runs to its line's end.
    Literal,
    // `<...>` after #include, #include_next, #import or __has_include(.
    HeaderName,
    // `@name@`, a placeholder a build fills in; not C, so kept as one token.
    Placeholder,
    Punctuator,
    // Any other byte.
    Other,
    // The inside of an inline assembler block: the assembler's lines, one token, in which
    // quotes and comment marks of C mean nothing (see PpTokens).
    Assembler,
};

// One preprocessing token as the compiler reads it once backslash-newlines are spliced out.
struct PpToken {
    // Where its text starts and how long it is in the spliced text.
    std::uint32_t splicedBegin = 0;
    std::uint32_t splicedLength = 0;
    // Its bytes in the source: from `begin` up to, not including, `end`.
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    // The directive it belongs to (numbered from 0 in the order they start), or -1.
    std::int32_t directive = -1;
    TokenKind kind = TokenKind::Other;
    // Whether white space, a comment or a line end lies between it and the token before.
    bool spaceBefore = false;
    // Whether it is the first token of its logical line.
    bool lineStart = false;
    // Whether it is the `#` that starts a directive.
    bool startsDirective = false;
};

// Where a block comment lies in a source: from its `/` up to, not including, `end`, past its
// closing `/` (or the source's end, for one never closed).
struct CommentSpan {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
};

// Which tokens of a source are kept.
enum class TokensKept : std::uint8_t {
    All,
    // Those of directives, each directive's followed by the next two tokens after it, so
    // that a reading looking up to two tokens past a directive's own sees what it would see
    // among all of them. A line that is no directive and on which no comment or literal
    // starts (the only tokens that may run on over a line end) is passed over unread: a
    // header read for its macros alone takes a fraction of the time.
    Directives,
};

// The tokens of one source, with the text they are read from.
class PpTokens {
public:
    // Reads `source` as the compiler does: backslash-newlines (spaces may come between the
    // two) spliced out, comments taken for white space, directives and header names found.
    // With TokensKept::All, the inside of each inline assembler block is one Assembler token:
    // from past `__asm`/`_asm` to `__endasm`/`_endasm`, past the `{` of `__asm {`, `_asm {` or
    // `asm {` (or of a function `__asm int f(void) {`) to its matching `}`, and the lines
    // between `#pragma asm` and `#pragma endasm` (any case). A closing word or brace first on
    // its line ends the block at that line's start, so that its indentation is not the
    // assembler's. `asm(`, `__asm__` and `asm volatile (` hold their assembler in literals and
    // are read as C.
    explicit PpTokens(std::string_view source, TokensKept kept = TokensKept::All);

    const std::vector<PpToken>& tokens() const { return tokens_; }
    std::size_t size() const { return tokens_.size(); }
    const PpToken& operator[](std::size_t index) const { return tokens_[index]; }

    // The text of `token` after splicing.
    std::string_view text(const PpToken& token) const {
        return std::string_view(spliced_).substr(token.splicedBegin, token.splicedLength);
    }
    std::string_view text(std::size_t index) const { return text(tokens_[index]); }

    // The 1-based line of the source that byte `offset` lies on.
    std::size_t lineOf(std::size_t offset) const;

    // The name of the directive token `index` belongs to ("define", "if"), empty outside
    // one or for a `#` alone on its line.
    std::string_view directiveName(std::size_t index) const;

    // The index of the first and one past the last token of the logical line of `index`.
    std::size_t lineBegin(std::size_t index) const;
    std::size_t lineEnd(std::size_t index) const;

    // The source these tokens were read from.
    std::string_view source() const { return source_; }

    // Whether the source ends inside a comment that is never closed.
    bool endsInOpenComment() const { return openComment_; }

    // The block comments of the source, in order; with TokensKept::Directives, none.
    const std::vector<CommentSpan>& blockComments() const { return blockComments_; }

    // Where the opening word of the first inline assembler block that never ends lies in the
    // source, if one does not: a block whose end cannot be told, read as C from there on.
    std::optional<std::size_t> openAssembler() const { return openAssembler_; }
    // Whether the source holds an inline assembler block (TokensKept::All).
    bool holdsAssembler() const { return holdsAssembler_; }

    // The bytes of `token` in the source, as they stand there (splices included).
    std::string_view sourceText(const PpToken& token) const {
        return source_.substr(token.begin, token.end - token.begin);
    }

private:
    friend class TokenReader;

    // Whether a '<' after the tokens so far, the `inDirective`-th of a directive, opens a
    // header name: after #include, #include_next or #import, or after __has_include(.
    bool headerNameFollows(std::size_t inDirective) const;
    // Reads the spliced text into tokens.
    void lex();
    // With TokensKept::Directives, the start of the first line from `at` (a line's start) on
    // that needs reading.
    std::size_t lineToRead(std::size_t at) const;
    // Where the assembler inside a block that the token just read (at `at`, up to `end`)
    // opens lies in the spliced text, if it opens one; see the constructor.
    struct AssemblerSpan {
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    std::optional<AssemblerSpan> assemblerAfter(std::size_t at, std::size_t end,
                                                std::int32_t directive);

    std::string_view source_;
    std::string spliced_;
    // At each splice: the spliced offset from which on source offsets are further ahead, and
    // the source offset there.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> splices_;
    std::vector<PpToken> tokens_;
    std::vector<CommentSpan> blockComments_;
    // The index of the `#` of each directive.
    std::vector<std::uint32_t> directiveStarts_;
    // The offsets in the source at which lines start.
    std::vector<std::uint32_t> lineStarts_;
    bool openComment_ = false;
    bool holdsAssembler_ = false;
    std::optional<std::size_t> openAssembler_;
    TokensKept kept_;
};

// A text and its tokens, read once where the text stays: held through a pointer, the text is
// never moved from under the tokens that look into it, so both can be handed on together.
struct ReadText {
    explicit ReadText(std::string source) : text(std::move(source)), tokens(text) {}
    ReadText(const ReadText&) = delete;
    ReadText& operator=(const ReadText&) = delete;

    const std::string text;
    const PpTokens tokens;
};

} // namespace tarvelin::formatter
