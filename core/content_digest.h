#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvelin {

// A digest of a file's content, built as the bytes come: two 64-bit FNV-1a sums with
// different starting points, and the length. It tells whether a file still holds what a run
// wrote; it is not meant to stand against someone who crafts a collision (who could write the
// file could change it anyway).
class ContentDigest {
public:
    void add(std::string_view bytes);

    // The digest as 32 hexadecimal digits and the length in decimal: "HEX:LENGTH".
    std::string text() const;

    // The digest of `bytes` as text().
    static std::string of(std::string_view bytes);

private:
    std::uint64_t first_ = 0xcbf29ce484222325ull;
    std::uint64_t second_ = 0x84222325cbf29ce4ull;
    std::uint64_t length_ = 0;
};

} // namespace tarvelin
