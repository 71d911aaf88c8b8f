#include "formatter/format/passes/source_facts.h"

#include "core/folder.h"
#include "formatter/format/meaning/assembler_blocks.h"
#include "formatter/format/meaning/conditional_depth.h"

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
    return kept;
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
