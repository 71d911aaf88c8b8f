#include "formatter/format/source_checks.h"

#include "core/text_checks.h"

namespace tarvelin::formatter {

Status checkSize(std::uint64_t size, const std::string& path) {
    if (size > kLargestSource) {
        return Failure{path, "larger than " + std::to_string(kLargestSource >> 20) +
                                 " MiB, too large to format; left unchanged"};
    }
    return success();
}

Status checkNarrowText(std::string_view bytes, const std::string& path) {
    switch (classifyText(bytes)) {
    case TextKind::WideByteOrderMark:
        return Failure{path, "UTF-16 or UTF-32 text is not formatted; left unchanged"};
    case TextKind::HoldsNul:
        return Failure{path, "holds a NUL byte, so it is not C text; left unchanged"};
    case TextKind::Narrow:
        break;
    }
    return success();
}

} // namespace tarvelin::formatter
