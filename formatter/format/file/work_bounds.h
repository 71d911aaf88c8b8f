#pragma once

#include "core/failure.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tarvelin::formatter {

// The largest memory budget of one formatter, whatever the machine has: the address space a
// worker may use while it formats one file.
inline constexpr std::uint64_t kLargestMemoryBudget = std::uint64_t{2} << 30;

// Lowers the memory budget to this many MiB, for tests; it can only lower it.
inline constexpr const char* kMemoryBudgetVariable = "TARVELIN_MEMORY_BUDGET_MIB";

// Lowers the time bound to this many milliseconds, for tests; it can only lower it.
inline constexpr const char* kTimeBoundVariable = "TARVELIN_TIME_BOUND_MS";

// What one formatter may use to format one file.
struct WorkBounds {
    // The address space of the whole worker while the library formats, in bytes.
    std::uint64_t memory = kLargestMemoryBudget;
    // The processor time the library may take.
    std::chrono::milliseconds time{0};
};

// The memory that can be handed out now without swapping: the smaller of what the kernel
// counts as available and what this process's memory control group has left. Nothing when
// neither can be read.
std::optional<std::uint64_t> availableMemory();

// The bounds of formatting a file of `size` bytes when at most `formattersAtOnce` formatters
// format at the same time. Memory: the available memory shared among those formatters, at
// most kLargestMemoryBudget, and never above this process's own address-space limit. Time:
// 20 s and 60 s per MiB of processor time, at most 10 minutes; real code takes a few
// seconds per MiB.
WorkBounds workBounds(std::uint64_t size, int formattersAtOnce);

// The failure of file `path`, which needs more memory than `bounds` allow.
Failure budgetFailure(const std::string& path, const WorkBounds& bounds);

// The failure of file `path`, whose formatting took longer than `bounds` allow.
Failure timeBoundFailure(const std::string& path, const WorkBounds& bounds);

} // namespace tarvelin::formatter
