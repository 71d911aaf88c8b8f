/*
 * Sorts bytes into text kinds, testing for a leading byte-order mark before looking for a NUL.
 */
#include "core/text_checks.h"

namespace tarvelin {

bool startsWithWideByteOrderMark(std::string_view bytes) {
    // The four-byte mark needs its length given: as a plain literal it would end at its first NUL
    // and match every text.
    return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF") ||
           bytes.starts_with(std::string_view("\x00\x00\xFE\xFF", 4));
}

TextKind classifyText(std::string_view bytes) {
    if (startsWithWideByteOrderMark(bytes)) {
        return TextKind::WideByteOrderMark;
    }
    if (bytes.find('\0') != std::string_view::npos) {
        return TextKind::HoldsNul;
    }
    return TextKind::Narrow;
}

} // namespace tarvelin
