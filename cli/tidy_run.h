#pragma once

#include "cli/options.h"
#include "cli/texts.h"

namespace tarvelin::cli {

// How a run without a window ended.
enum class RunResult {
    AllHandled,  // every file handled; --check: none would change
    NotAll,      // a file or folder failed; --check: a file would change, or could not be checked
    Interrupted, // a signal stopped it before the end
};

// --tidy or --check over the paths of `invocation`: for each path its folder (a file's, or the
// folder itself) and, with -r, the folders below, each through the engine's batch. Progress,
// each failure as "PATH: reason" and a closing summary go to standard error in `language`;
// for --check, each file that a run would change goes to standard output, one a line.
RunResult runWithoutWindow(const Invocation& invocation, Language language);

} // namespace tarvelin::cli
