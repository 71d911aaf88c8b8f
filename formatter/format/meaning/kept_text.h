#pragma once

#include "formatter/format/meaning/meaning_check.h"
#include "formatter/format/meaning/preprocessing_tokens.h"

#include <string>
#include <vector>

namespace tarvelin::formatter {

// What of a kept part stays as the original has it.
enum class KeptEdges {
    // The bytes from the first token's start to the last token's end.
    TokensOnly,
    // Those and the white space and comments on either side, up to the neighbouring tokens.
    WithSpaceAround,
};

// A part of the original that formatting must leave as it was.
struct KeptPart {
    TokenRange tokens;
    KeptEdges edges = KeptEdges::TokensOnly;
};

// `result` with each of `parts` as the original has it. A part whose edge tokens have no
// partner in the result grows until they have one (at worst up to the file's ends).
std::string keepOriginalText(const PpTokens& original, const PpTokens& result,
                             const TokenAlignment& alignment, const std::vector<KeptPart>& parts);

} // namespace tarvelin::formatter
