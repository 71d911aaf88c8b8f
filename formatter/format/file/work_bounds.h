#pragma once

#include "core/failure.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tarvelin::formatter {

// The largest memory budget of one formatting turn, whatever the machine has: the address
// space a worker holding one turn may use while it formats one file.
inline constexpr std::uint64_t kLargestMemoryBudget = std::uint64_t{2} << 30;

// Lowers the memory budget of one turn to this many MiB, for tests; it can only lower it.
inline constexpr const char* kMemoryBudgetVariable = "TARVELIN_MEMORY_BUDGET_MIB";

// The memory in MiB that the file is known to need, at the least: set by a worker for itself
// when it starts again after its budget ran out (see LibraryEndings::restart), so that it
// takes as many turns as that needs; never handed on by the launcher.
inline constexpr const char* kMemoryNeedVariable = "TARVELIN_MEMORY_NEED_MIB";

// Lowers the time bound to this many milliseconds, for tests; it can only lower it.
inline constexpr const char* kTimeBoundVariable = "TARVELIN_TIME_BOUND_MS";

// What one formatter may use to format one file.
struct WorkBounds {
    // The address space of the whole worker while the library formats, in bytes.
    std::uint64_t memory = kLargestMemoryBudget;
    // The processor time the library may take.
    std::chrono::milliseconds time{0};
    // How many formatting turns the memory is the share of, and whether those are all the
    // turns there are (no more memory can be had by waiting for more).
    int turns = 1;
    bool allTurns = true;
};

// The memory that can be handed out now without swapping: the smaller of what the kernel
// counts as available and what this process's memory control group has left. Nothing when
// neither can be read.
std::optional<std::uint64_t> availableMemory();

// The bounds of formatting a file of `size` bytes when at most `formattersAtOnce` formatters
// format at the same time, this one holding `turnsHeld` of their turns. Memory: one turn's
// share of the available memory (at most kLargestMemoryBudget) for each turn held; all the
// available memory with every turn; never above this process's own address-space limit.
// Time: 20 s and 60 s per MiB of processor time, at most 10 minutes; real code takes a few
// seconds per MiB.
WorkBounds workBounds(std::uint64_t size, int formattersAtOnce, int turnsHeld = 1);

// How many of `formattersAtOnce` turns a file that needs `need` bytes of memory takes: one
// when one turn's budget holds it, else as many as hold it, all of them at the most.
int turnsForNeed(std::uint64_t need, int formattersAtOnce);

// The memory the file was seen to need, from kMemoryNeedVariable; 0 when nothing is known.
std::uint64_t knownMemoryNeed();

// What a file is likely to need once `bounds` ran out: half as much again.
std::uint64_t nextMemoryNeed(const WorkBounds& bounds);

// The failure of file `path`, which needs more memory than `bounds` allow.
Failure budgetFailure(const std::string& path, const WorkBounds& bounds);

// The failure of file `path`, which needs `need` bytes of memory where `available` are free.
Failure memoryFailure(const std::string& path, std::uint64_t need, std::uint64_t available);

// The failure of file `path`, whose formatting took longer than `bounds` allow.
Failure timeBoundFailure(const std::string& path, const WorkBounds& bounds);

} // namespace tarvelin::formatter
