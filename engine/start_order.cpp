#include "engine/start_order.h"

#include <algorithm>
#include <fcntl.h>
#include <limits>
#include <numeric>
#include <sys/stat.h>

namespace tarvelin {

std::vector<off_t> sizesAfterPass1(const Folder& folder, const std::vector<std::string>& names,
                                   const std::vector<std::uint64_t>& likelySizes) {
    std::vector<off_t> sizes(names.size(), 0);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (i < likelySizes.size() && likelySizes[i] > 0) {
            sizes[i] = static_cast<off_t>(
                std::min<std::uint64_t>(likelySizes[i], std::numeric_limits<off_t>::max()));
            continue;
        }
        struct stat status {};
        if (::fstatat(folder.fd(), names[i].c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
            sizes[i] = status.st_size;
        }
    }
    return sizes;
}

std::vector<std::int64_t> listOrderOf(std::int64_t total) {
    std::vector<std::int64_t> order(static_cast<std::size_t>(std::max<std::int64_t>(total, 0)));
    std::iota(order.begin(), order.end(), std::int64_t(0));
    return order;
}

std::vector<std::int64_t> biggestFirst(const std::vector<off_t>& sizes, std::int64_t total) {
    std::vector<std::int64_t> order = listOrderOf(total);
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        return sizes[static_cast<std::size_t>(a)] > sizes[static_cast<std::size_t>(b)];
    });
    return order;
}

} // namespace tarvelin
