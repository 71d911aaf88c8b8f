#pragma once

#include <string>

namespace tarvelin::bench {

// The work of the child processes the benchmark times; each returns the exit code.

// The engine's pass 1 over `folder` (a batch with no events between its steps, whose launch
// does nothing). Writes the
// peak resident size (VmHWM, KiB) and the number of failures to `resultPath`.
int runEnginePass1(const std::string& folder, const std::string& resultPath);

// The engine's pass 1 for the dropped file `chosenPath`, as the window row times it: from the
// press of the start button to the end of the first step after pass 1. Writes the seconds, then the
// failures, to `resultPath`.
int runEnginePass1Timed(const std::string& chosenPath, const std::string& resultPath);

// The floor of pass 1: reads each *.c file of `folder` and writes the same bytes back through
// a temporary file and a rename.
int runReadWriteFloor(const std::string& folder);

// The engine's whole batch for the dropped file `chosenPath`, starting the formatter found in
// `programFolder` for real. Writes the failures and the messages shown to `resultPath`.
int runEngineBatch(const std::string& chosenPath, const std::string& programFolder,
                   const std::string& resultPath);

} // namespace tarvelin::bench
