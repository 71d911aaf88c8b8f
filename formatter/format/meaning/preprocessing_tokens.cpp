#include "formatter/format/meaning/preprocessing_tokens.h"

#include "core/text_checks.h"
#include "formatter/format/meaning/assembler_text.h"
#include "formatter/format/meaning/lexemes.h"

#include <algorithm>
#include <array>

namespace tarvelin::formatter {
namespace {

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

// The reading of a spliced text into its tokens, one step at a time, with where it stands.
class TokenReader {
public:
    explicit TokenReader(PpTokens& tokens)
        : to_(tokens), s_(tokens.spliced_), all_(tokens.kept_ == TokensKept::All),
          source_(tokens.splices_) {}

    void read() {
        const std::size_t n = s_.size();
        // C has a token every five or six bytes; fewer reallocations of a big file's tokens.
        to_.tokens_.reserve(all_ ? n / 8 : n / 64);
        i_ = all_ ? 0 : to_.lineToRead(0);
        // Lines passed over at the start end in a line end, as white space.
        space_ = i_ > 0;
        while (i_ < n) {
            if (assembler_ && i_ >= assembler_->begin) {
                takeAssembler();
            } else if (isLineEnd(s_[i_])) {
                lineEnd();
            } else if (const std::size_t skipped = spaceEnd(s_, i_, to_.openComment_);
                       skipped != i_) {
                space(skipped);
            } else {
                token();
            }
        }
    }

private:
    // The inside of the assembler block reached, as one token.
    void takeAssembler() {
        if (assembler_->end > i_) {
            push(source_.tokenOver(i_, assembler_->end, TokenKind::Assembler));
            to_.holdsAssembler_ = true;
            lineStart_ = isLineEnd(s_[assembler_->end - 1]);
            space_ = false;
            i_ = assembler_->end;
        }
        assembler_.reset();
    }

    void lineEnd() {
        i_ += lineEndLength(s_, i_);
        lineStart_ = true;
        space_ = true;
        directive_ = -1;
        if (!all_ && keptAfter_ == 0) {
            i_ = to_.lineToRead(i_);
        }
    }

    // White space or a comment, up to `end`.
    void space(std::size_t end) {
        if (all_ && s_[i_] == '/' && s_[i_ + 1] == '*') {
            to_.blockComments_.push_back({source_.of(i_), source_.of(end - 1) + 1});
        }
        i_ = end;
        space_ = true;
    }

    void token() {
        const char c = s_[i_];
        const bool startsDirective = lineStart_ && (c == '#' || holdsAt(s_, i_, "%:")) &&
                                     !holdsAt(s_, i_, "%:%:") && !holdsAt(s_, i_, "##");
        Lexeme lexeme;
        if (startsDirective) {
            directive_ = static_cast<std::int32_t>(to_.directiveStarts_.size());
            to_.directiveStarts_.push_back(static_cast<std::uint32_t>(to_.tokens_.size()));
            inDirective_ = 0;
            lexeme = {TokenKind::Punctuator, c == '#' ? i_ + 1 : i_ + 2};
        } else {
            lexeme = lexemeAt(s_, i_, directive_ >= 0 && to_.headerNameFollows(inDirective_));
        }
        if (!all_ && !kept()) {
            space_ = false;
            lineStart_ = false;
            i_ = lexeme.end;
            return;
        }
        if (all_ && lexeme.kind == TokenKind::Identifier && !assembler_) {
            noteAssembler(lexeme.end);
        }
        PpToken token = source_.tokenOver(i_, lexeme.end, lexeme.kind);
        token.startsDirective = startsDirective;
        push(token);
        ++inDirective_;
        space_ = false;
        lineStart_ = false;
        i_ = lexeme.end;
    }

    // With TokensKept::Directives, whether the token read is kept: those of directives and
    // the two after each.
    bool kept() {
        if (directive_ >= 0) {
            keptAfter_ = 2;
        } else if (keptAfter_ > 0) {
            --keptAfter_;
        } else {
            return false;
        }
        return true;
    }

    // The assembler block the identifier up to `end` opens, if it opens one.
    void noteAssembler(std::size_t end) {
        assembler_ = to_.assemblerAfter(i_, end, directive_);
        if (assembler_ && assembler_->end == std::string_view::npos) {
            to_.openAssembler_ = to_.openAssembler_.value_or(source_.of(i_));
            assembler_.reset();
        }
    }

    void push(PpToken token) {
        token.directive = directive_;
        token.spaceBefore = space_;
        token.lineStart = lineStart_;
        to_.tokens_.push_back(token);
    }

    PpTokens& to_;
    const std::string_view s_;
    const bool all_;
    SourceOffsets source_;
    std::size_t i_ = 0;
    bool space_ = false;
    bool lineStart_ = true;
    std::int32_t directive_ = -1;
    // The position of the token in its directive: 0 for '#', 1 for the name, and so on.
    std::size_t inDirective_ = 0;
    // How many tokens after a directive's are still kept when not all are.
    int keptAfter_ = 0;
    // The inside of the inline assembler block the tokens read so far open, once reached.
    std::optional<PpTokens::AssemblerSpan> assembler_;
};

void PpTokens::lex() {
    TokenReader(*this).read();
}

} // namespace tarvelin::formatter
