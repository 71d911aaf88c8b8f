#pragma once

#include "core/failure.h"
#include "core/file_bytes.h"

#include <string>

namespace tarvelin::formatter {

// The open folder that holds the formatting slots of the current user.
struct SlotFolder {
    UniqueFd fd;
    std::string path;
};

// Opens, creating it where needed, the user's slot folder: "tarvelin-slots" in
// $XDG_RUNTIME_DIR when that is set and is a folder of this user with mode 0700, otherwise
// /tmp/tarvelin-slots-UID. The folder must be a real folder (not a link) owned by the user;
// its mode is made 0700 where it is not. Anything else is refused, since another user could
// otherwise hold the slots or stall every formatter: the caller formats without a slot then.
Expected<SlotFolder> openSlotFolder();

} // namespace tarvelin::formatter
