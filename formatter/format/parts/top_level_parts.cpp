#include "formatter/format/parts/top_level_parts.h"

#include "formatter/format/meaning/conditional_depth.h"
#include "formatter/format/meaning/preprocessing_tokens.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarvelin::formatter {
namespace {

// The formatting library parses a file once for each choice of branches of its conditionals:
// in one pass every conditional nested N deep takes its branch number I(N), counted as the
// library counts them (from 0, from -1 after "#if 0"), and the passes go through the choices
// in order. The brace depth at a place is therefore a function of those choices; it is kept
// as a constant plus, for each path of branches, what the braces inside it add.
using BranchPath = std::vector<int>;

// What the scanner knows about one conditional that is open.
struct OpenConditional {
    // Its branch number as the library counts it.
    int branch = 0;
    // Whether this branch is never parsed ("#if 0"), or one around it is not.
    bool unreachable = false;
    // Its directive lines so far, from the #if to the current branch's line.
    std::string directives;
};

// A place where a part may end.
struct Cut {
    std::size_t end = 0;
    std::size_t nextBegin = 0;
    std::size_t newlines = 0;
    std::string reopened;
    std::size_t open = 0;
    // The stable bytes (Scanner::stableBytes) before the cut.
    std::size_t stable = 0;
    // Whether it ends a declaration with a long braced initializer, a place taken only in a
    // text that has no other place to cut for long (see kDeclarationCutDistance).
    bool afterInitializer = false;
};

// No braced initializer.
constexpr std::size_t kNoInitializer = static_cast<std::size_t>(-1);

// A top-level braced initializer with this much code or more never fits on one line.
constexpr std::size_t kLongInitializer = 256;

// The kind of the last token seen that matters for telling a function body.
enum class LastToken { Other, Identifier, CloseParen, ExternString };

// Words before a parenthesis that make it an attribute rather than a parameter list.
bool isAttributeWord(std::string_view word) {
    return word == "__attribute__" || word == "__attribute" || word == "__declspec" ||
           word == "_Alignas" || word == "alignas" || word == "__aligned";
}

// The directive line of tokens [first, end) of `tokens` as a part that starts inside its
// conditional is given it: its tokens one space apart, without comments, splices or line end,
// then "\n". Formatting keeps the tokens and changes the rest, so that a formatted text gives
// its parts the lines its source gave them.
std::string canonicalDirective(const PpTokens& tokens, std::size_t first, std::size_t end) {
    std::string out;
    for (std::size_t i = first; i < end; ++i) {
        if (i > first + 1) {
            out += ' ';
        }
        out += tokens.text(i);
    }
    out += '\n';
    return out;
}

// One scan of a source, over its preprocessing tokens: the conditionals, the brace depth per
// pass, and where parts may end.
class Scanner {
public:
    explicit Scanner(const PpTokens& tokens) : code_(tokens.source()), tokens_(tokens) {}

    void run() {
        std::size_t i = 0;
        while (i < tokens_.size()) {
            if (tokens_[i].startsDirective) {
                i = directive(i);
                continue;
            }
            const std::string_view text = tokens_.text(i);
            if (text != "{" && text != "}") {
                stable_ += tokens_[i].splicedLength;
            }
            pos_ = tokens_[i].end;
            token(i);
            ++i;
        }
    }

    const std::vector<Cut>& cuts() const { return cuts_; }

