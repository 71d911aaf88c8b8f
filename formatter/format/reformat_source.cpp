#include "formatter/format/reformat_source.h"

#include "formatter/format/house_style.h"
#include "formatter/format/kept_text.h"
#include "formatter/format/meaning_check.h"
#include "formatter/format/part_formatting.h"
#include "formatter/format/preprocessing_tokens.h"
#include "formatter/format/stringifying_macros.h"
#include "formatter/format/top_level_parts.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>

namespace tarvelin::formatter {
namespace {

// Comments on lines up to this long are re-wrapped. The library's time to wrap a comment
// grows with the square of its length: one of 64 KiB takes it a second, one of 10 MiB hours.
constexpr std::size_t kLongestReflowedLine = 8 << 10;

// How many times a result that would change what the code means is mended, each time
// keeping more of the original as it was, before the file is refused.
constexpr int kMostMendings = 24;

// Passes over a mended text at most, the first included, until one changes nothing more.
constexpr int kMostPasses = 4;

// The length of the longest line of `code`.
std::size_t longestLine(std::string_view code) {
    std::size_t longest = 0;
    while (!code.empty()) {
        const std::size_t end = std::min(code.find('\n'), code.size());
        longest = std::max(longest, end);
        code.remove_prefix(std::min(end + 1, code.size()));
    }
    return longest;
}

// The tokens of `original` before which the white space still changed in the library's
// last round (a backslash and a blank before a line's end makes it add lines each round):
// kept with the white space around them as the original has it, so that the next run
// gives the same.
std::vector<KeptPart> restlessParts(const PpTokens& original, const std::string& roundBefore,
                                    const std::string& lastRound, BracesAdded braces) {
    std::vector<KeptPart> parts;
    const PpTokens before(roundBefore);
    const PpTokens last(lastRound);
    const TokenAlignment rounds = alignTokens(before, last, braces);
    const TokenAlignment fromOriginal = alignTokens(original, last, braces);
    const auto gapBefore = [](const PpTokens& tokens, std::size_t index) {
        const std::size_t start = index == 0 ? 0 : tokens[index - 1].end;
        return tokens.source().substr(start, tokens[index].begin - start);
    };
    for (std::size_t j = 0; j < last.size(); ++j) {
        const std::int32_t earlier = rounds.origin[j];
        const std::int32_t first = fromOriginal.origin[j];
        if (earlier < 0 || first < 0) {
            continue;
        }
        const auto index = static_cast<std::size_t>(first);
        if (gapBefore(before, static_cast<std::size_t>(earlier)) != gapBefore(last, j)) {
            parts.push_back({{index, index}, KeptEdges::WithGaps});
        }
    }
    // And after the last token, up to the end.
    const auto tail = [](const PpTokens& tokens) {
        return tokens.size() == 0 ? tokens.source()
                                  : tokens.source().substr(tokens[tokens.size() - 1].end);
    };
    if (original.size() > 0 && tail(before) != tail(last)) {
        parts.push_back({{original.size() - 1, original.size() - 1}, KeptEdges::WithGaps});
    }
    return parts;
}

// Whether `tokens` hold a conditional directive (#if, #ifdef, #ifndef).
bool hasConditionals(const PpTokens& tokens) {
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (tokens[i].startsDirective && tokens[i + 1].directive == tokens[i].directive) {
            const std::string_view name = tokens.text(i + 1);
            if (name == "if" || name == "ifdef" || name == "ifndef") {
                return true;
            }
        }
    }
    return false;
}

// Whether a token of the line numbered `line` (in decimal) belongs to a directive.
bool inDirective(const PpTokens& tokens, const std::string& line) {
    const std::size_t number = std::strtoul(line.c_str(), nullptr, 10);
    return std::any_of(tokens.tokens().begin(), tokens.tokens().end(), [&](const PpToken& token) {
        return token.directive >= 0 && tokens.lineOf(token.begin) <= number &&
               number <= tokens.lineOf(token.end - 1);
    });
}

// The logical lines around `where`, `extra` more on either side.
TokenRange linesAround(const PpTokens& tokens, TokenRange where, std::size_t extra) {
    TokenRange lines{tokens.lineBegin(where.first), tokens.lineEnd(where.last) - 1};
    for (std::size_t k = 0; k < extra; ++k) {
        if (lines.first > 0) {
            lines.first = tokens.lineBegin(lines.first - 1);
        }
        if (lines.last + 1 < tokens.size()) {
            lines.last = tokens.lineEnd(lines.last + 1) - 1;
        }
    }
    return lines;
}

// Whether `lines` lie inside one of the `kept` parts already.
bool alreadyKept(const std::vector<KeptPart>& kept, TokenRange lines) {
    return std::any_of(kept.begin(), kept.end(), [&](const KeptPart& part) {
        return part.edges == KeptEdges::WithGaps && part.tokens.first <= lines.first &&
               lines.last <= part.tokens.last;
    });
}

// `laidOut`, the formatted `original`, with the `kept` parts as the original has them, and
// with the lines around each place where it would mean something else kept as they were
// too, until it means what the original means. A file that does not get there is refused
// with the line of the first such place.
Expected<std::string> keepMeaning(const PpTokens& original, const std::string& laidOut,
                                  BracesAdded braces, const std::vector<TokenRange>& stringified,
                                  std::vector<KeptPart> kept, const std::string& path) {
    const PpTokens formatted(laidOut);
    const TokenAlignment paired = alignTokens(original, formatted, braces);
    std::size_t extra = 0;
    MeaningDifference difference;
    for (int mending = 0; mending <= kMostMendings; ++mending) {
        // The layout as it is needs no second reading.
        const bool asLaidOut = kept.empty();
        std::string candidate =
            asLaidOut ? std::string() : keepOriginalText(original, formatted, paired, kept);
        std::optional<PpTokens> mended;
        if (!asLaidOut) {
            mended.emplace(candidate);
        }
        const PpTokens& result = asLaidOut ? formatted : *mended;
        const auto found = findMeaningDifference(
            original, result,
            asLaidOut ? paired : alignTokens(original, result, braces), stringified);
        if (!found) {
            return asLaidOut ? laidOut : candidate;
        }
        difference = *found;
        TokenRange lines = linesAround(original, difference.where, extra);
        while (alreadyKept(kept, lines) &&
               (lines.first > 0 || lines.last + 1 < original.size())) {
            extra = extra == 0 ? 1 : extra * 2;
            lines = linesAround(original, difference.where, extra);
        }
        kept.push_back({lines, KeptEdges::WithGaps});
    }
    const std::size_t line = original.lineOf(original[difference.where.first].begin);
    return Failure{path, Reason::MeaningWouldChange, 0, std::to_string(line)};
}

// A formatted text, and whether parts of it were put back as the original had them.
struct Formatted {
    std::string text;
    bool mended = false;
};

// One pass of formatting `code`: laid out by the library (part by part when it is larger
// than `partBytes`), then mended where the layout would change what the code means.
// `known` holds the tokens of `code` if they were read already; they are read only when the
// layout changes something. `unparsed`: whether the file has conditionals (see
// UnparsedLines), which formatting never changes.
Expected<Formatted> formatKeepingMeaning(const clang::format::FormatStyle& style,
                                         std::string_view code, const PpTokens* known,
                                         UnparsedLines unparsed, const std::string& path,
                                         std::size_t partBytes, StableParts* stable) {
    std::optional<PpTokens> lexed;
    const auto tokensOfCode = [&]() -> const PpTokens& {
        if (known == nullptr && !lexed) {
            lexed.emplace(code);
        }
        return known != nullptr ? *known : *lexed;
    };
    std::optional<std::string> roundBefore;
    const auto layOut = [&](UnparsedLines lines) {
        return code.size() > partBytes ? formatInParts(style, code, path, partBytes, lines, stable)
                                       : formatWhole(style, code, path, lines, &roundBefore);
    };
    auto laidOut = layOut(unparsed);
    // A macro's body need not be C on its own (a parenthesis it leaves open, say): a line
    // the library cannot parse there is left as it is.
    if (!laidOut && laidOut.failure().reason == Reason::SyntaxError &&
        inDirective(tokensOfCode(), laidOut.failure().detail)) {
        laidOut = layOut(UnparsedLines::LeftAsTheyAre);
    }
    if (!laidOut) {
        return laidOut.failure();
    }
    const std::string& text = laidOut.value();
    if (text == code) {
        return Formatted{text};
    }
    const PpTokens& original = tokensOfCode();
    const BracesAdded braces = style.InsertBraces ? BracesAdded::Yes : BracesAdded::No;
    const StringifyingMacros macros = macrosSeenBy(path, original);
    const std::vector<TokenRange> stringified = macros.stringifiedArguments(original);
    std::vector<KeptPart> kept = placeholderParts(original);
    for (const TokenRange& argument : stringified) {
        kept.push_back({argument, KeptEdges::Inside});
    }
    if (roundBefore) {
        for (const KeptPart& part : restlessParts(original, *roundBefore, text, braces)) {
            kept.push_back(part);
        }
    }
    // A comment left open at the end is kept whole: the library puts braces into it.
    if (original.endsInOpenComment() && original.size() > 0) {
        kept.push_back({{original.size() - 1, original.size() - 1}, KeptEdges::WithGaps});
    }
    auto mended = keepMeaning(original, text, braces, stringified, std::move(kept), path);
    if (!mended) {
        return mended.failure();
    }
    const bool changed = mended.value() != text;
    return Formatted{std::move(mended.value()), changed};
}

} // namespace

