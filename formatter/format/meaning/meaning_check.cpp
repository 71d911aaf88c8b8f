#include "formatter/format/meaning/meaning_check.h"

#include "formatter/format/meaning/conditional_depth.h"

#include <algorithm>

namespace tarvelin::formatter {
namespace {

bool isBrace(std::string_view text) {
    return text == "{" || text == "}";
}

// A place in the non-blank bytes of a run of tokens: token `index`, byte `offset` of it.
struct TokenCursor {
    const PpTokens& tokens;
    std::size_t index = 0;
    std::size_t offset = 0;

    bool atEnd() const { return index >= tokens.size(); }
    bool atTokenStart() const { return offset == 0; }
    char byte() const { return tokens.text(index)[offset]; }

    // Moves past blanks inside literals and header names and past the token's end.
    void skipToNonBlank() {
        while (index < tokens.size()) {
            const std::string_view text = tokens.text(index);
            if (offset >= text.size()) {
                ++index;
                offset = 0;
            } else if (text[offset] == ' ' || text[offset] == '\t') {
                ++offset;
            } else {
                return;
            }
        }
    }
};

// What an added brace is tied to while its partner is looked for.
struct OpenAddedBrace {
    // Its index in the result.
    std::size_t index;
    // The preprocessor branch and the directive it lies in.
    std::uint32_t branch;
    std::int32_t directive;
    // How many of the original's braces were open at it.
    std::int64_t depth;
};

// The original's tokens around result token `index`: from the last one paired before it
// up to the first one paired after it.
TokenRange originalAround(const TokenAlignment& alignment, std::size_t index, std::size_t last) {
    TokenRange range;
    for (std::size_t j = index + 1; j-- > 0;) {
        if (alignment.origin[j] >= 0) {
            range.first = static_cast<std::size_t>(alignment.origin[j]);
            break;
        }
    }
    range.last = range.first;
    for (std::size_t j = std::max(index, last); j < alignment.origin.size(); ++j) {
        if (alignment.origin[j] >= 0) {
            range.last = static_cast<std::size_t>(alignment.origin[j]);
            break;
        }
    }
    if (range.last < range.first) {
        range.last = range.first;
    }
    return range;
}

// The first difference among the braces the result added, if any.
std::optional<MeaningDifference> checkAddedBraces(const PpTokens& result,
                                                  const TokenAlignment& alignment) {
    std::vector<OpenAddedBrace> open;
    // The branch each open conditional group is in, innermost last.
    std::vector<std::uint32_t> branches{0};
    // For each open conditional group: where it starts, and the original's depth there.
    std::vector<std::pair<std::size_t, std::int64_t>> groups;
    std::uint32_t lastBranch = 0;
    std::int64_t depth = 0;
    for (std::size_t j = 0; j < result.size(); ++j) {
        const PpToken& token = result[j];
        const std::string_view text = result.text(j);
        if (const ConditionalStep step = conditionalStep(result, j);
            step != ConditionalStep::None) {
            const bool opens = step == ConditionalStep::Opens;
            const bool turns = step == ConditionalStep::Turns;
            const bool closes = step == ConditionalStep::Closes;
            // A group inside added braces must pair its braces within each branch, or the
            // added pair holds different code in different configurations.
            if ((turns || closes) && !groups.empty() && !open.empty() &&
                open.back().index < groups.back().first && depth != groups.back().second) {
                return MeaningDifference{MeaningFault::BraceAcrossBranches,
                                         originalAround(alignment, open.back().index, j)};
            }
            if (opens) {
                branches.push_back(++lastBranch);
                groups.emplace_back(j, depth);
            } else if (turns && branches.size() > 1) {
                branches.back() = ++lastBranch;
            } else if (closes && branches.size() > 1) {
                branches.pop_back();
                groups.pop_back();
            }
        }
        if (!alignment.added[j]) {
            if (alignment.origin[j] >= 0 && text == "{") {
                ++depth;
            } else if (alignment.origin[j] >= 0 && text == "}") {
                --depth;
                if (!open.empty() && depth < open.back().depth) {
                    return MeaningDifference{MeaningFault::BraceUnpaired,
                                             originalAround(alignment, open.back().index, j)};
                }
            }
            continue;
        }
        if (text == "{") {
            open.push_back({j, branches.back(), token.directive, depth});
            continue;
        }
        if (open.empty()) {
            return MeaningDifference{MeaningFault::BraceUnpaired, originalAround(alignment, j, j)};
        }
        const OpenAddedBrace opening = open.back();
        open.pop_back();
        if (opening.branch != branches.back() || opening.directive != token.directive) {
            return MeaningDifference{MeaningFault::BraceAcrossBranches,
                                     originalAround(alignment, opening.index, j)};
        }
        if (opening.depth != depth) {
            return MeaningDifference{MeaningFault::BraceUnpaired,
                                     originalAround(alignment, opening.index, j)};
        }
    }
    if (!open.empty()) {
        return MeaningDifference{MeaningFault::BraceUnpaired,
                                 originalAround(alignment, open.front().index, result.size())};
    }
    return std::nullopt;
}

// Whether result tokens `before` and `after` follow each other with nothing added between.
bool adjacent(const TokenAlignment& alignment, std::size_t before, std::size_t after) {
    return alignment.counterpart[after] == alignment.counterpart[before] + 1;
}

} // namespace

namespace {

// The work of alignTokens: where each text stands, and the result's open braces.
class Aligner {
public:
    Aligner(const PpTokens& original, const PpTokens& result, BracesAdded braces)
        : original_(original), result_(result), addsBraces_(braces == BracesAdded::Yes) {
        alignment_.counterpart.assign(original.size(), -1);
        alignment_.origin.assign(result.size(), -1);
        alignment_.added.assign(result.size(), false);
    }