    // The bytes of the tokens seen, comments and braces left out: formatting changes the
    // rest (white space, splices, the lines of comments) and with -j adds braces.
    std::size_t stableBytes() const { return stable_; }

private:
    // Token `index`, outside directives, as far as telling function bodies and the top level
    // goes.
    void token(std::size_t index) {
        const PpToken& token = tokens_[index];
        const std::string_view text = tokens_.text(index);
        if (token.kind == TokenKind::Identifier) {
            last_ = LastToken::Identifier;
            lastWord_ = text;
            return;
        }
        if (token.kind == TokenKind::Literal) {
            const bool linkage =
                text.front() == '"' && last_ == LastToken::Identifier && lastWord_ == "extern";
            last_ = linkage ? LastToken::ExternString : LastToken::Other;
            return;
        }
        const LastToken before = last_;
        last_ = LastToken::Other;
        const bool afterAssign = lastAssign_;
        lastAssign_ = text == "=";
        if (text == "(") {
            parenOwners_.push_back(before == LastToken::Identifier ? lastWord_ : "");
        } else if (text == ")") {
            closedOwner_ = parenOwners_.empty() ? "" : parenOwners_.back();
            if (!parenOwners_.empty()) {
                parenOwners_.pop_back();
            }
            last_ = LastToken::CloseParen;
        } else if (text == "{") {
            last_ = before;
            openBrace(afterAssign);
            last_ = LastToken::Other;
        } else if (text == "}") {
            closeBrace(index);
        } else if (text == ";") {
            semicolon(index);
        }
    }

    void openBrace(bool afterAssign) {
        if (unreachable()) {
            return;
        }
        if (depthIsZero()) {
            initializerFrom_ = afterAssign ? stable_ : kNoInitializer;
        }
        if (last_ == LastToken::ExternString && depthIsZero()) {
            // extern "C" { ... }: its content is laid out as at the top level, and parts
            // may be cut inside it.
            ++linkageBlocks_;
            return;
        }
        if (depthIsZero()) {
            functionBody_ = last_ == LastToken::CloseParen && !isAttributeWord(closedOwner_);
            parenOwners_.clear();
        }
        addDepth(+1);
    }

    void closeBrace(std::size_t index) {
        if (unreachable()) {
            return;
        }
        if (linkageBlocks_ > 0 && depthIsZero()) {
            --linkageBlocks_;
            return;
        }
        if (depthIsZero()) {
            // A brace that closes nothing: the text starts inside a block (a file cut out of a
            // larger one), and its depths are not the library's.
            depthsUnknown_ = true;
            return;
        }
        addDepth(-1);
        if (!depthIsZero()) {
            return;
        }
        if (initializerFrom_ != kNoInitializer && stable_ - initializerFrom_ >= kLongInitializer) {
            longInitializerEnd_ = index;
        }
        initializerFrom_ = kNoInitializer;
        const bool body = functionBody_;
        functionBody_ = false;
        if (!body || depthsUnknown_) {
            return;
        }
        // The next part starts at the start of a line: an indented first line (a comment, say)
        // is laid out relative to where it stood.
        const std::size_t next = nextPartBegins(pos_);
        if (next == 0 || code_[next - 1] != '\n' ||
            std::string_view("};,=)]").find(code_[next]) != std::string_view::npos) {
            return;
        }
        addCut(next);
    }

    // A declaration's semicolon at the top level that ends its line, followed by a line that
    // starts with a comment: a comment alone on its line ends every run of aligned lines.
    void semicolon(std::size_t index) {
        if (unreachable() || depthsUnknown_ || !depthIsZero()) {
            return;
        }
        const std::size_t next = nextPartBegins(pos_);
        if (next == 0 || (next > 0 && code_[next - 1] != '\n')) {
            return;
        }
        // Old-style parameter declarations are followed by the function's body.
        if (index + 1 < tokens_.size() && tokens_.text(index + 1) == "{") {
            return;
        }
        if (startsComment(next)) {
            addCut(next);
        } else if (index > 0 && longInitializerEnd_ == index - 1) {
            // `};` of an initializer too long for one line: its last line has no `=` and ends
            // every run of aligned declarations and assignments.
            addCut(next);
            cuts_.back().afterInitializer = true;
        }
    }

    bool startsComment(std::size_t at) const {
        return at + 1 < code_.size() && code_[at] == '/' &&
               (code_[at + 1] == '*' || code_[at + 1] == '/');
    }

