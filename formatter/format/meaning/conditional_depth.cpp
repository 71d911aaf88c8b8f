/*
 * Sorts a directive by its name into opening, turning or closing a conditional group, the step by
 * which ConditionalDepth counts open groups.
 */
#include "formatter/format/meaning/conditional_depth.h"

namespace tarvelin::formatter {

ConditionalStep conditionalStep(const PpTokens& tokens, std::size_t index) {
    // The token after the `#` must share its directive; otherwise the `#` stands alone and has no
    // name.
    if (!tokens[index].startsDirective || index + 1 >= tokens.size() ||
        tokens[index + 1].directive != tokens[index].directive) {
        return ConditionalStep::None;
    }
    const std::string_view name = tokens.text(index + 1);
    if (name == "if" || name == "ifdef" || name == "ifndef") {
        return ConditionalStep::Opens;
    }
    if (name == "elif" || name == "else" || name == "elifdef" || name == "elifndef") {
        return ConditionalStep::Turns;
    }
    return name == "endif" ? ConditionalStep::Closes : ConditionalStep::None;
}

} // namespace tarvelin::formatter
