#pragma once

#include "core/failure.h"
#include "core/file_bytes.h"
#include "core/folder.h"

#include <string>
#include <string_view>

namespace tarvelin::formatter {

// The name of the backup kept for the file `name`.
std::string backupName(const std::string& name);

// Keeps `original`, the bytes of the entry `name` of `folder` (opened as `source`), in its
// backup file through a safe replace: an earlier backup is only replaced once the new one is
// complete. The backup takes the source's owner, permissions and extended attributes.
// Refuses a backup path that exists but is not a regular file.
Status writeBackup(const Folder& folder, const std::string& name, const OpenedFile& source,
                   std::string_view original);

} // namespace tarvelin::formatter
