#pragma once

#include "core/failure.h"
#include "formatter/slots/formatting_slot.h"

namespace tarvelin::formatter {

// Replaces this process with the worker, given the same arguments and the formatting slot
// held by `slot`, or no shared slot when it is null. Returns only when that fails.
Failure execWorker(int argc, char* argv[], FormattingSlot* slot);

} // namespace tarvelin::formatter
