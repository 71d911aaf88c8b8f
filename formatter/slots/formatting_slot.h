#pragma once

#include "core/failure.h"
#include "core/file_bytes.h"
#include "formatter/slots/slot_folder.h"

#include <optional>
#include <vector>

namespace tarvelin::formatter {

// A formatting slot held by this process. Both descriptors must stay open, across exec
// too, for as long as the slot is used; when they close, for whatever reason the process
// ends, the slot is free again and a waiting formatter is told.
struct FormattingSlot {
    // Holds the exclusive flock on the slot file "slot-I".
    UniqueFd lock;
    // The slot file opened for writing: its closing is what waiting formatters watch for.
    UniqueFd signal;
    // Set when this is a spare turn, taken in place of a turn whose holder is stopped or
    // stalled: which turn, and (as the detail) that holder's process id.
    std::optional<Failure> inPlaceOf;
};

// Waits until one of `slotCount` formatting slots in `folder` is free and takes it.
//
// A formatter first tries every slot without waiting. When all are held it queues on the
// flock of one of `slotCount` files "turnstile-Q", which the kernel hands on one waiter at
// a time. The waiter at the head of a queue watches the folder with inotify for a slot file
// being closed after writing, and then tries the slots again; several queues keep one slow
// hand-over from leaving slots idle. A waiter waits in its queue at most 200 ms at a time
// and then tries the slots itself, so a stopped head holds no one back for long. A slot or
// queue file that is not a regular file of this user alone is a failure, never waited on.
//
// Waiting is bounded in time, not only by the holders' processor time: as soon as every slot
// is held, and every second after, a waiter looks at who holds the slots, and a holder that is
// stopped (SIGSTOP, Ctrl-Z, a tracer) or has used no processor time for 30 s counts as stuck.
// What a look finds is kept in the folder's record "holders" (HolderWatch), so a stuck holder
// is found once, not by each waiter anew, and the holders are looked at about once a second
// however many wait. For each stuck holder one spare slot "spare-I" may be taken instead, so
// that as many formatters make progress as there are slots; the slot then names the stuck
// turn. With more stuck holders than spares (four per slot), the failure names one of them,
// and the caller formats without a slot.
Expected<FormattingSlot> takeFormattingSlot(const SlotFolder& folder, int slotCount);

// The lock of the formatter that gathers several slots for one file (the flock on
// "gathering"): only one at a time gathers, so that two that each hold some of the slots never
// wait for each other's. Without `wait`, an invalid descriptor when another holds it; with
// it, waited for in steps, as the queues are. A failure when the file is not safely the
// user's.
Expected<UniqueFd> takeGatheringLock(const SlotFolder& folder, bool wait);

// Takes up to `most` of the `slotCount` slots in `folder` that are free right now, never
// waiting; none when the slot files are not safely the user's.
std::vector<FormattingSlot> takeFreeSlots(const SlotFolder& folder, int slotCount, int most);

} // namespace tarvelin::formatter
