#pragma once

#include "core/failure.h"
#include "core/folder.h"

namespace tarvelin::formatter {

// Refuses to work in `folder` when the program was started in a folder (its identity in
// kWorkingFolderVariable) and `folder` is not that one: whatever the path of the file leads
// to now, only the folder it was started in is written.
Status checkStartedFolder(const Folder& folder);

} // namespace tarvelin::formatter
