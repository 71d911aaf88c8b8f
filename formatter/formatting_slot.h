#pragma once

#include "failure.h"
#include "file_bytes.h"
#include "slot_folder.h"

namespace tarvelin::formatter {

// Waits until one of `slotCount` formatting slots in `folder` is free and takes it.
//
// A slot is an exclusive flock on the file "slot-I" of the folder. The returned descriptor
// holds it for as long as it stays open, across exec too, so a formatter that dies for any
// reason frees its slot. When no slot is free at once, the waiters queue on a flock of the
// file "turnstile" (the kernel wakes them one at a time); only the one at the head watches
// the folder with inotify for a slot file being closed and then tries the slots again.
Expected<UniqueFd> takeFormattingSlot(const SlotFolder& folder, int slotCount);

} // namespace tarvelin::formatter
