#pragma once

#include "cli/options.h"
#include "cli/texts.h"

namespace tarvelin::cli {

// --undo [PATH]: puts back every file of the last run on PATH's folder (a file's folder, or
// the folder itself), or of the last run of all, that still holds what the run wrote; each
// file left, and why, goes to standard error as "PATH: reason", then a summary. With --check
// nothing is touched: standard output lists, one a line, each file that would be put back.
// Gives whether every file the run replaced is as it was before the run.
bool undoLastRun(const Invocation& invocation, Language language);

} // namespace tarvelin::cli
