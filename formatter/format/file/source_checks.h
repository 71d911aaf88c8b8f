#pragma once

#include "core/failure.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvelin::formatter {

// The largest source formatted, in bytes. The library needs many times a file's size in
// memory; beyond this (several times the largest single-file C programs around) a file is
// far more likely generated data than a source someone maintains by hand.
inline constexpr std::uint64_t kLargestSource = std::uint64_t{32} << 20;

// Refuses a file of `size` bytes larger than kLargestSource; `path` names it in the failure.
Status checkSize(std::uint64_t size, const std::string& path);

// How much larger than its source a formatted text may be before it is not written: a result
// this much larger is the library gone astray (deep nesting indented without end), and one
// over kLargestSource would be refused by the next run.
inline constexpr std::uint64_t kLargestGrowth = 16;
inline constexpr std::uint64_t kGrowthAllowance = std::uint64_t{1} << 20;

// Refuses a formatted text of `resultSize` bytes, made from a source of `sourceSize`, larger
// than kLargestSource or than kLargestGrowth times its source and kGrowthAllowance;
// `path` names the file in the failure.
Status checkResultSize(std::uint64_t resultSize, std::uint64_t sourceSize,
                       const std::string& path);

// Refuses bytes that are not narrow text the formatter can work on byte by byte: a NUL
// byte (binary data, or UTF-16/32 without a mark) or a UTF-16/UTF-32 byte-order mark.
// `path` names the file in the failure.
Status checkNarrowText(std::string_view bytes, const std::string& path);

} // namespace tarvelin::formatter
