#pragma once

#include "core/failure.h"
#include "core/file_bytes.h"
#include "core/folder.h"
#include "engine/line_rules.h"

#include <string>
#include <string_view>

namespace tarvelin {

// Writes the `kept` lines of `text`, each followed by the line end it is written back with,
// over the entry `name` of `folder` (opened for reading as `original`), through a safe
// replace. Kept lines that already stand one after the other with their line ends in the
// text go out as one run of bytes.
[[nodiscard]] Status writeKeptLines(const Folder& folder, const std::string& name,
                                    const OpenedFile& original, std::string_view text,
                                    const KeptLines& kept);

} // namespace tarvelin
