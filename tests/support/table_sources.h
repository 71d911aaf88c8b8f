#pragma once

#include <cstddef>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace tarvelin::testing {

// `count` numbers from a fixed seed, each below `below`.
inline std::vector<unsigned> seededNumbers(std::size_t count, unsigned below, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<unsigned> out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(static_cast<unsigned>(random() % below));
    }
    return out;
}

// A byte as a C hex literal, `0x` and two digits.
inline std::string hexByte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value & 0xff);
    return text;
}

// What `xxd -i` writes for `count` bytes: twelve to a line, the last without a comma unless
// `trailingComma`.
inline std::string xxdTable(std::size_t count, bool trailingComma) {
    std::string code = "unsigned char data_bin[] = {\n";
    const auto bytes = seededNumbers(count, 256, 7);
    for (std::size_t i = 0; i < count; ++i) {
        code += (i % 12 == 0 ? "  " : " ") + hexByte(bytes[i]);
        if (i + 1 < count || trailingComma) {
            code += ",";
        }
        if (i % 12 == 11 || i + 1 == count) {
            code += "\n";
        }
    }
    return code + "};\nunsigned int data_bin_len = " + std::to_string(count) + ";\n";
}

} // namespace tarvelin::testing
