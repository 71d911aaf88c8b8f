#pragma once

#include "core/folder.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarvelin {

// The sizes of the files `names` of `folder` as pass 1 left them, by position: each as big as
// the formatter will likely make it (`likelySizes`, by position, 0 where pass 1 did not read
// the file or did not guess); one that cannot be read now counts as empty, and its formatter
// tells why.
std::vector<off_t> sizesAfterPass1(const Folder& folder, const std::vector<std::string>& names,
                                   const std::vector<std::uint64_t>& likelySizes);

// The positions of pass 2's first `total` files in the order their formatters start: the
// largest of `sizes` first, ties in list order.
std::vector<std::int64_t> biggestFirst(const std::vector<off_t>& sizes, std::int64_t total);

// The positions of pass 2's first `total` files in list order.
std::vector<std::int64_t> listOrderOf(std::int64_t total);

} // namespace tarvelin
