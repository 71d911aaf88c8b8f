#include "formatter/format/passes/stringified_spacing.h"

#include "core/text_checks.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

namespace tarvelin::formatter {
namespace {

// One change to the laid-out text: the bytes [begin, end) become `with`.
struct Respacing {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string with;

    bool operator<(const Respacing& other) const { return begin < other.begin; }
};

// The respacings of the pairs inside `range` whose spacing the layout changed.
void respacingsOf(const SpacingRequest& request, const PpTokens& result,
                  const TokenAlignment& alignment, const TokenRange& range,
                  std::vector<Respacing>& found) {
    const PpTokens& given = request.given;
    for (std::size_t i = range.first + 1; i <= range.last && i < given.size(); ++i) {
        const std::int32_t before = alignment.counterpart[i - 1];
        const std::int32_t at = alignment.counterpart[i];
        if (before < 0 || at != before + 1) {
            continue;
        }
        const PpToken& token = result[static_cast<std::size_t>(at)];
        if (given[i].spaceBefore == token.spaceBefore) {
            continue;
        }
        const std::size_t gapBegin = result[static_cast<std::size_t>(before)].end;
        const std::string_view gap =
            std::string_view(request.laidOut).substr(gapBegin, token.begin - gapBegin);
        // A comment in the gap is white space the given text had too; a splice alone is none.
        if (gap.find('/') != std::string_view::npos || gap.find('\\') != std::string_view::npos) {
            continue;
        }
        found.push_back({gapBegin, token.begin, given[i].spaceBefore ? " " : ""});
    }
}

// A line of the laid-out text that ends in a comment: where its code ends (its start, for a
// line of only the comment) and where the comment starts.
struct TrailingComment {
    std::size_t codeEnd = 0;
    std::size_t comment = 0;
    bool alone = false;
};

// Where the comment that ends the line from `from` on starts, when the rest of the line from
// `from` is blanks and a comment alone.
std::optional<std::size_t> commentEndingLine(std::string_view text, std::size_t from,
                                             std::size_t lineEnd) {
    std::size_t comment = from;
    while (comment < lineEnd && isBlank(text[comment])) {
        ++comment;
    }
    if (comment + 1 >= lineEnd || text[comment] != '/' ||
        (text[comment + 1] != '/' && text[comment + 1] != '*')) {
        return std::nullopt;
    }
    if (text[comment + 1] == '*') {
        const std::size_t close = text.find("*/", comment + 2);
        std::size_t after = close == std::string_view::npos ? lineEnd : close + 2;
        while (after < lineEnd && isBlank(text[after])) {
            ++after;
        }
        if (close == std::string_view::npos || after != lineEnd) {
            return std::nullopt;
        }
    }
    return comment;
}

// The offsets at which the lines of `text` start, and its end last.
std::vector<std::size_t> lineStartsOf(std::string_view text) {
    std::vector<std::size_t> starts{0};
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\n') {
            starts.push_back(at + 1);
        }
    }
    starts.push_back(text.size() + 1);
    return starts;
}

// For each line (as `starts` gives them) of the text read as `tokens`, where its last token
// ends, if one ends there.
std::vector<std::optional<std::size_t>> codeEndsOf(const PpTokens& tokens,
                                                   const std::vector<std::size_t>& starts) {
    std::vector<std::optional<std::size_t>> codeEnds(starts.size() - 1);
    std::size_t line = 0;
    for (const PpToken& token : tokens.tokens()) {
        while (starts[line + 1] <= token.begin) {
            ++line;
        }
        codeEnds[line] = token.end;
    }
    return codeEnds;
}

// For each line of `text` (read as `tokens`), the comment it ends in, if it does.
std::vector<std::optional<TrailingComment>> trailingComments(std::string_view text,
                                                             const PpTokens& tokens,
                                                             const std::vector<std::size_t>& starts) {
    const std::vector<std::optional<std::size_t>> codeEnds = codeEndsOf(tokens, starts);
    std::vector<std::optional<TrailingComment>> comments(codeEnds.size());
    for (std::size_t l = 0; l < codeEnds.size(); ++l) {
        std::size_t lineEnd = std::min(starts[l + 1] - 1, text.size());
        lineEnd -= lineEnd > starts[l] && text[lineEnd - 1] == '\r' ? 1 : 0;
        const std::size_t from = codeEnds[l].value_or(starts[l]);
        if (from > lineEnd) {
            continue;
        }
        if (const std::optional<std::size_t> comment = commentEndingLine(text, from, lineEnd)) {
            comments[l] = TrailingComment{from, *comment, !codeEnds[l]};
        }
    }
    return comments;
}

// The respacings that keep each run of trailing comments aligned as the library aligned it,
// once the lines' code grew by `grows` (per line): the widest line one blank from its
// comment, the others' comments in the same column, comment lines that continue them too.
void realignedComments(std::string_view text, const PpTokens& tokens,
                       const std::vector<long>& grows, std::vector<Respacing>& found) {
    const std::vector<std::size_t> starts = lineStartsOf(text);
    const auto comments = trailingComments(text, tokens, starts);
    const auto column = [&](std::size_t l) { return comments[l]->comment - starts[l]; };
    for (std::size_t first = 0; first < comments.size();) {
        if (!comments[first] || comments[first]->alone) {
            ++first;
            continue;
        }
        std::size_t end = first + 1;
        bool changed = grows[first] != 0;
        while (end < comments.size() && comments[end] && column(end) == column(first)) {
            changed = changed || grows[end] != 0;
            ++end;
        }
        if (changed) {
            long narrowest = 0;
            bool any = false;
            for (std::size_t l = first; l < end; ++l) {
                if (!comments[l]->alone) {
                    const long gap = static_cast<long>(comments[l]->comment - comments[l]->codeEnd);
                    narrowest = any ? std::min(narrowest, gap - grows[l]) : gap - grows[l];
                    any = true;
                }
            }
            const long shift = 1 - narrowest;
            for (std::size_t l = first; l < end; ++l) {
                const TrailingComment& c = *comments[l];
                const long gap = static_cast<long>(c.comment - c.codeEnd) - grows[l] + shift;
                found.push_back({c.codeEnd, c.comment,
                                 std::string(static_cast<std::size_t>(std::max(gap, 1L)), ' ')});
            }
        }
        first = end;
    }
}

