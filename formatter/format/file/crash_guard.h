#pragma once

#include "core/failure.h"
#include "formatter/format/file/work_bounds.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvelin::formatter {

// How the program tells a failure of the library and ends. The guard makes its lines before
// the library runs: the handlers may only make async-signal-safe calls.
struct LibraryEndings {
    // The line for standard error that tells `failure`.
    std::string (*line)(const Failure& failure) = nullptr;
    // The record for the window that tells it, and how such a record is written
    // (async-signal-safe); either may be null when there is no window to tell.
    std::string (*record)(const Failure& failure) = nullptr;
    void (*writeRecord)(const char* record, std::size_t length) = nullptr;
    // The exit status the program ends with.
    int exitStatus = 1;
    // The program's own argument vector, to start it again (the same program) when the memory
    // budget runs out and more formatting turns can be had, kMemoryNeedVariable telling it
    // then what the file likely needs; null when a budget that runs out ends the program as
    // any other failure.
    char* const* restartArgv = nullptr;
};

// While it lives, a guard that ends the program first writes `text` to the descriptor `fd`:
// a text formatted to standard output goes out as it came. `text` must outlive it.
class EchoOnEnding {
public:
    EchoOnEnding(std::string_view text, int fd);
    ~EchoOnEnding();
    EchoOnEnding(const EchoOnEnding&) = delete;
    EchoOnEnding& operator=(const EchoOnEnding&) = delete;
};

// While it lives, the formatting library runs within `bounds`, and whatever ends it badly
// ends the program as `endings` tell (a message naming the file, as any other failure):
// - an allocation beyond the memory budget (the address space is limited to it, RLIMIT_AS),
//   unless `endings` say how to start again with more;
// - more processor time than the time bound (SIGPROF);
// - a crash (SIGSEGV or SIGBUS): most likely its recursion running out of stack on code
//   nested many thousands deep, or the stack finding no room within the budget.
// Only the library runs under it: nothing has been written then, so the file is unchanged.
// The limits are lifted again when it goes, before anything is written.
class LibraryCrashGuard {
public:
    LibraryCrashGuard(const std::string& path, const WorkBounds& bounds,
                      const LibraryEndings& endings);
    ~LibraryCrashGuard();
    LibraryCrashGuard(const LibraryCrashGuard&) = delete;
    LibraryCrashGuard& operator=(const LibraryCrashGuard&) = delete;
};

// In a process forked while a guard lives, to format a share of the same file: the guard holds
// there too (the memory budget and the handlers are inherited; the time bound starts afresh,
// the timer is not), but an ending tells nothing and only ends the process with
// `exitStatus`: the process that forked it tells the file's outcome. Does nothing where no
// guard lives.
void guardForkedHelper(int exitStatus);

} // namespace tarvelin::formatter
