#include "formatter/format/parts/part_formatting.h"

#include "formatter/format/meaning/assembler_blocks.h"
#include "formatter/format/parts/directive_comments.h"
#include "formatter/format/meaning/preprocessing_tokens.h"
#include "formatter/format/parts/row_runs.h"
#include "formatter/format/parts/top_level_parts.h"

#include <optional>
#include <vector>

#include <algorithm>
#include <numeric>
#include <clang/Tooling/Core/Replacement.h>

namespace tarvelin::formatter {
namespace {

using clang::format::FormatStyle;

// The bytes of a text the library lays out, and where the text stands in the file.
struct RangeInText {
    std::size_t offset = 0;
    std::size_t length = 0;
    // The file's line of a line of the text, less that line's number in the text.
    long lineShift = 0;
};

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

// The same, the text's comment lines that the library would take for part of a directive set
// apart (see directiveCommentsApart) in what it is given and in what it gives.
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

// `style` for round `round` of `code`. The first round adds the braces a text lacks; a later
// one spares the library's pass that looks for them when no body lacks them any more. (The
// library may leave one without in the first round, after an `else` that belongs to no `if`
// for one, and add it once the first round has laid the text out.)
FormatStyle styleFor(const FormatStyle& style, Round round, std::string_view code) {
    FormatStyle again = style;
    if (round == Round::Again && style.InsertBraces && !hasUnbracedBody(code)) {
        again.InsertBraces = false;
    }
    return again;
}

// Whether the library, asked to derive the line end, would take CR LF for `code`: when it
// holds more carriage returns than half its line feeds.
bool usesCrLf(std::string_view code) {
    const auto lineFeeds = std::count(code.begin(), code.end(), '\n');
    const auto returns = std::count(code.begin(), code.end(), '\r');
    return returns * 2 > lineFeeds;
}

// How many lines `text` ends.
long countLines(std::string_view text) { return std::count(text.begin(), text.end(), '\n'); }

// A text being formatted part by part.
struct PartsRun {
    // The library's run, in a style with the text's line end.
    const LibraryRun& library;
    std::string_view code;
    std::string_view lineEnd;
    StableParts* stable;
    // Further workers for the runs of a big table's rows, if any may be started.
    const PartWorkers* workers = nullptr;
    // What the next pass will give a part, for the parts laid out ahead.
    const NextPassText* nextPass = nullptr;
};

// What a part is given to the library between: its reopened conditionals before it and as
// many #endif lines after it as it leaves open, both outside the formatted range and taken
// off again.
struct PartFrame {
    std::string opening;
    std::string closing;
    // The file's line of a line of the text given, less that line's number there.
    long lineShift = 0;
};

// The frame of `part`, which starts on the line after `linesBefore` lines of the text.
PartFrame frameOf(const PartsRun& parts, const TopLevelPart& part, long linesBefore) {
    const std::string_view lineEnd = parts.lineEnd;
    PartFrame frame;
    for (std::size_t i = 0; i < part.openAtEnd; ++i) {
        frame.closing.append(lineEnd).append("#endif");
    }
    if (!frame.closing.empty()) {
        frame.closing.append(lineEnd);
    }
    for (const char c : part.reopened) {
        c == '\n' ? frame.opening.append(lineEnd) : frame.opening.append(1, c);
    }
    // A comment line between the directives and the part ends every run of aligned lines
    // there: the library would align a declaration that follows `#if defined NAME` with NAME.
    if (!frame.opening.empty()) {
        frame.opening.append("/**/").append(lineEnd);
    }
    frame.lineShift = linesBefore - countLines(frame.opening);
    return frame;
}

// How the library may treat lines it cannot parse and whether it wraps comments, the start of
// every key in StableParts; `whole` keeps the keys of texts laid out whole apart from those of
// parts, as a whole text is given to the library in the style as it is, its line end derived
// from the text.
std::string keyStart(const LibraryRun& run, bool whole) {
    const bool refused = run.unparsed == UnparsedLines::Refused;
    std::string key(1, whole ? (refused ? 'r' : 'l') : (refused ? 'R' : 'L'));
    key.append(1, run.style.ReflowComments ? 'W' : 'K');
    return key;
}

// The key of a part in StableParts: what the library is given (`laidOut` in `frame`), how it
// may treat lines it cannot parse, whether it wraps comments.
std::string keyOf(const LibraryRun& run, const PartFrame& frame, std::string_view laidOut) {
    std::string key = keyStart(run, false);
    key.append(frame.opening).append(1, '\0').append(laidOut).append(1, '\0').append(frame.closing);
    return key;
}

// The key in StableParts of a text laid out whole.
std::string wholeKeyOf(const LibraryRun& run, std::string_view laidOut) {
    return keyStart(run, true).append(laidOut);
}

// The key of a part in StableParts's parts laid out: that of keyOf, and the line end of the
// text, which the library is given as part of the style.
std::string laidOutKeyOf(const PartsRun& parts, const PartFrame& frame, std::string_view body) {
    return keyOf(parts.library, frame, body).append(parts.lineEnd);
}

// The body of `part` in the text.
std::string_view bodyOf(const PartsRun& parts, const TopLevelPart& part) {
    return parts.code.substr(part.begin, part.end - part.begin);
}

// One part formatted alone, in its frame; a part the stable parts hold is taken as it is, or
// as it was seen to come out, and a first round they hold is not made again. A part of
// kAheadBytes or more whose first round changed it, formatted while further workers have a
// free turn, has its checking round made beside the first round of the text the next pass
// will most likely give it (see NextPassText), by one of them: the next pass finds that
// round, and its checking round most often finds the text the part settles on now.
Expected<PartResult> formatPart(const PartsRun& parts, const TopLevelPart& part,
                                const PartFrame& frame) {
    const LibraryRun& run = parts.library;
    const std::string& opening = frame.opening;
    const std::string& closing = frame.closing;
    const std::string_view body = bodyOf(parts, part);
    if (parts.stable != nullptr) {
        if (parts.stable->contains(keyOf(run, frame, body))) {
            return PartResult{LibraryCall{std::string(body), std::nullopt}};
        }
        if (const std::string* seen = parts.stable->laidOutAs(laidOutKeyOf(parts, frame, body))) {
            return PartResult{LibraryCall{*seen, std::nullopt}};
        }
    }
    // One round of the library over `text`, in the part's frame.
    const auto libraryRound = [&](std::string_view text, Round which) -> Expected<LibraryCall> {
        if (which == Round::First && parts.stable != nullptr) {
            if (const std::string* seen = parts.stable->firstRoundOf(laidOutKeyOf(parts, frame, text))) {
                parts.stable->tookFirstRound();
                return LibraryCall{*seen, std::nullopt};
            }
        }
        const FormatStyle style = styleFor(run.style, which, text);
        const TextLayout layOut = [&](std::string_view piece) -> Expected<LibraryCall> {
            std::string given;
            given.reserve(opening.size() + piece.size() + closing.size());
            given.append(opening).append(piece).append(closing);
            auto laidOut =
                formatRange(style, run, given, {opening.size(), piece.size(), frame.lineShift});
            if (!laidOut || laidOut.value().stoppedAtLine) {
                return laidOut;
            }
            const std::string& out = laidOut.value().text;
            if (out.size() < opening.size() + closing.size() || !out.starts_with(opening) ||
                !out.ends_with(closing)) {
                return Failure{run.path, Reason::FormattingLibrary, 0,
                               "the lines around a part were changed"};
            }
            return LibraryCall{
                out.substr(opening.size(), out.size() - opening.size() - closing.size()),
                std::nullopt};
        };
        // A generated table too big to lay out whole is laid out by runs of its rows.
        if (auto byRows = layOutByRows(text, RowCut{}, layOut, parts.workers,
                                       parts.stable != nullptr ? &parts.stable->rowRuns()
                                                               : nullptr)) {
            return std::move(*byRows);
        }
        return layOut(text);
    };
    std::optional<LaidOutAhead> ahead;
    bool checkedOnce = false;
    auto result = settle(
        body,
        [&](std::string_view text, Round which) -> Expected<LibraryCall> {
            if (which == Round::First || checkedOnce || body.size() < kAheadBytes ||
                parts.workers == nullptr || !parts.workers->waitForTurn ||
                parts.nextPass == nullptr || !*parts.nextPass || !opening.empty() ||
                !closing.empty()) {
                return libraryRound(text, which);
            }
            checkedOnce = true;
            // The first checking round, and beside it the next pass's first round.
            const auto next = (*parts.nextPass)(body, text);
            if (!next || *next == text) {
                return libraryRound(text, which);
            }
            if (parts.stable != nullptr) {
                const std::string nextKey = laidOutKeyOf(parts, frame, *next);
                if (parts.stable->firstRoundOf(nextKey) != nullptr ||
                    parts.stable->laidOutAs(nextKey) != nullptr) {
                    return libraryRound(text, which);
                }
            }
            // One round of the library, as a part's outcome.
            const auto asPart = [&](std::string_view given, Round round) -> Expected<PartResult> {
                auto call = libraryRound(given, round);
                if (!call) {
                    return call.failure();
                }
                return PartResult{std::move(call.value())};
            };
            auto [checked, laidAhead] = formatAlongside(
                [&] { return asPart(text, Round::Again); },
                [&] { return asPart(*next, Round::First); }, *parts.workers,
                4 * body.size() + 4096);
            if (laidAhead && *laidAhead && !laidAhead->value().call.stoppedAtLine) {
                ahead = LaidOutAhead{*next, std::move(laidAhead->value().call.text)};
            }
            if (!checked) {
                return checked.failure();
            }
            return std::move(checked.value().call);
        },
        [&](std::string_view laidOut) {
            return parts.stable != nullptr && parts.stable->contains(keyOf(run, frame, laidOut));
        });
    if (!result) {
        return result.failure();
    }
    if (result.value().stoppedAtLine) {
        return PartResult{LibraryCall{{}, result.value().stoppedAtLine}};
    }
    if (!result.value().settled) {
        // Unsettled text (a line of a backslash and a blank in a branch, for one) stays as
        // written: here the whole part, so that a later run gives the same.
        return PartResult{LibraryCall{std::string(body), std::nullopt}};
    }
    return PartResult{LibraryCall{std::move(result.value().text), std::nullopt}, true,
                      std::move(ahead)};
}

} // namespace

Expected<Settled> formatWhole(const LibraryRun& run, std::string_view code,
                              StableParts* stable) {
    const auto key = [&](std::string_view text) { return wholeKeyOf(run, text); };
    if (stable != nullptr && stable->contains(key(code))) {
        return Settled{std::string(code), true, {}, std::nullopt};
    }
    auto settled = settle(
        code,
        [&](std::string_view text, Round which) {
            return formatRange(styleFor(run.style, which, text), run, text, {0, text.size(), 0});
        },
        [&](std::string_view text) { return stable != nullptr && stable->contains(key(text)); });
    if (stable != nullptr && settled && settled.value().settled) {
        stable->add(key(settled.value().text));
    }
    return settled;
}

Expected<LibraryCall> formatInParts(const LibraryRun& run, std::string_view code,
                                    std::size_t partCode, StableParts* stable,
                                    const PpTokens* tokens, const PartWorkers* workers,
                                    const NextPassText* nextPass) {
    const bool crLf = usesCrLf(code);
    FormatStyle style = run.style;
    style.LineEnding = crLf ? FormatStyle::LE_CRLF : FormatStyle::LE_LF;
    const std::string_view lineEnd = crLf ? "\r\n" : "\n";
    const LibraryRun withLineEnd{style, run.path, run.unparsed};
    const PartsRun partsRun{withLineEnd, code, lineEnd, stable, workers, nextPass};
    const std::vector<TopLevelPart> parts =
        tokens != nullptr ? cutTopLevelParts(*tokens, partCode) : cutTopLevelParts(code, partCode);
    std::vector<PartFrame> frames;
    frames.reserve(parts.size());
    long linesBefore = 0;
    std::size_t counted = 0;
    std::size_t freshParts = 0;
    // With further workers: the bytes of each part not known to stay, 0 for one that is.
    std::vector<std::size_t> freshBytes;
    for (const TopLevelPart& part : parts) {
        linesBefore += countLines(code.substr(counted, part.begin - counted));
        counted = part.begin;
        frames.push_back(frameOf(partsRun, part, linesBefore));
        if (workers == nullptr) {
            continue;
        }
        const std::string_view body = bodyOf(partsRun, part);
        const bool fresh =
            stable == nullptr || (!stable->contains(keyOf(withLineEnd, frames.back(), body)) &&
                                  !stable->laidOutAs(laidOutKeyOf(partsRun, frames.back(), body)));
        freshParts += fresh ? 1 : 0;
        freshBytes.push_back(fresh ? body.size() : 0);
    }
    // Remembers what part `i` came out as, and that it stays as it is when it does.
    const auto remember = [&](std::size_t i, const PartResult& result) {
        if (stable == nullptr || result.call.stoppedAtLine) {
            return;
        }
        if (result.stays) {
            stable->add(keyOf(withLineEnd, frames[i], result.call.text));
        }
        stable->addLaidOut(laidOutKeyOf(partsRun, frames[i], bodyOf(partsRun, parts[i])),
                           result.call.text);
        if (result.ahead) {
            stable->addFirstRound(laidOutKeyOf(partsRun, frames[i], result.ahead->given),
                                  result.ahead->firstRound);
        }
    };
    // Formats part `i`, and remembers it.
    const auto formatAndRemember = [&](std::size_t i) -> Expected<PartResult> {
        auto result = formatPart(partsRun, parts[i], frames[i]);
        if (result) {
            remember(i, result.value());
        }
        return result;
    };
    // Parts formatted by further workers, when cores are free; each of those that stays is
    // remembered here as it would be had this worker formatted it. The workers take the
    // biggest parts first, so that no big part begins when the others are nearly done and
    // holds the text's end alone.
    std::vector<std::optional<Expected<PartResult>>> done(parts.size());
    if (workers != nullptr) {
        std::vector<std::size_t> order(parts.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return freshBytes[a] > freshBytes[b];
        });
        auto taken = formatPartsAtOnce(
            parts.size(), freshParts, [&](std::size_t i) { return formatAndRemember(order[i]); },
            *workers, 4 * code.size() + 4096);
        for (std::size_t i = 0; i < taken.size(); ++i) {
            done[order[i]] = std::move(taken[i]);
        }
    }
    // Between two parts the whole file has one line end more than empty lines it keeps.
    const std::size_t mostLineEnds = std::size_t{style.MaxEmptyLinesToKeep} + 1;
    std::string joined;
    joined.reserve(code.size() + code.size() / 8);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const TopLevelPart& part = parts[i];
        // A part no worker delivered is formatted here, in its turn: its outcome is the one
        // formatting part after part gives, a failure included.
        auto formatted = done[i] ? std::move(*done[i]) : formatAndRemember(i);
        if (!formatted) {
            return formatted.failure();
        }
        const LibraryCall& call = formatted.value().call;
        if (call.stoppedAtLine) {
            return call;
        }
        if (done[i]) {
            remember(i, formatted.value());
        }
        joined += call.text;
        if (i + 1 < parts.size()) {
            for (std::size_t n = std::clamp<std::size_t>(part.newlinesAfter, 1, mostLineEnds);
                 n > 0; --n) {
                joined += lineEnd;
            }
        }
    }
    return LibraryCall{std::move(joined), std::nullopt};
}

} // namespace tarvelin::formatter
