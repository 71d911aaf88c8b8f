#pragma once

#include "core/programs.h"

namespace tarvelin::formatter {

// The formatter's exit statuses.
enum class ExitStatus : int {
    // The file is formatted, or was already in the house style, or help was shown.
    Success = 0,
    // The file could not be formatted and is left as it was.
    Failed = 1,
    // The command line was wrong; nothing was touched.
    Usage = 2,
    // Only with --check: the file is not in the house style, and formatting would change it.
    // Nothing was written.
    WouldChange = kFormatterWouldChange,
};

// The status as a process exit code.
constexpr int exitCode(ExitStatus status) {
    return static_cast<int>(status);
}

} // namespace tarvelin::formatter
