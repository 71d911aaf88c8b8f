#pragma once

#include "core/failure.h"
#include "formatter/slots/formatting_slot.h"

#include <optional>
#include <vector>

namespace tarvelin::formatter {

// The environment variable that tells the worker which descriptor holds its slot.
inline constexpr const char* kSlotFdVariable = "TARVELIN_SLOT_FD";
// And the one that holds the slot file open for writing.
inline constexpr const char* kSignalFdVariable = "TARVELIN_SLOT_SIGNAL_FD";

// Lets `slot` pass to the program about to be executed: its descriptors stay open across
// exec and their numbers are put in the environment.
Status handOverSlot(FormattingSlot& slot);

// Makes sure the program about to be executed is handed no slot, whatever the environment
// held.
void forgetHandedSlot();

// In the worker: how many formatters may be formatting at the same moment as this one. With
// a shared slot, the slots' number; without one, twice the processors, the most a batch
// starts at once.
int formattersAtOnce();

// In the worker that was handed a slot: up to `most` further slots, those free right now,
// for further workers of the same file; none without a handed slot, since this worker then
// does not take part in the sharing.
std::vector<FormattingSlot> takeFurtherSlots(int most);
// In the worker that was handed a slot: one further slot, waited for as a formatter waits for
// its own; nothing without a handed slot, or when none can be had (see takeFormattingSlot).
std::optional<FormattingSlot> waitForFurtherSlot();

// In the worker: frees the slot handed over by the launcher, if any. The lock is dropped
// first, then the slot file open for writing is closed: that closing, coming after the lock
// is gone, is what wakes a waiting formatter, at once rather than when the worker has ended.
// (Should the worker die first, the kernel closes both, in time too.)
void releaseHandedSlot();

} // namespace tarvelin::formatter
