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

// In the worker: whether it was handed a slot (and so takes part in the sharing of turns).
bool hasHandedSlot();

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

// The turns a worker holds for a file that needs the memory of several: the further slots,
// and how many turns that makes with the handed one.
struct GatheredTurns {
    std::vector<FormattingSlot> further;
    int held = 1;
};

// In the worker that was handed a slot: further slots, waited for, until it holds `turns` in
// all. One formatter gathers at a time (see takeGatheringLock): one that finds another
// gathering gives its handed slot back while it waits, so that the other can have it, and
// takes it again afterwards where it is free (else one more in its place). A worker holding
// several turns waits for no other such worker, so none waits for ever; which of them gathers
// first is the order the batch started them in, the likely biggest first. Nothing further
// without a handed slot, or when the slot files are not safely the user's.
GatheredTurns gatherSlots(int turns);

// In the worker: frees the slot handed over by the launcher, if any. The lock is dropped
// first, then the slot file open for writing is closed: that closing, coming after the lock
// is gone, is what wakes a waiting formatter, at once rather than when the worker has ended.
// (Should the worker die first, the kernel closes both, in time too.)
void releaseHandedSlot();

} // namespace tarvelin::formatter