// The respacings that move the lines that continue a block comment, opened after the code
// of a line that grew or shrank by `grows`, by as much as that line: the library moves them
// with the comment's start, and a run after this one must find them where it would put
// them. The lines moved count as grown in `grows` too (their backslashes stay in place).
void continuedCommentsMoved(std::string_view text, const PpTokens& tokens,
                            std::vector<long>& grows, std::vector<Respacing>& found) {
    const std::vector<std::size_t> starts = lineStartsOf(text);
    const std::vector<std::optional<std::size_t>> codeEnds = codeEndsOf(tokens, starts);
    for (std::size_t l = 0; l + 1 < grows.size(); ++l) {
        if (grows[l] == 0 || !codeEnds[l]) {
            continue;
        }
        const std::size_t lineEnd = std::min(starts[l + 1] - 1, text.size());
        const std::string_view rest = text.substr(*codeEnds[l], lineEnd - *codeEnds[l]);
        const std::size_t open = rest.find("/*");
        if (open == std::string_view::npos || rest.find("*/", open + 2) != std::string_view::npos) {
            continue;
        }
        const long moved = grows[l];
        for (std::size_t c = l + 1; c + 1 < starts.size(); ++c) {
            const std::size_t begin = starts[c];
            const std::size_t end = std::min(starts[c + 1] - 1, text.size());
            std::size_t blanks = begin;
            while (blanks < end && text[blanks] == ' ') {
                ++blanks;
            }
            const long width = static_cast<long>(blanks - begin) + moved;
            if (width >= 0) {
                found.push_back({begin, blanks, std::string(static_cast<std::size_t>(width), ' ')});
                grows[c] += moved;
            }
            if (text.substr(begin, end - begin).find("*/") != std::string_view::npos) {
                break;
            }
        }
    }
}

// The respacings that keep in its column the backslash that continues each line of a
// directive whose code grew or shrank by `grows` (per line), where the blanks before it allow.
void backslashesKept(std::string_view text, const std::vector<long>& grows,
                     std::vector<Respacing>& found) {
    const std::vector<std::size_t> starts = lineStartsOf(text);
    for (std::size_t l = 0; l + 1 < starts.size(); ++l) {
        if (grows[l] == 0) {
            continue;
        }
        std::size_t end = std::min(starts[l + 1] - 1, text.size());
        end -= end > starts[l] && text[end - 1] == '\r' ? 1 : 0;
        if (end == starts[l] || text[end - 1] != '\\') {
            continue;
        }
        std::size_t blanks = end - 1;
        while (blanks > starts[l] && isBlank(text[blanks - 1])) {
            --blanks;
        }
        const long width = static_cast<long>(end - 1 - blanks) - grows[l];
        if (blanks < end - 1) {
            found.push_back({blanks, end - 1,
                             std::string(static_cast<std::size_t>(std::max(width, 1L)), ' ')});
        }
    }
}

// `respacings` sorted, one at each place, with those that keep the trailing comments aligned
// and the backslashes that continue directives in their columns on the lines whose code they
// make grow or shrink. Where one would join lines, those are left where the layout put them.
std::vector<Respacing> keepingCommentColumns(std::string_view text, const PpTokens& result,
                                             std::vector<Respacing> respacings) {
    std::sort(respacings.begin(), respacings.end());
    respacings.erase(std::unique(respacings.begin(), respacings.end(),
                                 [](const Respacing& a, const Respacing& b) {
                                     return a.begin == b.begin;
                                 }),
                     respacings.end());
    const std::vector<std::size_t> starts = lineStartsOf(text);
    std::vector<long> grows(starts.size() - 1, 0);
    for (const Respacing& r : respacings) {
        const auto line = static_cast<std::size_t>(
            std::upper_bound(starts.begin(), starts.end(), r.begin) - starts.begin() - 1);
        if (starts[line + 1] <= r.end) {
            return respacings;
        }
        grows[line] += static_cast<long>(r.with.size()) - static_cast<long>(r.end - r.begin);
    }
    realignedComments(text, result, grows, respacings);
    continuedCommentsMoved(text, result, grows, respacings);
    backslashesKept(text, grows, respacings);
    std::sort(respacings.begin(), respacings.end());
    return respacings;
}

} // namespace

std::string withStringifiedSpacing(const SpacingRequest& request) {
    if (request.stringified.empty()) {
        return request.laidOut;
    }
    const PpTokens result(request.laidOut);
    const TokenAlignment alignment = alignTokens(request.given, result, request.braces);
    std::vector<Respacing> respacings;
    for (const TokenRange& range : request.stringified) {
        respacingsOf(request, result, alignment, range, respacings);
    }
    if (respacings.empty()) {
        return request.laidOut;
    }
    const std::vector<Respacing> all =
        keepingCommentColumns(request.laidOut, result, std::move(respacings));
    std::string text;
    text.reserve(request.laidOut.size() + all.size());
    std::size_t copied = 0;
    for (const Respacing& r : all) {
        text.append(request.laidOut, copied, r.begin - copied).append(r.with);
        copied = r.end;
    }
    return text.append(request.laidOut, copied);
}

} // namespace tarvelin::formatter
