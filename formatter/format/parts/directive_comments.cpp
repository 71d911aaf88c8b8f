#include "formatter/format/parts/directive_comments.h"

#include "core/text_checks.h"
#include "formatter/format/meaning/preprocessing_tokens.h"

#include <optional>

namespace tarvelin::formatter {
namespace {

// A line of a text: where it starts, where its line end (or the text's end) is, and where
// the one after it starts.
struct Line {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t next = 0;
};

// The line that starts at `begin` of `text`.
Line lineAt(std::string_view text, std::size_t begin) {
    std::size_t end = begin;
    while (end < text.size() && !isLineEnd(text[end])) {
        ++end;
    }
    return {begin, end, end + lineEndLength(text, end)};
}

// The first byte of `line` from `from` on that is no blank.
std::size_t firstNonBlank(std::string_view text, const Line& line, std::size_t from) {
    while (from < line.end && isBlank(text[from])) {
        ++from;
    }
    return from;
}

// The column at which byte `at` of `line` is shown: a tab goes on to the next multiple of
// the house style's width, the bytes that continue a UTF-8 character take none.
std::size_t columnOf(std::string_view text, const Line& line, std::size_t at) {
    constexpr std::size_t kTabWidth = 4;
    std::size_t column = 0;
    for (std::size_t k = line.begin; k < at; ++k) {
        if (text[k] == '\t') {
            column += kTabWidth - column % kTabWidth;
        } else if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return column;
}

// Whether a `//` comment stands at `at` of `text`, up to the line's end `end`, without a
// backslash at its end (which would continue it on the next line).
bool lineCommentAt(std::string_view text, std::size_t at, std::size_t end) {
    return at + 1 < end && text[at] == '/' && text[at + 1] == '/' && text[end - 1] != '\\';
}

// The column, within its line, of the `//` comment that ends the directive whose last token
// ends at `last`, and that line; nothing when the directive does not end in one.
std::optional<std::pair<std::size_t, Line>> trailingComment(std::string_view text,
                                                            std::size_t last) {
    std::size_t begin = last;
    while (begin > 0 && !isLineEnd(text[begin - 1])) {
        --begin;
    }
    const Line line = lineAt(text, begin);
    const std::size_t comment = firstNonBlank(text, line, last);
    if (comment == last || !lineCommentAt(text, comment, line.end)) {
        return std::nullopt;
    }
    return std::pair{columnOf(text, line, comment), line};
}

// The edits for the comment lines after `line` whose comment stands in column `column`.
void setApart(std::string_view text, const Line& line, std::size_t column, TextEdits& edits) {
    std::vector<Line> aligned;
    for (Line next = lineAt(text, line.next); next.begin < text.size();
         next = lineAt(text, next.next)) {
        const std::size_t comment = firstNonBlank(text, next, next.begin);
        if (columnOf(text, next, comment) != column || !lineCommentAt(text, comment, next.end)) {
            break;
        }
        aligned.push_back(next);
    }
    if (aligned.empty()) {
        return;
    }
    const Line after = lineAt(text, aligned.back().next);
    const std::size_t indented = firstNonBlank(text, after, after.begin);
    if (columnOf(text, after, indented) == column) {
        return;
    }
    const std::string_view blanks = text.substr(after.begin, indented - after.begin);
    for (const Line& comment : aligned) {
        edits.add({comment.begin, firstNonBlank(text, comment, comment.begin), std::string(blanks)});
    }
}

} // namespace

std::string TextEdits::applied(std::string_view text) const {
    std::string result;
    result.reserve(text.size());
    std::size_t copied = 0;
    for (const Edit& edit : edits_) {
        result.append(text.substr(copied, edit.begin - copied)).append(edit.with);
        copied = edit.end;
    }
    return result.append(text.substr(copied));
}

std::size_t TextEdits::offsetOf(std::size_t offset) const {
    std::size_t shifted = offset;
    for (const Edit& edit : edits_) {
        if (edit.end > offset) {
            break;
        }
        shifted = shifted + edit.with.size() - (edit.end - edit.begin);
    }
    return shifted;
}

TextEdits directiveCommentsApart(std::string_view text) {
    TextEdits edits;
    if (text.find("//") == std::string_view::npos) {
        return edits;
    }
    const PpTokens tokens(text, TokensKept::Directives);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::int32_t directive = tokens[i].directive;
        if (directive < 0 || (i + 1 < tokens.size() && tokens[i + 1].directive == directive)) {
            continue;
        }
        if (const auto comment = trailingComment(text, tokens[i].end)) {
            setApart(text, comment->second, comment->first, edits);
        }
    }
    return edits;
}

} // namespace tarvelin::formatter
