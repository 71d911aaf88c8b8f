#pragma once

#include "failure.h"
#include "formatting_slot.h"

namespace tarvelin::formatter {

// The environment variable that tells the worker which descriptor holds its slot.
inline constexpr const char* kSlotFdVariable = "TARVELIN_SLOT_FD";

// Lets `slot` pass to the program about to be executed: its descriptors stay open across
// exec and the number of the one holding the lock is put in the environment.
Status handOverSlot(FormattingSlot& slot);

// In the worker: frees the slot handed over by the launcher, if any. Only the lock is
// dropped; the slot file open for writing closes when the worker ends, and that closing,
// coming after the lock is gone, is what wakes a waiting formatter.
void releaseHandedSlot();

} // namespace tarvelin::formatter
