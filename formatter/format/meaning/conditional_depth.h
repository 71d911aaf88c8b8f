#pragma once

#include "formatter/format/meaning/preprocessing_tokens.h"

#include <cstddef>
#include <cstdint>

namespace tarvelin::formatter {

// What a directive does to the conditional groups open around it.
enum class ConditionalStep : std::uint8_t {
    // No conditional directive, or no directive's `#`.
    None,
    // #if, #ifdef, #ifndef.
    Opens,
    // #elif, #else, #elifdef, #elifndef.
    Turns,
    // #endif.
    Closes,
};

// What the directive whose `#` is token `index` of `tokens` does to the conditionals; None for
// any other token.
ConditionalStep conditionalStep(const PpTokens& tokens, std::size_t index);

// How many conditional groups are open at the tokens taken so far, in order: each #if, #ifdef
// or #ifndef opens one, each #endif closes the innermost; an #endif that closes none (a text
// cut out of a larger one may start so) leaves none open.
class ConditionalDepth {
public:
    // Takes token `index` of `tokens`; gives what it does to the conditionals.
    ConditionalStep take(const PpTokens& tokens, std::size_t index) {
        const ConditionalStep step = conditionalStep(tokens, index);
        if (step == ConditionalStep::Opens) {
            ++depth_;
        } else if (step == ConditionalStep::Closes && depth_ > 0) {
            --depth_;
        }
        return step;
    }

    int depth() const { return depth_; }

private:
    int depth_ = 0;
};

} // namespace tarvelin::formatter
