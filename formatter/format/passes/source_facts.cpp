#include "formatter/format/passes/source_facts.h"

#include "core/folder.h"
#include "formatter/format/meaning/assembler_blocks.h"
#include "formatter/format/meaning/conditional_depth.h"

#include <algorithm>

namespace tarvelin::formatter {
namespace {

// Whether `tokens` hold a conditional directive (#if, #ifdef, #ifndef).
bool hasConditionals(const PpTokens& tokens) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (conditionalStep(tokens, i) == ConditionalStep::Opens) {
            return true;
        }
    }
    return false;
}

// Whether `path` names a header: a file others include, with the macros they see.
bool isHeader(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) {
        return false;
    }
    const std::string_view extension = path.substr(dot + 1);
    return extension == "h" || extension == "H" || extension == "hh" || extension == "hpp" ||
           extension == "inc";
}

// `ranges` in order, those that share tokens joined into one.
std::vector<TokenRange> joinedRanges(std::vector<TokenRange> ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const TokenRange& a, const TokenRange& b) { return a.first < b.first; });
    std::vector<TokenRange> joined;
    for (const TokenRange& range : ranges) {
        if (!joined.empty() && range.first <= joined.back().last) {
            joined.back().last = std::max(joined.back().last, range.last);
        } else {
            joined.push_back(range);
        }
    }
    return joined;
}

} // namespace

SourceFacts::SourceFacts(std::string_view code, const StyleChoices& choices, std::string path,
                         int folder)
    : path_(std::move(path)),
      includes_{folder, folder == AT_FDCWD ? folderOf(path_) : std::string()}, tokens_(code),
      unparsed_(hasConditionals(tokens_) ? UnparsedLines::LeftAsTheyAre : UnparsedLines::Refused),
      braces_(choices.bodyBraces == BodyBraces::Inserted ? BracesAdded::Yes : BracesAdded::No) {}

const MacrosSeen& SourceFacts::seen() const {
    if (!seen_) {
        seen_.emplace(macrosSeenBy(includes_, tokens_));
    }
    return *seen_;
}

std::vector<TokenRange> SourceFacts::stringifiedIn(const PpTokens& tokens) const {
    std::vector<TokenRange> kept = seen().macros.stringifiedArguments(tokens);
    const std::vector<TokenRange> assembler = assemblerMacrosOf(tokens).spacingKept;
    kept.insert(kept.end(), assembler.begin(), assembler.end());
    if (isHeader(path_)) {
        // Any file that includes a header may expand its macros inside a string (a `#` one
        // macro further on), and none of those files is in sight here.
        const std::vector<TokenRange> bodies =
            macroBodiesIn(tokens, [](std::string_view) { return true; });
        kept.insert(kept.end(), bodies.begin(), bodies.end());
    }
    return joinedRanges(std::move(kept));
}

const SearchCut& SourceFacts::headerSearchCut() const {
    return seen().cut;
}

const std::vector<TokenRange>& SourceFacts::stringified() const {
    if (!stringified_) {
        stringified_.emplace(stringifiedIn(tokens_));
    }
    return *stringified_;
}

} // namespace tarvelin::formatter
