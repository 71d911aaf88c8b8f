#pragma once

#include "formatter/format/format_request.h"

namespace tarvelin::testing {

// The layout choices of the benchmark and the batch: -A1 -a -c -x -j.
inline formatter::StyleChoices benchChoices() {
    using namespace formatter;
    StyleChoices style;
    style.braces = BraceStyle::OwnLine;
    style.alignment = Alignment::Consecutive;
    style.indentation = Indentation::Spaces;
    style.emptyLines = EmptyLines::None;
    style.bodyBraces = BodyBraces::Inserted;
    return style;
}

} // namespace tarvelin::testing
