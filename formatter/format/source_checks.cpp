/*
 * Turns away input by its byte count or by the kind of text it holds, as a Failure that carries
 * the path.
 */
#include "formatter/format/source_checks.h"

#include "core/text_checks.h"

namespace tarvelin::formatter {

Status checkSize(std::uint64_t size, const std::string& path) {
    if (size > kLargestSource) {
        // The shift by 20 gives the limit in whole mebibytes.
        return Failure{path, Reason::TooLarge, 0, std::to_string(kLargestSource >> 20)};
    }
    return success();
}

Status checkNarrowText(std::string_view bytes, const std::string& path) {
    switch (classifyText(bytes)) {
    case TextKind::WideByteOrderMark:
        return Failure{path, Reason::WideText};
    case TextKind::HoldsNul:
        return Failure{path, Reason::HoldsNul};
    case TextKind::Narrow:
        break;
    }
    return success();
}

} // namespace tarvelin::formatter
