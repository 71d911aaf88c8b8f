/*
 * Keeps what programFolder() returned, asking again only while that is empty.
 */
#include "engine/executable_folder.h"

#include "core/programs.h"

namespace tarvelin {

std::string ExecutableFolder::folder() {
    if (folder_.empty()) {
        folder_ = programFolder();
    }
    return folder_;
}

} // namespace tarvelin
