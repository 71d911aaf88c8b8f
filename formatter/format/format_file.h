#pragma once

#include "formatter/cli/command_line.h"
#include "core/failure.h"

namespace tarvelin::formatter {

// Formats the file of `request` in place. Only a regular file the user may write is
// replaced, and only when formatting changes it; the replacement is safe, so on any
// failure the file keeps its bytes. Without Backup::None the original bytes are kept in
// FILE.orig first.
Status formatFile(const FormatRequest& request);

} // namespace tarvelin::formatter
