#pragma once

#include "failure.h"
#include "formatting_slot.h"

namespace tarvelin::formatter {

// The file name of the worker, which lives in the same folder as code.exe.
inline constexpr const char* kWorkerName = "code-format-worker";

// Replaces this process with the worker, given the same arguments and the formatting slot
// held by `slot`. Returns only when that fails.
Failure execWorker(int argc, char* argv[], FormattingSlot& slot);

} // namespace tarvelin::formatter
