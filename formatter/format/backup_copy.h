#pragma once

#include "core/failure.h"

#include <string>
#include <string_view>
#include <sys/stat.h>

namespace tarvelin::formatter {

// The path of the backup kept for `path`.
std::string backupPath(const std::string& path);

// Keeps `original`, the bytes of the file `path` with status `source`, in its backup file
// through a safe replace: an earlier backup is only replaced once the new one is complete.
// The backup takes the source's permissions. Refuses a backup path that exists but is not
// a regular file.
Status writeBackup(const std::string& path, const struct stat& source, std::string_view original);

} // namespace tarvelin::formatter
