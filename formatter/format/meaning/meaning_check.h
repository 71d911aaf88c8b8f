#pragma once

#include "formatter/format/meaning/preprocessing_tokens.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tarvelin::formatter {

// Whether the result may hold braces the original lacks (-j adds them around bodies).
enum class BracesAdded { No, Yes };

// Which token of a result is which token of its original.
struct TokenAlignment {
    // For each token of the original, the index of the same token in the result, or -1.
    std::vector<std::int32_t> counterpart;
    // For each token of the result, the index of the same token in the original, or -1.
    std::vector<std::int32_t> origin;
    // For each token of the result, whether it is a brace formatting added.
    std::vector<bool> added;
};

// Pairs the tokens of `result` with those of `original`: equal tokens in order, braces the
// result adds set aside when `braces` allows them. Where the two part, they are paired
// again from the next point at which both start a token over the same non-blank bytes, or
// from their ends.
TokenAlignment alignTokens(const PpTokens& original, const PpTokens& result, BracesAdded braces);

// A run of tokens of the original, first and last included.
struct TokenRange {
    std::size_t first = 0;
    std::size_t last = 0;
};

// What makes a result mean something else than its original.
enum class MeaningFault {
    // A token is missing, added or changed (a header name split, a literal joined).
    TokensDiffer,
    // A directive starts, ends or holds tokens elsewhere.
    DirectiveMoved,
    // The space between a macro's name and '(' in #define came or went.
    MacroParenthesis,
    // The spacing inside an #include <...> whose name is made of tokens changed.
    HeaderNameSpacing,
    // The space beside an @name@ placeholder came or went.
    PlaceholderSpacing,
    // The spacing inside an argument that a macro turns into a string changed.
    StringifiedSpacing,
    // An added brace has no partner, or its pair encloses braces that do not pair.
    BraceUnpaired,
    // An added pair of braces lies across preprocessor branches or directives.
    BraceAcrossBranches,
    // A line inside an inline assembler block is not as it was, byte for byte.
    AssemblerChanged,
};

// The first place at which a result means something else, as tokens of the original.
struct MeaningDifference {
    MeaningFault fault = MeaningFault::TokensDiffer;
    TokenRange where;
};

// Whether `result` means to the compiler what `original` means: the same tokens after line
// splicing, header names whole (and spaced alike where the compiler makes one of tokens),
// the same directives, the same space or none between a
// function-like macro's name and its '(' and beside each @name@, the same spacing inside
// each range of `spacingKept` (arguments turned into strings), the inside of each inline
// assembler block byte for byte, and braces added only in pairs, each within one preprocessor
// branch. Nothing when it does.
std::optional<MeaningDifference> findMeaningDifference(const PpTokens& original,
                                                       const PpTokens& result,
                                                       const TokenAlignment& alignment,
                                                       const std::vector<TokenRange>& spacingKept);

} // namespace tarvelin::formatter
