#pragma once

#include <string>

namespace tarvelin::formatter {

// While it lives, a crash of the formatting library (SIGSEGV or SIGBUS; most likely its
// recursion running out of stack on code nested many thousands deep) ends the worker with
// exit status 1 and a message naming the file, as any other failure. Only the library runs
// under it: nothing has been written then, so the file is unchanged.
class LibraryCrashGuard {
public:
    explicit LibraryCrashGuard(const std::string& path);
    ~LibraryCrashGuard();
    LibraryCrashGuard(const LibraryCrashGuard&) = delete;
    LibraryCrashGuard& operator=(const LibraryCrashGuard&) = delete;
};

} // namespace tarvelin::formatter
