/*
 * Formats a text repeatedly with one style until a round leaves it unchanged. Each round takes the
 * whole output of the one before, and a failure in any round ends the run with no text returned.
 */
#include "reformat_source.h"

#include "house_style.h"

#include <clang/Tooling/Core/Replacement.h>
#include <limits>
#include <llvm/Support/Error.h>

namespace tarvelin::formatter {
namespace {

// Rounds of formatting at most; one is nearly always enough, and the next one shows it.
constexpr int kMaxRounds = 3;

// One round of formatting of the whole of `code`.
Expected<std::string> formatOnce(const clang::format::FormatStyle& style, std::string_view code,
                                 const std::string& path) {
    const llvm::StringRef text(code.data(), code.size());
    clang::format::FormattingAttemptStatus status;
    const clang::tooling::Replacements replacements = clang::format::reformat(
        style, text, {clang::tooling::Range(0, static_cast<unsigned>(code.size()))}, path, &status);
    // An incomplete attempt may still carry edits for parts of the text, so it is refused before
    // any are applied.
    if (!status.FormatComplete) {
        return Failure{path, "syntax error near line " + std::to_string(status.Line) +
                                 " keeps it from being formatted; left unchanged"};
    }
    if (replacements.empty()) {
        return std::string(code);
    }
    llvm::Expected<std::string> result = clang::tooling::applyAllReplacements(text, replacements);
    if (!result) {
        return Failure{path, llvm::toString(result.takeError())};
    }
    return std::move(*result);
}

} // namespace

Expected<std::string> reformatSource(std::string_view code, const StyleChoices& choices,
                                     const std::string& path) {
    // Ranges count in unsigned, so the cast in formatOnce would cut a larger size short.
    if (code.size() > std::numeric_limits<unsigned>::max()) {
        return Failure{path, "too large for the formatting library; left unchanged"};
    }
    const clang::format::FormatStyle style = houseStyle(choices);
    auto current = formatOnce(style, code, path);
    if (!current || current.value() == code) {
        return current;
    }
    // The call above was round one, so at most two follow: A becoming B, then B again, stops after
    // two calls in all.
    for (int round = 1; round < kMaxRounds; ++round) {
        auto next = formatOnce(style, current.value(), path);
        if (!next || next.value() == current.value()) {
            return next;
        }
        current = std::move(next);
    }
    // Still changing after three rounds: the last result is returned as it stands.
    return current;
}

} // namespace tarvelin::formatter
