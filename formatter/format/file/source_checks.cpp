/*
 * Stateless checks that turn a size or a text's kind into success or a Failure naming the path, so
 * callers may run them in any order.
 */
#include "formatter/format/file/source_checks.h"

#include "core/text_checks.h"

#include <algorithm>

namespace tarvelin::formatter {

Status checkSize(std::uint64_t size, const std::string& path) {
    // Exactly 32 MiB still passes.
    if (size > kLargestSource) {
        return Failure{path, Reason::TooLarge, 0, std::to_string(kLargestSource >> 20)};
    }
    return success();
}

Status checkResultSize(std::uint64_t resultSize, std::uint64_t sourceSize,
                       const std::string& path) {
    // A 1 MiB source may grow to 17 MiB, an empty one to 1 MiB; from 2 MiB up, kLargestSource is
    // the smaller.
    const std::uint64_t limit =
        std::min(kLargestSource, kLargestGrowth * sourceSize + kGrowthAllowance);
    if (resultSize > limit) {
        // The limit in whole MiB, rounded up so that the words never name less than it is.
        return Failure{path, Reason::ResultTooLarge, 0, std::to_string((limit + (1 << 20) - 1) >> 20)};
    }
    return success();
}

Status checkNarrowText(std::string_view bytes, const std::string& path) {
    // A kind without a case here would end in success, so a new one to refuse needs its own.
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
