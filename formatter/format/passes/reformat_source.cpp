#include "formatter/format/passes/reformat_source.h"

#include "formatter/format/passes/emptied_comment_lines.h"
#include "formatter/format/passes/house_style.h"
#include "formatter/format/passes/kept_as_written.h"
#include "formatter/format/passes/layout.h"
#include "formatter/format/passes/mending.h"
#include "formatter/format/meaning/preprocessing_tokens.h"
#include "formatter/format/passes/source_facts.h"
#include "formatter/format/passes/stringified_spacing.h"
#include "formatter/format/parts/top_level_parts.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

namespace tarvelin::formatter {
namespace {

// Passes over a mended or cut text at most, the first included, until one changes nothing.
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

// One file being formatted: its facts, its choices, where texts are cut, and the parts seen
// to stay as they are.
struct FileRun {
    const SourceFacts& facts;
    const StyleChoices& choices;
    // Texts with more code than this are formatted in parts.
    std::size_t wholeCode;
    // Further workers for the parts of a text that is cut, if any may be started.
    const PartWorkers* workers;
    // Where the lines of the source that the first pass kept as they were are told, if asked.
    std::vector<KeptLines>* keptLines;
    StableParts stable;

    // Whether the text of `tokens` is formatted in parts.
    bool cuts(const PpTokens& tokens) const { return layoutStableBytes(tokens) > wholeCode; }
};

// A formatted text with its tokens, and whether parts of it were put back as the original had
// them; no text when the library gave the pass's text back as it was.
struct Formatted {
    std::unique_ptr<const ReadText> read;
    bool mended = false;
    // Whether empty lines the layout made in comments were dropped: the library aligns what
    // is left of such a comment anew.
    bool dropped = false;

