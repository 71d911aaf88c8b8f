#pragma once

#include "cli/options.h"
#include "cli/texts.h"
#include "engine/seams.h"

#include <chrono>

namespace tarvelin::cli {

// How a run without a window ended.
enum class RunResult {
    AllHandled,  // every file handled; --check: none would change
    NotAll,      // a file or folder failed; --check: a file would change, or could not be checked
    Interrupted, // a signal stopped it before the end
};

// What a run without a window may be given in place of its own: the folder of its programs,
// and how long it waits on its formatters without a word.
struct RunSeams {
    // Null: the folder of the running executable.
    ProgramFolder* program = nullptr;
    std::chrono::milliseconds quietWait{5000};
};

// --tidy or --check over the paths of `invocation`: for each path its folder (a file's, or the
// folder itself) and, with -r, the folders below, each through the engine's batch. Progress,
// each failure as "PATH: reason" and a closing summary go to standard error in `language`;
// for --check, each file that a run would change goes to standard output, one a line.
RunResult runWithoutWindow(const Invocation& invocation, Language language,
                           const RunSeams& seams = {});

} // namespace tarvelin::cli
