/*
 * Lets work go on when the environment holds no folder identity or holds this folder's own;
 * otherwise it fails, and a folder with an empty path is reported as ".".
 */
#include "formatter/format/file/working_folder.h"

#include "core/programs.h"

#include <cstdlib>
#include <string>

namespace tarvelin::formatter {

Status checkStartedFolder(const Folder& folder) {
    const char* started = std::getenv(kWorkingFolderVariable);
    if (started == nullptr || folderIdentity(folder.info()) == started) {
        return success();
    }
    return Failure{folder.path().empty() ? std::string(".") : folder.path(),
                   Reason::NotStartedFolder};
}

} // namespace tarvelin::formatter
