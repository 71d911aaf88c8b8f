#include "formatter/format/parts/part_formatting.h"

#include "formatter/format/meaning/preprocessing_tokens.h"
#include "formatter/format/parts/row_runs.h"
#include "formatter/format/parts/top_level_parts.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

namespace tarvelin::formatter {
namespace {

using clang::format::FormatStyle;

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

// A part the stable parts hold: as it is, or as it was seen to come out; nothing for one they
// do not hold.
std::optional<PartResult> partSeenBefore(const PartsRun& parts, const PartFrame& frame,
                                         std::string_view body) {
    if (parts.stable == nullptr) {
        return std::nullopt;
    }
    if (parts.stable->contains(keyOf(parts.library, frame, body))) {
        return PartResult{LibraryCall{std::string(body), std::nullopt}};
    }
    if (const std::string* seen = parts.stable->laidOutAs(laidOutKeyOf(parts, frame, body))) {
        return PartResult{LibraryCall{*seen, std::nullopt}};
    }
    return std::nullopt;
}

// The rounds of the library over one part, in its frame. A part of kAheadBytes or more whose
// first round changed it, formatted while further workers have a free turn, has its checking
// round made beside the first round of the text the next pass will most likely give it (see
// NextPassText), by one of them: the next pass finds that round, and its checking round most
// often finds the text the part settles on now.
class PartRounds {
public:
    PartRounds(const PartsRun& parts, const PartFrame& frame, std::string_view body)
        : parts_(parts), frame_(frame), body_(body) {}

    // Round `which` over `text`, as settle asks for it.
    Expected<LibraryCall> round(std::string_view text, Round which) {
        if (which == Round::First || checkedOnce_ || !mayLayOutAhead()) {
            return libraryRound(text, which);
        }
        checkedOnce_ = true;
        return checkedBesideNextPass(text, which);
    }

    // Whether the stable parts hold `laidOut`, in the part's frame, as staying as it is.
    bool knownToStay(std::string_view laidOut) const {
        return parts_.stable != nullptr &&
               parts_.stable->contains(keyOf(parts_.library, frame_, laidOut));
    }

    // What was laid out ahead for the next pass, if anything was.
    std::optional<LaidOutAhead> takeAhead() { return std::move(ahead_); }

private:
    bool mayLayOutAhead() const {
        return body_.size() >= kAheadBytes && parts_.workers != nullptr &&
               parts_.workers->waitForTurn && parts_.nextPass != nullptr && *parts_.nextPass &&
               frame_.opening.empty() && frame_.closing.empty();
    }

    // The first checking round over `text`, and beside it the next pass's first round.
    Expected<LibraryCall> checkedBesideNextPass(std::string_view text, Round which) {
        const auto next = (*parts_.nextPass)(body_, text);
        if (!next || *next == text || seenAhead(*next)) {
            return libraryRound(text, which);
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
            [&] { return asPart(*next, Round::First); }, *parts_.workers,
            4 * body_.size() + 4096);
        if (laidAhead.done() && laidAhead.outcome() &&
            !laidAhead.outcome().value().call.stoppedAtLine) {
            Expected<PartResult> delivered = std::move(laidAhead).take();
            ahead_ = LaidOutAhead{*next, std::move(delivered.value().call.text)};
        }
        if (!checked) {
            return checked.failure();
        }
        return std::move(checked.value().call);
    }

    // Whether the stable parts know what the part given as `next` comes out as, or its first
    // round, already.
    bool seenAhead(std::string_view next) const {
        if (parts_.stable == nullptr) {
            return false;
        }
        const std::string nextKey = laidOutKeyOf(parts_, frame_, next);
        return parts_.stable->firstRoundOf(nextKey) != nullptr ||
               parts_.stable->laidOutAs(nextKey) != nullptr;
    }