    // Whether a further pass over the text may change it, as far as this pass knows.
    bool passAgain() const { return mended || dropped; }
};

// What the pass after this one will most likely give a part given as `given` and laid out as
// `laidOut`: the layout mended as the whole text's is (see mend), the part read alone.
std::optional<std::string> mendedPart(const SourceFacts& facts, std::string_view given,
                                      std::string_view laidOut) {
    const PpTokens tokens(given);
    const std::vector<TokenRange> stringified = facts.stringifiedIn(tokens);
    const BracesAdded braces = facts.braces();
    const std::string laid(laidOut);
    const std::optional<std::string> settledAll;
    const std::string respaced = withStringifiedSpacing({tokens, laid, stringified, braces});
    auto kept = keptAsWritten({tokens, laid, settledAll, braces});
    auto mended = mend({tokens, respaced, braces, stringified, std::move(kept), facts.path()});
    if (!mended) {
        return std::nullopt;
    }
    return mended.value()->text;
}

// One pass over `text` (the source, or a text formatted from it; `known` its tokens if they
// were read already): laid out, then mended where the layout would change what it means;
// with no empty lines kept, without those the layout made in comments.
Expected<Formatted> formatPass(FileRun& run, std::string_view text, const PpTokens* known) {
    const clang::format::FormatStyle style = sourceStyle(text, run.choices);
    TokensWhenAsked tokens(text, known);
    const std::size_t partCode =
        run.cuts(tokens.get()) ? kPartCode : std::numeric_limits<std::size_t>::max();
    const NextPassText nextPass = [&](std::string_view given, std::string_view laidOut) {
        return mendedPart(run.facts, given, laidOut);
    };
    auto laidOut =
        layOut({style, text, tokens, run.facts, partCode, run.stable, run.workers, &nextPass});
    if (!laidOut) {
        return laidOut.failure();
    }
    if (laidOut.value().text == text) {
        return Formatted{};
    }
    const PpTokens& read = tokens.get();
    const std::vector<TokenRange> stringified =
        &read == &run.facts.tokens() ? run.facts.stringified() : run.facts.stringifiedIn(read);
    const BracesAdded braces = run.facts.braces();
    const std::string respaced =
        withStringifiedSpacing({read, laidOut.value().text, stringified, braces});
    auto kept =
        keptAsWritten({read, laidOut.value().text, laidOut.value().unsettledRoundBefore, braces});
    std::vector<KeptLines>* told = &read == &run.facts.tokens() ? run.keptLines : nullptr;
    auto mended = mend({read, respaced, braces, stringified, std::move(kept), run.facts.path(),
                        kMostMendings, told});
    if (!mended) {
        return mended.failure();
    }
    const bool changed = mended.value()->text != laidOut.value().text;
    if (run.choices.emptyLines == EmptyLines::None) {
        if (auto dropped = withoutEmptiedCommentLines(read, mended.value()->tokens)) {
            return Formatted{std::make_unique<const ReadText>(std::move(*dropped)), changed, true};
        }
    }
    return Formatted{std::move(mended.value()), changed};
}

// Whether the text read as `result` means what the source of `facts` means.
bool meansTheSource(const SourceFacts& facts, const PpTokens& result) {
    const PpTokens& source = facts.tokens();
    return !findMeaningDifference(source, result, alignTokens(source, result, facts.braces()),
                                  facts.stringified());
}

// Passes over `first` (the first pass's text, read as `firstTokens`), each the one a later run
// would make, until one changes nothing more (kMostPasses in all at most), as long as each
// still means what the source means: a mended text holds parts the library would lay out
// again, one with lines dropped from its comments has comments to align anew, and the parts
// of a cut text were each laid out with only the lines around them. A cut result is cut where
// its source was, so such a pass finds most parts among those seen to stay. A text still
// changing on the last pass is given as that pass left it. Each text is read once, by the
// mending that checks it, for its meaning check and the pass after it.
std::string passesUntilUnchanged(FileRun& run, std::string_view first,
                                 const PpTokens& firstTokens) {
    std::unique_ptr<const ReadText> last;
    for (int pass = 1; pass < kMostPasses; ++pass) {
        const std::string_view text = last ? std::string_view(last->text) : first;
        auto next = formatPass(run, text, last ? &last->tokens : &firstTokens);
        if (!next || !next.value().read || next.value().read->text == text ||
            !meansTheSource(run.facts, next.value().read->tokens)) {
            break;
        }
        last = std::move(next.value().read);
    }
    return last ? last->text : std::string(first);
}

// The source of `facts` formatted: a first pass, and more when it was mended, cut or had lines
// dropped from its comments. The lines of the source the first pass kept as they were are told
// to `keptLines`, if given.
Expected<std::string> formatFacts(const SourceFacts& facts, const StyleChoices& choices,
                                  std::size_t wholeCode, const PartWorkers* workers,
                                  std::vector<KeptLines>* keptLines = nullptr) {
    const std::string_view code = facts.tokens().source();
    if (const std::optional<std::size_t> open = facts.tokens().openAssembler()) {
        return Failure{facts.path(), Reason::AssemblerOpen, 0,
                       std::to_string(facts.tokens().lineOf(*open))};
    }
    FileRun run{facts, choices, wholeCode, workers, keptLines, {}};
    auto first = formatPass(run, code, &facts.tokens());
    if (!first) {
        return first.failure();
    }
    const ReadText* read = first.value().read.get();
    // A text the library gave back as it was is the source, with the source's tokens.
    const std::string_view text = read != nullptr ? std::string_view(read->text) : code;
    // The first pass's text means what the source means: the same tokens, and braces it adds
    // count for nothing in the size. So it is cut exactly when the source is.
    if (!first.value().passAgain() && !run.cuts(facts.tokens())) {
        return std::string(text);
    }
    return passesUntilUnchanged(run, text, read != nullptr ? read->tokens : facts.tokens());
}

// A C name the library takes for a C++ keyword, and stops at in places such as `a[operator]`.
constexpr std::string_view kCppOnlyName = "operator";

// `code` with each identifier `operator` written as `standIn`, a name of the same length found
// nowhere in `code`; empty when there is no such identifier.
std::string withStandIn(std::string_view code, std::string_view standIn) {
    const PpTokens tokens(code);
    std::string renamed;
    std::size_t copied = 0;
    for (const PpToken& token : tokens.tokens()) {
        if (token.kind == TokenKind::Identifier &&
            code.substr(token.begin, token.end - token.begin) == kCppOnlyName) {
            renamed.append(code.substr(copied, token.begin - copied)).append(standIn);
            copied = token.end;
        }
    }
    if (copied == 0) {
        return {};
    }
    return renamed.append(code.substr(copied));
}

// The result of `format` on `code`; when the library stops at a syntax error in a file that
// names something `operator`, formatted once more with a stand-in name of the same length in
// its place and the name put back after. Layout only moves white space, and the stand-in
// occurs nowhere in the file, so every stand-in in the result is one put in.
template <typename Format>
Expected<std::string> formatAsC(std::string_view code, const Format& format) {
    auto result = format(code);
    if (result || result.failure().reason != Reason::SyntaxError ||
        code.find(kCppOnlyName) == std::string_view::npos) {
        return result;
    }
    std::string standIn(kCppOnlyName);
    for (char last = 'a'; code.find(standIn) != std::string_view::npos; ++last) {
        if (last > 'z') {
            return result;
        }
        standIn.back() = last;
    }
    const std::string renamed = withStandIn(code, standIn);
    if (renamed.empty()) {
        return result;
    }
    auto again = format(renamed);
    if (!again) {
        return result;
    }
    std::string text = std::move(again.value());
    for (std::size_t at = text.find(standIn); at != std::string::npos;
         at = text.find(standIn, at + standIn.size())) {
        text.replace(at, standIn.size(), kCppOnlyName);
    }
    return text;
}

} // namespace

clang::format::FormatStyle sourceStyle(std::string_view code, const StyleChoices& choices) {
    clang::format::FormatStyle style = houseStyle(choices);
    style.ReflowComments = longestLine(code) <= kLongestReflowedLine;
    return style;
}

Expected<std::string> reformatSource(const ReformatRequest& request) {
    if (request.code.size() > std::numeric_limits<unsigned>::max()) {
        return Failure{request.path, Reason::TooLargeForLibrary};
    }
    FormattingNotes* notes = request.notes;
    return formatAsC(request.code, [&](std::string_view text) {
        const SourceFacts facts(text, request.choices, request.path, request.folder);
        auto formatted = formatFacts(facts, request.choices, request.wholeCode, request.workers,
                                     notes != nullptr ? &notes->kept : nullptr);
        if (notes != nullptr) {
            notes->searchCut.addAll(facts.headerSearchCut());
        }
        return formatted;
    });
}

} // namespace tarvelin::formatter