    TokenAlignment run() {
        while (i_ < original_.size() && j_ < result_.size()) {
            if (stepPaired()) {
                continue;
            }
            // They part: walk on over the non-blank bytes until both start the same token.
            if (!meetAgain()) {
                pairFromTheEnds();
                break;
            }
        }
        for (; j_ < result_.size(); ++j_) {
            if (addsBraces_ && isBrace(result_.text(j_))) {
                alignment_.added[j_] = true;
            }
        }
        for (std::size_t k = 0; k < original_.size(); ++k) {
            if (alignment_.counterpart[k] >= 0) {
                alignment_.origin[static_cast<std::size_t>(alignment_.counterpart[k])] =
                    static_cast<std::int32_t>(k);
            }
        }
        return std::move(alignment_);
    }

private:
    // Keeps track of the result's braces at token `index`; `added` tells whether it was added.
    void follow(std::size_t index, bool added) {
        const std::string_view text = result_.text(index);
        if (text == "{") {
            open_.push_back(added);
        } else if (text == "}" && !open_.empty()) {
            open_.pop_back();
        }
    }

    void markAdded(std::size_t index) {
        follow(index, true);
        alignment_.added[index] = true;
    }

    // Pairs the tokens where the two stand, or sets an added brace aside; false when they part.
    bool stepPaired() {
        if (addsBraces_ && result_.text(j_) == "}" && !open_.empty() && open_.back()) {
            markAdded(j_++);
            return true;
        }
        // Two blocks of assembler where both stand are the same block, however its lines
        // differ: the check compares their bytes.
        if (original_.text(i_) == result_.text(j_) ||
            (original_[i_].kind == TokenKind::Assembler &&
             result_[j_].kind == TokenKind::Assembler)) {
            follow(j_, false);
            alignment_.counterpart[i_++] = static_cast<std::int32_t>(j_++);
            return true;
        }
        if (addsBraces_ && isBrace(result_.text(j_))) {
            markAdded(j_++);
            return true;
        }
        return false;
    }

    // Walks on from where the two parted over the non-blank bytes until both start the same
    // token, and stands there; false when they do not meet again.
    bool meetAgain() {
        TokenCursor a{original_, i_};
        TokenCursor b{result_, j_};
        for (;;) {
            a.skipToNonBlank();
            b.skipToNonBlank();
            if (a.atEnd() || b.atEnd()) {
                return false;
            }
            const bool bothStart = a.atTokenStart() && b.atTokenStart();
            if (bothStart && original_.text(a.index) == result_.text(b.index)) {
                i_ = a.index;
                j_ = b.index;
                return true;
            }
            if (addsBraces_ && b.atTokenStart() && isBrace(result_.text(b.index)) &&
                !(a.atTokenStart() && original_.text(a.index) == result_.text(b.index))) {
                markAdded(b.index++);
                continue;
            }
            if (a.byte() != b.byte()) {
                return false;
            }
            ++a.offset;
            ++b.offset;
        }
    }

    // Pairs the two from their ends back to where they parted.
    void pairFromTheEnds() {
        std::size_t ia = original_.size();
        std::size_t jb = result_.size();
        while (ia > i_ && jb > j_) {
            if (original_.text(ia - 1) == result_.text(jb - 1)) {
                alignment_.counterpart[--ia] = static_cast<std::int32_t>(--jb);
            } else if (addsBraces_ && isBrace(result_.text(jb - 1))) {
                alignment_.added[--jb] = true;
            } else {
                break;
            }
        }
        i_ = original_.size();
        j_ = result_.size();
    }

