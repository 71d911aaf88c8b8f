#pragma once

#include "formatter/cli/command_line.h"
#include "core/failure.h"

namespace tarvelin::formatter {

// What formatting did to a file, or, under Writing::CheckOnly, would do.
enum class FormatOutcome {
    AlreadyInStyle, // formatting gives its bytes back: nothing to write
    Changed,        // replaced by its formatted text (or, checking only, it would be)
};

// Formats the file of `request` in place. Only a regular file the user may write is
// replaced, and only when formatting changes it; the replacement is safe, so on any
// failure the file keeps its bytes. Without Backup::None the original bytes are kept in
// FILE.orig first. Under Writing::CheckOnly the file is formatted in memory and compared,
// and nothing is written. `outcome` tells, on success, which of the two it was.
Status formatFile(const FormatRequest& request, FormatOutcome& outcome);

} // namespace tarvelin::formatter