    // One round of the library over `text`, in the part's frame; a first round the stable
    // parts hold is not made again, and a generated table too big to lay out whole is laid
    // out by runs of its rows.
    Expected<LibraryCall> libraryRound(std::string_view text, Round which) const {
        if (which == Round::First && parts_.stable != nullptr) {
            if (const std::string* seen =
                    parts_.stable->firstRoundOf(laidOutKeyOf(parts_, frame_, text))) {
                return LibraryCall{*seen, std::nullopt};
            }
        }
        const FormatStyle style = styleFor(parts_.library.style, which, text);
        const TextLayout layOut = [&](std::string_view piece) {
            return layOutInFrame(style, piece);
        };
        RowsLayout byRows =
            layOutByRows(text, RowCut{}, layOut, parts_.workers,
                         parts_.stable != nullptr ? &parts_.stable->rowRuns() : nullptr);
        return byRows.done() ? std::move(byRows).take() : layOut(text);
    }

    // `piece` laid out in `style` between the part's opening and closing lines, which must
    // come back as they were given.
    Expected<LibraryCall> layOutInFrame(const FormatStyle& style, std::string_view piece) const {
        const std::string& opening = frame_.opening;
        const std::string& closing = frame_.closing;
        std::string given;
        given.reserve(opening.size() + piece.size() + closing.size());
        given.append(opening).append(piece).append(closing);
        auto laidOut = formatRange(style, parts_.library, given,
                                   {opening.size(), piece.size(), frame_.lineShift});
        if (!laidOut || laidOut.value().stoppedAtLine) {
            return laidOut;
        }
        const std::string& out = laidOut.value().text;
        if (out.size() < opening.size() + closing.size() || !out.starts_with(opening) ||
            !out.ends_with(closing)) {
            return Failure{parts_.library.path, Reason::FormattingLibrary, 0,
                           "the lines around a part were changed"};
        }
        return LibraryCall{
            out.substr(opening.size(), out.size() - opening.size() - closing.size()),
            std::nullopt};
    }

