#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvelin::bench {

// Writes `count` C files of `bytesEach` bytes (f0000.c, f0001.c, ...) into the existing
// folder `folder`: deterministic pseudo-random C-like code, lines ending in CR LF, about a
// quarter of the lines empty.
void writeSourceTree(const std::string& folder, int count, std::size_t bytesEach,
                     std::uint64_t seed);

// Writes one C file of `bytes` bytes of the same kind at `path`.
void writeLargeSource(const std::string& path, std::size_t bytes, std::uint64_t seed);

} // namespace tarvelin::bench
