#pragma once

#include "core/failure.h"
#include "core/file_bytes.h"
#include "core/folder.h"
#include "core/safe_replace.h"
#include "engine/line_rules.h"

#include <string>
#include <string_view>

namespace tarvelin {

// Writes the `kept` lines of `text`, each followed by the line end it is written back with,
// through the safe replace `begun` of the file that holds `text`, and commits it. Kept lines
// that already stand one after the other with their line ends in the text go out as one run
// of bytes.
[[nodiscard]] Status writeKeptLines(Expected<SafeReplace> begun, std::string_view text,
                                    const KeptLines& kept);

} // namespace tarvelin