    const PartsRun& parts_;
    const PartFrame& frame_;
    std::string_view body_;
    bool checkedOnce_ = false;
    std::optional<LaidOutAhead> ahead_;
};

// What a part settled as `result` (from `body`) comes to.
Expected<PartResult> partOutcome(Expected<Settled> result, std::string_view body,
                                 std::optional<LaidOutAhead> ahead) {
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

// One part formatted alone, in its frame; a part the stable parts hold is taken as it is, or
// as it was seen to come out, and a first round they hold is not made again (see PartRounds).
Expected<PartResult> formatPart(const PartsRun& parts, const TopLevelPart& part,
                                const PartFrame& frame) {
    const std::string_view body = bodyOf(parts, part);
    if (std::optional<PartResult> seen = partSeenBefore(parts, frame, body)) {
        return std::move(*seen);
    }
    PartRounds rounds(parts, frame, body);
    auto result = settle(
        body, [&](std::string_view text, Round which) { return rounds.round(text, which); },
        [&](std::string_view laidOut) { return rounds.knownToStay(laidOut); });
    return partOutcome(std::move(result), body, rounds.takeAhead());
}

// A text cut into parts, each in its frame, and which of them are not known to stay.
class TextInParts {
public:
    TextInParts(const PartsRun& run, std::vector<TopLevelPart> parts)
        : run_(run), parts_(std::move(parts)) {
        frames_.reserve(parts_.size());
        long linesBefore = 0;
        std::size_t counted = 0;
        for (const TopLevelPart& part : parts_) {
            linesBefore += countLines(run_.code.substr(counted, part.begin - counted));
            counted = part.begin;
            frames_.push_back(frameOf(run_, part, linesBefore));
            if (run_.workers != nullptr) {
                noteFresh(part, frames_.back());
            }
        }
    }

    // Parts formatted by further workers, when cores are free; each of those that stays is
    // remembered here as it would be had this worker formatted it. The workers take the
    // biggest parts first, so that no big part begins when the others are nearly done and
    // holds the text's end alone.
    std::vector<DeliveredPart> byFurtherWorkers() {
        std::vector<DeliveredPart> done(parts_.size());
        if (run_.workers == nullptr) {
            return done;
        }
        std::vector<std::size_t> order(parts_.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return freshBytes_[a] > freshBytes_[b];
        });
        const FormatOnePart format = [&](std::size_t i) { return formatAndRemember(order[i]); };
        auto taken = formatPartsAtOnce(
            {parts_.size(), freshParts_, format, *run_.workers, 4 * run_.code.size() + 4096});
        for (std::size_t i = 0; i < taken.size(); ++i) {
            done[order[i]] = std::move(taken[i]);
        }
        return done;
    }

    // The parts joined, those `done` lacks formatted here in their turn, with at most
    // `mostLineEnds` line ends between two.
    Expected<LibraryCall> joined(std::vector<DeliveredPart> done, std::size_t mostLineEnds) {
        std::string joined;
        joined.reserve(run_.code.size() + run_.code.size() / 8);
        for (std::size_t i = 0; i < parts_.size(); ++i) {
            // A part no worker delivered is formatted here, in its turn: its outcome is the one
            // formatting part after part gives, a failure included.
            const bool delivered = done[i].done();
            auto formatted = delivered ? std::move(done[i]).take() : formatAndRemember(i);
            if (!formatted) {
                return formatted.failure();
            }
            const LibraryCall& call = formatted.value().call;
            if (call.stoppedAtLine) {
                return call;
            }
            if (delivered) {
                remember(i, formatted.value());
            }
            joined += call.text;
            if (i + 1 < parts_.size()) {
                for (std::size_t n =
                         std::clamp<std::size_t>(parts_[i].newlinesAfter, 1, mostLineEnds);
                     n > 0; --n) {
                    joined += run_.lineEnd;
                }
            }
        }
        return LibraryCall{std::move(joined), std::nullopt};
    }

private:
    // Counts `part` among those not known to stay, if it is, with its bytes.
    void noteFresh(const TopLevelPart& part, const PartFrame& frame) {
        const std::string_view body = bodyOf(run_, part);
        const StableParts* stable = run_.stable;
        const bool fresh =
            stable == nullptr || (!stable->contains(keyOf(run_.library, frame, body)) &&
                                  !stable->laidOutAs(laidOutKeyOf(run_, frame, body)));
        freshParts_ += fresh ? 1 : 0;
        freshBytes_.push_back(fresh ? body.size() : 0);
    }

    // Formats part `i`, and remembers it.
    Expected<PartResult> formatAndRemember(std::size_t i) {
        auto result = formatPart(run_, parts_[i], frames_[i]);
        if (result) {
            remember(i, result.value());
        }
        return result;
    }

    // Remembers what part `i` came out as, and that it stays as it is when it does.
    void remember(std::size_t i, const PartResult& result) {
        StableParts* stable = run_.stable;
        if (stable == nullptr || result.call.stoppedAtLine) {
            return;
        }
        if (result.stays) {
            stable->add(keyOf(run_.library, frames_[i], result.call.text));
        }
        stable->addLaidOut(laidOutKeyOf(run_, frames_[i], bodyOf(run_, parts_[i])),
                           result.call.text);
        if (result.ahead) {
            stable->addFirstRound(laidOutKeyOf(run_, frames_[i], result.ahead->given),
                                  result.ahead->firstRound);
        }
    }

    const PartsRun& run_;
    const std::vector<TopLevelPart> parts_;
    std::vector<PartFrame> frames_;
    // With further workers: how many parts are not known to stay, and the bytes of each part
    // not known to stay, 0 for one that is.
    std::size_t freshParts_ = 0;
    std::vector<std::size_t> freshBytes_;
};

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

Expected<LibraryCall> formatInParts(const PartsRequest& request) {
    const bool crLf = usesCrLf(request.code);
    FormatStyle style = request.run.style;
    style.LineEnding = crLf ? FormatStyle::LE_CRLF : FormatStyle::LE_LF;
    const LibraryRun withLineEnd{style, request.run.path, request.run.unparsed};
    const PartsRun partsRun{withLineEnd,      request.code,    crLf ? "\r\n" : "\n",
                            request.stable,   request.workers, request.nextPass};
    TextInParts text(partsRun, request.tokens != nullptr
                                   ? cutTopLevelParts(*request.tokens, request.partCode)
                                   : cutTopLevelParts(request.code, request.partCode));
    std::vector<DeliveredPart> done = text.byFurtherWorkers();
    // Between two parts the whole file has one line end more than empty lines it keeps.
    return text.joined(std::move(done), std::size_t{style.MaxEmptyLinesToKeep} + 1);
}

} // namespace tarvelin::formatter
