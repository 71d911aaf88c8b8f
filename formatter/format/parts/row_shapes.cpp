/*
 * Measures laid-out text so that runs of one list, formatted apart, can be compared for the same
 * shape. Token positions are turned into a line start and a column, and brackets are counted so
 * that only tokens at the elements' own level matter. The comparing object takes the first shape
 * it is given as the pattern and holds later ones to it, so its answers depend on the order of
 * calls.
 */
#include "formatter/format/parts/row_shapes.h"

#include "formatter/format/parts/braced_lists.h"

namespace tarvelin::formatter {
namespace {

// The columns of the `=` of `assignments` (line and column each) that the library aligns:
// those with another on a line next to theirs.
AlignedColumns alignedAssignments(
    const std::vector<std::pair<std::size_t, std::size_t>>& assignments) {
    AlignedColumns aligned;
    std::set<std::size_t> lines;
    for (const auto& [line, column] : assignments) {
        lines.insert(line);
    }
    for (const auto& [line, column] : assignments) {
        if (lines.contains(line - 1) || lines.contains(line + 1)) {
            aligned.insert({'=', column});
        }
    }
    return aligned;
}

} // namespace

LinePlace linePlace(std::string_view text, std::size_t at) {
    std::size_t begin = at;
    bool blanks = true;
    // The byte at `at` itself is not tested: in "a\n  b" with `at` 4 this gives line start 2 and
    // true.
    while (begin > 0 && text[begin - 1] != '\n') {
        --begin;
        blanks = blanks && (text[begin] == ' ' || text[begin] == '\t');
    }
    return {begin, blanks};
}

bool LineShapes::fits(const std::vector<std::size_t>& columns) {
    if (!seen_) {
        seen_ = true;
        columns_ = columns;
        return true;
    }
    return columns == columns_;
}

bool LineShapes::alignsAlike(const AlignedColumns& aligned) {
    if (!alignedSeen_) {
        alignedSeen_ = true;
        aligned_ = aligned;
        return true;
    }
    return aligned == aligned_;
}

AlignedColumns alignedColumns(const PpTokens& laid, std::size_t from, std::size_t to,
                              bool withAssignments) {
    const std::string_view out = laid.source();
    AlignedColumns aligned;
    // The line and column of each `=` at the level of the elements.
    std::vector<std::pair<std::size_t, std::size_t>> assignments;
    int depth = 0;
    for (std::size_t i = from; i < to; ++i) {
        const std::string_view text = laid.text(i);
        // The gap before `from` lies outside the range, and for token 0 there is no token before
        // it.
        if (depth == 0 && i > from) {
            const std::string_view gap =
                out.substr(laid[i - 1].end, laid[i].begin - laid[i - 1].end);
            const std::size_t comment = gap.find('/');
            if (comment != std::string_view::npos &&
                gap.substr(0, comment).find('\n') == std::string_view::npos) {
                const std::size_t at = laid[i - 1].end + comment;
                aligned.insert({'/', at - linePlace(out, at).lineBegin});
            }
            if (text == "=" && withAssignments) {
                assignments.emplace_back(laid.lineOf(laid[i].begin),
                                         laid[i].begin - linePlace(out, laid[i].begin).lineBegin);
            }
        }
        // Stepping after the checks lets an opening bracket count as outside itself, while its
        // closer still counts as inside.
        depth += bracketStep(text);
    }
    aligned.merge(alignedAssignments(assignments));
    return aligned;
}

std::set<std::size_t> assignmentLines(const PpTokens& laid, std::size_t from) {
    std::set<std::size_t> lines;
    int depth = 0;
    // The list's own closing brace takes the depth to -1, which ends the scan before the closers
    // and `;` after it.
    for (std::size_t i = from; i < laid.size() && depth >= 0; ++i) {
        const std::string_view text = laid.text(i);
        if (depth == 0 && text == "=") {
            lines.insert(laid.lineOf(laid[i].begin));
        }
        depth += bracketStep(text);
    }
    return lines;
}

} // namespace tarvelin::formatter
