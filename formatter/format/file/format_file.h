#pragma once

#include "core/failure.h"

#include "formatter/format/file/formatting_surroundings.h"
#include "formatter/format/format_request.h"

namespace tarvelin::formatter {

// Formats the file of `request` in place. Only a regular file the user may write is
// replaced, and only when formatting changes it; the replacement is safe, so on any
// failure the file keeps its bytes. Without Backup::None the original bytes are kept in
// FILE.orig first. Under Writing::CheckOnly the file is formatted in memory and compared,
// and nothing is written. On success, tells which of the two it was.
Expected<FormatOutcome> formatFile(const FormatRequest& request,
                                   const FormattingSurroundings& surroundings);

} // namespace tarvelin::formatter
