#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace tarvelin {

// The next field of `text`, one line of a file of the system or of a record: what stands
// after any spaces up to the next space or line end, taken off `text`'s front; empty at its
// end.
inline std::string_view takeSpacedField(std::string_view& text) {
    const auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        text = {};
        return {};
    }
    text.remove_prefix(start);
    const auto end = text.find_first_of(" \n");
    const std::string_view field = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    return field;
}

// `field` as a whole number of type T in `base`, nothing else; nothing when it is not one.
template <class T> std::optional<T> fieldNumber(std::string_view field, int base = 10) {
    T value{};
    const auto parsed = std::from_chars(field.data(), field.data() + field.size(), value, base);
    if (field.empty() || parsed.ec != std::errc() || parsed.ptr != field.data() + field.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace tarvelin
