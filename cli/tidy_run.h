#pragma once

#include "cli/options.h"
#include "cli/texts.h"

namespace tarvelin::cli {

// How a run without a window ended.
enum class RunResult {
    AllHandled, // every file handled; --check: none would change
    NotAll,     // a file failed; --check: one would change, or could not be checked
};

// --tidy or --check over the paths of `invocation`, telling its progress, each failure and a
// closing summary on standard error in `language`, and for --check each file that would change
// on standard output.
RunResult runWithoutWindow(const Invocation& invocation, Language language);

} // namespace tarvelin::cli
