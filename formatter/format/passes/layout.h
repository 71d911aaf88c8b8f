#pragma once

#include "core/failure.h"
#include "formatter/format/parts/part_formatting.h"
#include "formatter/format/passes/source_facts.h"

#include <clang/Format/Format.h>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::formatter {

// One text to lay out, and how.
struct LayoutRequest {
    const clang::format::FormatStyle& style;
    // The text, the source or one formatted from it, and its tokens.
    std::string_view text;
    TokensWhenAsked& tokens;
    const SourceFacts& facts;
    // The text is cut into parts of about this much code (see formatInParts) when it holds
    // more; a smaller one is laid out whole.
    std::size_t partCode;
    // The parts seen to stay as they are; see StableParts.
    StableParts& stable;
    // Further workers for the parts, if any may be started.
    const PartWorkers* workers = nullptr;
    // What the passes after this one will most likely give a part, for laying it out ahead
    // (see formatInParts); the caller, which runs those passes, tells it. None: no part is
    // laid out ahead.
    const NextPassText* nextPass = nullptr;
};

// A text laid out by the library.
struct LaidOut {
    std::string text;
    // For a text laid out whole that the library never settles: the round before its last.
    std::optional<std::string> unsettledRoundBefore;
};

// The text of `request` laid out in its style, whole or in parts, each settled (see settle).
// A line the library cannot parse inside a directive is left as it is (a macro's body need
// not be C on its own); elsewhere in a file without conditional directives it is a syntax
// error, which the failure names.
Expected<LaidOut> layOut(const LayoutRequest& request);

} // namespace tarvelin::formatter
