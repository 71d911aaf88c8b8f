#pragma once

#include "core/failure.h"

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

namespace tarvelin {

// Writes the kept `lines` of `text`, each followed by its line end, over the file at `path`
// (status `original` when it was read), through a safe replace. Kept lines that already stand
// one after the other with their line ends in the text go out as one run of bytes.
[[nodiscard]] Status writeKeptLines(const std::string& path, const struct stat& original,
                                    std::string_view text,
                                    const std::vector<std::string_view>& lines);

} // namespace tarvelin
