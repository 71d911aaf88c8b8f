/*
 * Finds the folder of the running executable by reading a symbolic link into a buffer that grows
 * until the target surely fits.
 */
#include "core/programs.h"

#include <climits>
#include <unistd.h>

namespace tarvelin {

std::string programFolder() {
    std::string target(PATH_MAX, '\0');
    for (;;) {
        const ssize_t got = ::readlink("/proc/self/exe", target.data(), target.size());
        if (got < 0) {
            return ".";
        }
        // readlink cuts silently, so a result that fills the buffer may be incomplete.
        if (static_cast<std::size_t>(got) < target.size()) {
            target.resize(static_cast<std::size_t>(got));
            break;
        }
        target.resize(target.size() * 2);
    }
    const auto slash = target.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : target.substr(0, slash);
}

} // namespace tarvelin