    // Where the next part would begin after a part that ends at `end`: past the end of its
    // line and the white space after it. 0 when the line holds more, or nothing follows.
    std::size_t nextPartBegins(std::size_t end) const {
        std::size_t at = end;
        std::size_t newlines = 0;
        while (at < code_.size()) {
            const char c = code_[at];
            if (c == '\n') {
                ++newlines;
            } else if (c == '\r') {
                if (at + 1 >= code_.size() || code_[at + 1] != '\n') {
                    return 0;
                }
            } else if (c != ' ' && c != '\t' && c != '\f' && c != '\v') {
                break;
            } else if (newlines == 0) {
                return 0; // white space after the end on its line
            }
            ++at;
        }
        return newlines == 0 || at >= code_.size() ? 0 : at;
    }

    // A cut at `pos_`, the next part beginning at `next`.
    void addCut(std::size_t next) {
        const auto newlines =
            static_cast<std::size_t>(std::count(code_.begin() + pos_, code_.begin() + next, '\n'));
        Cut cut{pos_, next, newlines, unmatchedEndifs_, open_.size(), stable_};
        for (const OpenConditional& open : open_) {
            cut.reopened += open.directives;
        }
        cuts_.push_back(std::move(cut));
    }

    bool unreachable() const { return !open_.empty() && open_.back().unreachable; }

    void addDepth(int delta) {
        if (open_.empty()) {
            base_ += delta;
            return;
        }
        BranchPath path;
        path.reserve(open_.size());
        for (const OpenConditional& open : open_) {
            path.push_back(open.branch);
        }
        auto [term, added] = terms_.try_emplace(std::move(path), 0);
        term->second += delta;
        if (term->second == 0) {
            terms_.erase(term);
        }
    }

    // Whether the brace depth is 0 in every pass that takes, at each nesting depth, a branch
    // that holds braces. (A pass that takes no branch of a conditional whose branches hold
    // the braces that balance it parses the rest of the file at a wrong depth; what it lays
    // out first is laid out wrongly in the whole file too.)
    bool depthIsZero() const {
        if (terms_.empty()) {
            return base_ == 0;
        }
        std::vector<int> branches;
        for (const auto& [path, delta] : terms_) {
            branches.resize(std::max(branches.size(), path.size()), 0);
            for (std::size_t level = 0; level < path.size(); ++level) {
                branches[level] = std::max(branches[level], path[level] + 1);
            }
        }
        std::vector<int> choices(branches.size(), 0);
        for (std::size_t tried = 1; tried <= kMostBranchChoices; ++tried) {
            std::int64_t depth = base_;
            for (const auto& [path, delta] : terms_) {
                if (std::equal(path.begin(), path.end(), choices.begin())) {
                    depth += delta;
                }
            }
            if (depth != 0) {
                return false;
            }
            // The next choice, the deepest level first; past the last one, all were tried.
            std::size_t level = choices.size();
            for (;;) {
                if (level == 0) {
                    return true;
                }
                --level;
                if (++choices[level] < branches[level]) {
                    break;
                }
                choices[level] = 0;
            }
        }
        return false;
    }

    // The directive whose '#' is token `first`; gives the index of the token after it.
    std::size_t directive(std::size_t first) {
        const std::int32_t number = tokens_[first].directive;
        std::size_t end = first + 1;
        while (end < tokens_.size() && tokens_[end].directive == number) {
            ++end;
        }
        for (std::size_t i = first; i < end; ++i) {
            stable_ += tokens_[i].splicedLength;
        }
        const auto word = [&](std::size_t at) {
            const bool isWord = at < end && (tokens_[at].kind == TokenKind::Identifier ||
                                             tokens_[at].kind == TokenKind::Number);
            return isWord ? tokens_.text(at) : std::string_view();
        };
        const ConditionalStep step = conditionalStep(tokens_, first);
        if (step == ConditionalStep::Opens) {
            const std::string_view condition = word(first + 2);
            const bool never =
                word(first + 1) == "if" && (condition == "0" || condition == "false");
            OpenConditional open;
            open.branch = never ? -1 : 0;
            open.unreachable = never || unreachable();
            open.directives = canonicalDirective(tokens_, first, end);
            open_.push_back(std::move(open));
        } else if (step == ConditionalStep::Turns) {
            if (open_.empty()) {
                depthsUnknown_ = true;
                return end;
            }
            OpenConditional& open = open_.back();
            ++open.branch;
            open.unreachable = open_.size() > 1 && open_[open_.size() - 2].unreachable;
            open.directives += canonicalDirective(tokens_, first, end);
        } else if (step == ConditionalStep::Closes) {
            // An #endif that closes nothing (a file cut out of a larger one starts so) leaves
            // the library counting conditionals otherwise for the rest of the file: every part
            // after it starts with it too.
            if (open_.empty()) {
                unmatchedEndifs_ += canonicalDirective(tokens_, first, end);
            } else {
                open_.pop_back();
            }
        }
        return end;
    }