    const PpTokens& original_;
    const PpTokens& result_;
    const bool addsBraces_;
    TokenAlignment alignment_;
    std::size_t i_ = 0;
    std::size_t j_ = 0;
    // The result's open braces, innermost last: whether each was added. A '}' that closes
    // an added '{' was added too, even where the original has a '}' next.
    std::vector<bool> open_;
};

} // namespace

TokenAlignment alignTokens(const PpTokens& original, const PpTokens& result, BracesAdded braces) {
    return Aligner(original, result, braces).run();
}

std::optional<MeaningDifference> findMeaningDifference(const PpTokens& original,
                                                       const PpTokens& result,
                                                       const TokenAlignment& alignment,
                                                       const std::vector<TokenRange>& spacingKept) {
    // Every token of each side has its partner, but for braces the result added.
    for (std::size_t i = 0; i < original.size(); ++i) {
        if (alignment.counterpart[i] < 0) {
            std::size_t last = i;
            while (last + 1 < original.size() && alignment.counterpart[last + 1] < 0) {
                ++last;
            }
            return MeaningDifference{MeaningFault::TokensDiffer, {i, last}};
        }
    }
    for (std::size_t j = 0; j < result.size(); ++j) {
        if (alignment.origin[j] < 0 && !alignment.added[j]) {
            return MeaningDifference{MeaningFault::TokensDiffer, originalAround(alignment, j, j)};
        }
    }
    for (std::size_t i = 0; i < original.size(); ++i) {
        const PpToken& before = original[i];
        const PpToken& after = result[static_cast<std::size_t>(alignment.counterpart[i])];
        if (before.startsDirective != after.startsDirective ||
            (before.directive >= 0) != (after.directive >= 0)) {
            const std::size_t first = i > 0 ? i - 1 : i;
            return MeaningDifference{MeaningFault::DirectiveMoved, {first, i}};
        }
        // `#define NAME(` makes a function-like macro, `#define NAME (` an object-like one.
        if (before.directive >= 0 && i >= 3 && original[i - 3].startsDirective &&
            original[i - 3].directive == before.directive && original.text(i) == "(" &&
            original.directiveName(i) == "define" &&
            before.spaceBefore != after.spaceBefore) {
            return MeaningDifference{MeaningFault::MacroParenthesis, {i - 1, i}};
        }
        // After `#include <` without its '>' on the line, the compiler glues the header's
        // name from the tokens, a space where white space was.
        if (before.directive >= 0 && i >= 3 && original[i - 3].startsDirective &&
            original[i - 3].directive == before.directive && original.text(i - 1) == "<" &&
            (original.directiveName(i) == "include" || original.directiveName(i) == "import" ||
             original.directiveName(i) == "include_next")) {
            for (std::size_t k = i;
                 k < original.size() && original[k].directive == before.directive; ++k) {
                const PpToken& was = original[k];
                const PpToken& is = result[static_cast<std::size_t>(alignment.counterpart[k])];
                if (was.spaceBefore != is.spaceBefore) {
                    return MeaningDifference{MeaningFault::HeaderNameSpacing, {i - 1, k}};
                }
            }
        }
        // The assembler reads its lines as they stand, blanks and line ends included.
        if (before.kind == TokenKind::Assembler &&
            (after.kind != TokenKind::Assembler ||
             original.sourceText(before) != result.sourceText(after))) {
            return MeaningDifference{MeaningFault::AssemblerChanged, {i, i}};
        }
        // What a build puts for @name@ must not run into its neighbours.
        if (before.kind == TokenKind::Placeholder) {
            const bool joinedBefore =
                i > 0 && (!adjacent(alignment, i - 1, i) || before.spaceBefore != after.spaceBefore);
            const bool joinedAfter =
                i + 1 < original.size() &&
                (!adjacent(alignment, i, i + 1) ||
                 original[i + 1].spaceBefore !=
                     result[static_cast<std::size_t>(alignment.counterpart[i + 1])].spaceBefore);
            if (joinedBefore || joinedAfter) {
                return MeaningDifference{MeaningFault::PlaceholderSpacing, {i, i}};
            }
        }
    }
    for (const TokenRange& range : spacingKept) {
        for (std::size_t i = range.first + 1; i <= range.last && i < original.size(); ++i) {
            if (!adjacent(alignment, i - 1, i) ||
                original[i].spaceBefore !=
                    result[static_cast<std::size_t>(alignment.counterpart[i])].spaceBefore) {
                return MeaningDifference{MeaningFault::StringifiedSpacing, range};
            }
        }
    }
    return checkAddedBraces(result, alignment);
}

} // namespace tarvelin::formatter
