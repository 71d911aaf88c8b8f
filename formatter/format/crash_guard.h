#pragma once

#include "formatter/format/work_bounds.h"

#include <string>

namespace tarvelin::formatter {

// While it lives, the formatting library runs within `bounds`, and whatever ends it badly
// ends the worker with exit status 1 and a message naming the file, as any other failure:
// - an allocation beyond the memory budget (the address space is limited to it, RLIMIT_AS);
// - more processor time than the time bound (SIGPROF);
// - a crash (SIGSEGV or SIGBUS): most likely its recursion running out of stack on code
//   nested many thousands deep, or the stack finding no room within the budget.
// Only the library runs under it: nothing has been written then, so the file is unchanged.
// The limits are lifted again when it goes, before anything is written.
class LibraryCrashGuard {
public:
    LibraryCrashGuard(const std::string& path, const WorkBounds& bounds);
    ~LibraryCrashGuard();
    LibraryCrashGuard(const LibraryCrashGuard&) = delete;
    LibraryCrashGuard& operator=(const LibraryCrashGuard&) = delete;
};

} // namespace tarvelin::formatter
