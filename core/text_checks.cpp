#include "core/text_checks.h"

namespace tarvelin {

bool startsWithWideByteOrderMark(std::string_view bytes) {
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

bool continuesLine(std::string_view line) {
    std::size_t size = line.size();
    while (size > 0 && (line[size - 1] == ' ' || line[size - 1] == '\t' ||
                        line[size - 1] == '\f' || line[size - 1] == '\v')) {
        --size;
    }
    return size > 0 && line[size - 1] == '\\';
}

} // namespace tarvelin
