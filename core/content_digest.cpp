/*
 * Keeps two running sums and a byte count, so content added in pieces gives the same text as
 * content added whole.
 */
#include "core/content_digest.h"

#include <cstdio>

namespace tarvelin {

void ContentDigest::add(std::string_view bytes) {
    constexpr std::uint64_t kPrime = 0x100000001b3ull;
    std::uint64_t first = first_, second = second_;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        first = (first ^ byte) * kPrime;
        // The second sum takes each byte shifted by 0x5b, wrapped to 8 bits (0xff becomes 0x5a),
        // so the two sums mix different input.
        second = (second ^ static_cast<unsigned char>(byte + 0x5b)) * kPrime;
    }
    first_ = first;
    second_ = second;
    length_ += bytes.size();
}

std::string ContentDigest::text() const {
    char digits[64];
    // Needs at most 54 bytes: 32 digits, the colon, 20 decimal digits and the NUL.
    std::snprintf(digits, sizeof digits, "%016llx%016llx:%llu",
                  static_cast<unsigned long long>(first_), static_cast<unsigned long long>(second_),
                  static_cast<unsigned long long>(length_));
    return digits;
}

std::string ContentDigest::of(std::string_view bytes) {
    ContentDigest digest;
    digest.add(bytes);
    return digest.text();
}

} // namespace tarvelin
