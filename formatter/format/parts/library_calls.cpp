#include "formatter/format/parts/library_calls.h"

#include "formatter/format/meaning/assembler_blocks.h"
#include "formatter/format/meaning/preprocessing_tokens.h"
#include "formatter/format/parts/directive_comments.h"

#include <clang/Tooling/Core/Replacement.h>

#include <algorithm>
#include <optional>

namespace tarvelin::formatter {
namespace {

using clang::format::FormatStyle;

// One round of formatting of the bytes `range` of `text` in `style` (the run's, or one made
// from it for the round), by the library as it is.
Expected<LibraryCall> formatRangeAsC(const FormatStyle& style, const LibraryRun& run,
                                     std::string_view text, const RangeInText& range) {
    const std::string& path = run.path;
    const llvm::StringRef whole(text.data(), text.size());
    clang::format::FormattingAttemptStatus status;
    const clang::tooling::Replacements replacements = clang::format::reformat(
        style, whole,
        {clang::tooling::Range(static_cast<unsigned>(range.offset),
                               static_cast<unsigned>(range.length))},
        path, &status);
    if (!status.FormatComplete && run.unparsed == UnparsedLines::Refused) {
        const long line = std::max(1L, static_cast<long>(status.Line) + range.lineShift);
        return LibraryCall{std::string(text), static_cast<std::size_t>(line)};
    }
    if (replacements.empty()) {
        return LibraryCall{std::string(text), std::nullopt};
    }
    // The replacements come ordered and apart from each other: spliced in one pass over the
    // text, without the rewriting machinery (and its source manager) the library's own
    // function sets up for each call.
    std::string result;
    result.reserve(text.size() + text.size() / 4);
    std::size_t copied = 0;
    for (const clang::tooling::Replacement& replacement : replacements) {
        const std::size_t offset = replacement.getOffset();
        const std::size_t length = replacement.getLength();
        if (offset < copied || offset + length > text.size()) {
            return Failure{path, Reason::FormattingLibrary, 0, "replacements overlap"};
        }
        result.append(text.substr(copied, offset - copied));
        const llvm::StringRef added = replacement.getReplacementText();
        result.append(added.data(), added.size());
        copied = offset + length;
    }
    result.append(text.substr(copied));
    return LibraryCall{std::move(result), std::nullopt};
}

// One round of formatting of the bytes `range` of `text` in `style`. The library reads all it
// is given as C: the inside of each inline assembler block is given to it as a stand-in (see
// AssemblerStandIns) and put back in what it gives. A stand-in it did not keep whole leaves
// the text as it is.
Expected<LibraryCall> formatRangeOfC(const FormatStyle& style, const LibraryRun& run,
                                     std::string_view text, const RangeInText& range) {
    if (!mayHoldAssembler(text)) {
        return formatRangeAsC(style, run, text, range);
    }
    const PpTokens tokens(text);
    if (!tokens.holdsAssembler()) {
        return formatRangeAsC(style, run, text, range);
    }
    const AssemblerStandIns standIns(tokens);
    const std::size_t begin = standIns.offsetOf(range.offset);
    const RangeInText inStandIns{begin, standIns.offsetOf(range.offset + range.length) - begin, 0};
    auto call = formatRangeAsC(style, run, standIns.text(), inStandIns);
    if (!call) {
        return call;
    }
    if (const std::optional<std::size_t> line = call.value().stoppedAtLine) {
        const long inFile = static_cast<long>(standIns.originalLine(*line)) + range.lineShift;
        return LibraryCall{std::string(text), static_cast<std::size_t>(std::max(1L, inFile))};
    }
    std::optional<std::string> restored = standIns.restored(call.value().text);
    return LibraryCall{restored ? std::move(*restored) : std::string(text), std::nullopt};
}

// The index of the token after the parenthesis that opens at `open` closes, outside
// directives; `tokens.size()` if it never closes.
std::size_t pastParentheses(const PpTokens& tokens, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < tokens.size(); ++i) {
        if (tokens[i].directive >= 0) {
            continue;
        }
        const std::string_view text = tokens.text(i);
        depth += text == "(" ? 1 : text == ")" ? -1 : 0;
        if (depth == 0) {
            return i + 1;
        }
    }
    return tokens.size();
}

// The index of the next token at or after `at` outside directives, or `tokens.size()`.
std::size_t nextOutsideDirectives(const PpTokens& tokens, std::size_t at) {
    while (at < tokens.size() && tokens[at].directive >= 0) {
        ++at;
    }
    return at;
}

// Whether `code` holds the body of an if, else, for, while or do without braces (an empty
// `;` body apart, which the library leaves as it is).
bool hasUnbracedBody(std::string_view code) {
    const PpTokens tokens(code);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].directive >= 0 || tokens[i].kind != TokenKind::Identifier) {
            continue;
        }
        const std::string_view word = tokens.text(i);
        std::size_t body = tokens.size();
        if (word == "if" || word == "for" || word == "while") {
            const std::size_t open = nextOutsideDirectives(tokens, i + 1);
            if (open == tokens.size() || tokens.text(open) != "(") {
                continue;
            }
            body = nextOutsideDirectives(tokens, pastParentheses(tokens, open));
        } else if (word == "else" || word == "do") {
            body = nextOutsideDirectives(tokens, i + 1);
            if (body < tokens.size() && word == "else" && tokens.text(body) == "if") {
                continue;
            }
        } else {
            continue;
        }
        if (body < tokens.size() && tokens.text(body) != "{" && tokens.text(body) != ";") {
            return true;
        }
    }
    return false;
}

} // namespace

Expected<LibraryCall> formatRange(const FormatStyle& style, const LibraryRun& run,
                                  std::string_view text, const RangeInText& range) {
    const TextEdits apart = directiveCommentsApart(text);
    const std::string given = apart.empty() ? std::string() : apart.applied(text);
    const std::size_t begin = apart.offsetOf(range.offset);
    auto call = apart.empty()
                    ? formatRangeOfC(style, run, text, range)
                    : formatRangeOfC(style, run, given,
                                     {begin, apart.offsetOf(range.offset + range.length) - begin,
                                      range.lineShift});
    if (!call || call.value().stoppedAtLine) {
        return call;
    }
    const TextEdits laidOut = directiveCommentsApart(call.value().text);
    if (!laidOut.empty()) {
        call.value().text = laidOut.applied(call.value().text);
    }
    return call;
}

FormatStyle styleFor(const FormatStyle& style, Round round, std::string_view code) {
    FormatStyle again = style;
    if (round == Round::Again && style.InsertBraces && !hasUnbracedBody(code)) {
        again.InsertBraces = false;
    }
    return again;
}


} // namespace tarvelin::formatter