    std::string_view code_;
    const PpTokens& tokens_;
    // The end of the token being scanned.
    std::size_t pos_ = 0;
    std::vector<OpenConditional> open_;
    std::int64_t base_ = 0;
    std::map<BranchPath, std::int64_t> terms_;
    LastToken last_ = LastToken::Other;
    std::string_view lastWord_;
    std::string_view closedOwner_;
    std::vector<std::string_view> parenOwners_;
    bool functionBody_ = false;
    // How many extern "C" blocks are open, their braces left out of the depth.
    int linkageBlocks_ = 0;
    // Whether a brace or a branch closed nothing: the text starts inside a block (a file cut
    // out of a larger one), its depths are not the library's, and no part ends after that.
    bool depthsUnknown_ = false;
    // See stableBytes.
    std::size_t stable_ = 0;
    // Whether the last token was `=`; where the braced initializer open at the top level
    // started, in stable bytes, or kNoInitializer; the closing brace of the last one that was
    // long (kLongInitializer).
    bool lastAssign_ = false;
    std::size_t initializerFrom_ = kNoInitializer;
    std::size_t longInitializerEnd_ = kNoInitializer;
    // The #endif lines so far that closed nothing.
    std::string unmatchedEndifs_;
    std::vector<Cut> cuts_;
};

} // namespace

std::size_t layoutStableBytes(const PpTokens& tokens) {
    Scanner scanner(tokens);
    scanner.run();
    return scanner.stableBytes();
}

std::size_t layoutStableBytes(std::string_view code) { return layoutStableBytes(PpTokens(code)); }

std::vector<TopLevelPart> cutTopLevelParts(std::string_view code, std::size_t partBytes) {
    if (code.size() <= partBytes) {
        return {TopLevelPart{0, code.size(), {}, 0, 0}};
    }
    return cutTopLevelParts(PpTokens(code), partBytes);
}

std::vector<TopLevelPart> cutTopLevelParts(const PpTokens& tokens, std::size_t partBytes) {
    const std::string_view code = tokens.source();
    if (code.size() <= partBytes) {
        return {TopLevelPart{0, code.size(), {}, 0, 0}};
    }
    Scanner scanner(tokens);
    scanner.run();
    // A part ends at the first place past each multiple of `partBytes` stable bytes: each
    // choice depends on that place and the one before it only, so that the formatted text is
    // cut where its source was, and what formatting changes in one part moves no cut
    // elsewhere.
    const std::size_t total = scanner.stableBytes();
    // A place after a long initializer is taken only where no other place was for
    // kDeclarationCutDistance: after it, so that it moves no other cut.
    std::vector<TopLevelPart> parts;
    TopLevelPart current;
    std::size_t previous = 0;
    std::size_t taken = 0;
    for (const Cut& cut : scanner.cuts()) {
        if (cut.afterInitializer) {
            if (cut.stable - taken < kDeclarationCutDistance ||
                total - cut.stable < kDeclarationCutDistance / 4) {
                continue;
            }
        } else {
            const bool crosses = cut.stable / partBytes > previous / partBytes;
            previous = cut.stable;
            if (!crosses || total - cut.stable < partBytes / 4) {
                continue;
            }
        }
        taken = cut.stable;
        current.end = cut.end;
        current.openAtEnd = cut.open;
        current.newlinesAfter = cut.newlines;
        parts.push_back(std::move(current));
        current = TopLevelPart{cut.nextBegin, 0, cut.reopened, 0, 0};
    }
    current.end = code.size();
    parts.push_back(std::move(current));
    return parts;
}

} // namespace tarvelin::formatter
