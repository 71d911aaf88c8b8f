#include "formatter/format/passes/kept_as_written.h"

#include "formatter/format/meaning/assembler_blocks.h"

namespace tarvelin::formatter {
namespace {

// The @name@ placeholders of `tokens`, each with the space on either side of it.
void addPlaceholders(const PpTokens& tokens, std::vector<KeptPart>& parts) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind == TokenKind::Placeholder) {
            parts.push_back({{i, i}, KeptEdges::WithSpaceAround});
        }
    }
}

// The white space and comments before token `index` of `tokens`.
std::string_view spaceBefore(const PpTokens& tokens, std::size_t index) {
    const std::size_t start = index == 0 ? 0 : tokens[index - 1].end;
    return tokens.source().substr(start, tokens[index].begin - start);
}

// What follows the last token of `tokens`, up to the end.
std::string_view tail(const PpTokens& tokens) {
    return tokens.size() == 0 ? tokens.source()
                              : tokens.source().substr(tokens[tokens.size() - 1].end);
}

// The tokens of `original` before which the white space still changed between the library's
// last two rounds, `roundBefore` and `lastRound`, and the end when what follows the last
// token did.
void addUnsettledTokens(const PpTokens& original, const std::string& roundBefore,
                        const std::string& lastRound, BracesAdded braces,
                        std::vector<KeptPart>& parts) {
    const PpTokens before(roundBefore);
    const PpTokens last(lastRound);
    const TokenAlignment rounds = alignTokens(before, last, braces);
    const TokenAlignment fromOriginal = alignTokens(original, last, braces);
    for (std::size_t j = 0; j < last.size(); ++j) {
        const std::int32_t earlier = rounds.origin[j];
        const std::int32_t first = fromOriginal.origin[j];
        if (earlier < 0 || first < 0) {
            continue;
        }
        const auto index = static_cast<std::size_t>(first);
        if (spaceBefore(before, static_cast<std::size_t>(earlier)) != spaceBefore(last, j)) {
            parts.push_back({{index, index}, KeptEdges::WithSpaceAround});
        }
    }
    if (original.size() > 0 && tail(before) != tail(last)) {
        parts.push_back({{original.size() - 1, original.size() - 1}, KeptEdges::WithSpaceAround});
    }
}

} // namespace

std::vector<KeptPart> keptAsWritten(const KeptContext& context) {
    const PpTokens& text = context.text;
    std::vector<KeptPart> kept;
    addPlaceholders(text, kept);
    for (const TokenRange& definition : assemblerMacrosOf(text).keptAsWritten) {
        kept.push_back({definition, KeptEdges::TokensOnly});
    }
    if (context.unsettledRoundBefore) {
        addUnsettledTokens(text, *context.unsettledRoundBefore, context.lastRound, context.braces,
                           kept);
    }
    if (text.endsInOpenComment() && text.size() > 0) {
        kept.push_back({{text.size() - 1, text.size() - 1}, KeptEdges::WithSpaceAround});
    }
    return kept;
}

} // namespace tarvelin::formatter
