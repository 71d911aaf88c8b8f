#include "formatter/format/passes/emptied_comment_lines.h"

#include "core/text_checks.h"

#include <string_view>
#include <utility>
#include <vector>

namespace tarvelin::formatter {
namespace {

// Where a span of a text lies: from `begin` up to, not including, `end`.
using Span = std::pair<std::size_t, std::size_t>;

// The lines of `comment` a blank-line pass drops, each as its line end (an empty line has
// nothing else). Offsets in `comment`. Lines end at CR LF, a lone CR or a lone LF; the first
// line of a comment holds its `/*`, so the line before any empty one lies within it.
std::vector<Span> droppedLines(std::string_view comment) {
    std::vector<Span> dropped;
    BlankLineRule rule;
    std::size_t at = 0;
    while (at < comment.size()) {
        std::size_t end = at;
        while (end < comment.size() && comment[end] != '\n' && comment[end] != '\r') {
            ++end;
        }
        if (end == comment.size()) {
            break;
        }
        const std::size_t next = end + lineEndLength(comment, end);
        if (!rule.keeps(comment.substr(at, end - at))) {
            dropped.emplace_back(at, next);
        }
        at = next;
    }
    return dropped;
}

// The text of `span` in the source of `tokens`.
std::string_view textOf(const PpTokens& tokens, const CommentSpan& span) {
    return tokens.source().substr(span.begin, span.end - span.begin);
}

} // namespace

std::optional<std::string> withoutEmptiedCommentLines(const PpTokens& source,
                                                      const PpTokens& formatted) {
    const std::vector<CommentSpan>& before = source.blockComments();
    const std::vector<CommentSpan>& after = formatted.blockComments();
    if (before.size() != after.size()) {
        return std::nullopt;
    }
    // The spans of `formatted` to leave out, in order.
    std::vector<Span> left;
    for (std::size_t i = 0; i < after.size(); ++i) {
        // Quick: most comments have no empty line at all.
        const std::string_view comment = textOf(formatted, after[i]);
        if (comment.find("\n\n") == std::string_view::npos &&
            comment.find("\n\r\n") == std::string_view::npos &&
            comment.find("\r\r") == std::string_view::npos) {
            continue;
        }
        if (!droppedLines(textOf(source, before[i])).empty()) {
            continue;
        }
        for (const auto& [begin, end] : droppedLines(comment)) {
            left.emplace_back(after[i].begin + begin, after[i].begin + end);
        }
    }
    if (left.empty()) {
        return std::nullopt;
    }
    const std::string_view text = formatted.source();
    std::string kept;
    kept.reserve(text.size());
    std::size_t copied = 0;
    for (const auto& [begin, end] : left) {
        kept.append(text.substr(copied, begin - copied));
        copied = end;
    }
    kept.append(text.substr(copied));
    return kept;
}

} // namespace tarvelin::formatter
