#pragma once

#include "failure.h"
#include "file_bytes.h"

namespace tarvelin::formatter {

// The environment variable that tells the worker which descriptor holds its slot.
inline constexpr const char* kSlotFdVariable = "TARVELIN_SLOT_FD";

// Lets the slot held by `slot` pass to the program about to be executed: the descriptor
// stays open across exec and its number is put in the environment.
Status handOverSlot(UniqueFd& slot);

// In the worker: frees the slot handed over by the launcher, if any. The lock is dropped
// before the descriptor is closed, so that the waiter woken by the closing finds the slot
// free.
void releaseHandedSlot();

} // namespace tarvelin::formatter
