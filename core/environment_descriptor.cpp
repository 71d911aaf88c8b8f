/*
 * Parses a descriptor number from the environment; whether that descriptor is open is not checked.
 */
#include "core/environment_descriptor.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace tarvelin {

std::optional<int> descriptorFromEnvironment(const char* variable) {
    const char* text = std::getenv(variable);
    if (text == nullptr) {
        return std::nullopt;
    }
    int fd = -1;
    const char* end = text + std::strlen(text);
    const auto parsed = std::from_chars(text, end, fd);
    // "7" passes; "", "7x", "+7", " 7", "-1" and numbers beyond int do not.
    if (parsed.ec != std::errc() || parsed.ptr != end || fd < 0) {
        return std::nullopt;
    }
    return fd;
}

} // namespace tarvelin
