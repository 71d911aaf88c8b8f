#include "cli/tidy_run.h"

namespace tarvelin::cli {

RunResult runWithoutWindow(const Invocation&, Language) {
    return RunResult::NotAll;
}

} // namespace tarvelin::cli