clang::format::FormatStyle sourceStyle(std::string_view code, const StyleChoices& choices) {
    clang::format::FormatStyle style = houseStyle(choices);
    style.ReflowComments = longestLine(code) <= kLongestReflowedLine;
    return style;
}

Expected<std::string> reformatSource(std::string_view code, const StyleChoices& choices,
                                     const std::string& path) {
    return reformatSourceInParts(code, choices, path, kWholeFormattingBytes);
}

Expected<std::string> reformatSourceInParts(std::string_view code, const StyleChoices& choices,
                                            const std::string& path, std::size_t wholeBytes) {
    if (code.size() > std::numeric_limits<unsigned>::max()) {
        return Failure{path, Reason::TooLargeForLibrary};
    }
    // The size of the parts a text is cut into: a run cuts what is larger than `wholeBytes`.
    const auto cutsText = [&](std::string_view text) {
        return layoutStableBytes(text) > wholeBytes;
    };
    const auto partBytesIf = [](bool cut) {
        return cut ? kPartBytes : std::numeric_limits<std::size_t>::max();
    };
    const PpTokens original(code);
    const UnparsedLines unparsed =
        hasConditionals(original) ? UnparsedLines::LeftAsTheyAre : UnparsedLines::Refused;
    StableParts stable;
    const bool codeCut = cutsText(code);
    auto once = formatKeepingMeaning(sourceStyle(code, choices), code, &original, unparsed, path,
                                     partBytesIf(codeCut), &stable);
    if (!once) {
        return once.failure();
    }
    const bool cut = codeCut || cutsText(once.value().text);
    if (!once.value().mended && !cut) {
        return std::move(once.value().text);
    }
    // A mended text holds parts the library would lay out again, and the parts of a cut
    // text were each laid out with only the lines around them: more passes, each the one a
    // later run would make, until one changes nothing more, so that a later run leaves the
    // result as it is, as long as each still means what `code` means. A cut result is cut
    // where its source was, so such a pass finds most parts among those seen to stay.
    const BracesAdded braces =
        houseStyle(choices).InsertBraces ? BracesAdded::Yes : BracesAdded::No;
    const std::vector<TokenRange> stringified =
        macrosSeenBy(path, original).stringifiedArguments(original);
    std::string current = std::move(once.value().text);
    for (int pass = 1; pass < kMostPasses; ++pass) {
        auto next = formatKeepingMeaning(sourceStyle(current, choices), current, nullptr,
                                         unparsed, path, partBytesIf(cutsText(current)), &stable);
        if (!next || next.value().text == current) {
            break;
        }
        const PpTokens result(next.value().text);
        if (findMeaningDifference(original, result, alignTokens(original, result, braces),
                                  stringified)) {
            break;
        }
        current = std::move(next.value().text);
    }
    return current;
}

} // namespace tarvelin::formatter
