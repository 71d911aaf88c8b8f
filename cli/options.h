#pragma once

#include "engine/folder_walk.h"
#include "engine/run_scope.h"

#include <string>
#include <variant>
#include <vector>

namespace tarvelin::cli {

// What the program was asked to do.
enum class Mode {
    Window,  // open the window, with a file chosen when one was named
    Tidy,    // --tidy: the batch over each PATH, without a window
    Check,   // --check: say which files a batch would change, touching none
    Undo,    // --undo: put back the files of the last run (--check with it: only tell)
    Help,    // --help
    Version, // --version
};

// A command line that made sense.
struct Invocation {
    Mode mode = Mode::Window;
    // WithFoldersBelow for -r.
    FolderDepth depth = FolderDepth::OneFolder;
    // -q: only what failed goes to standard error, no progress and no summary.
    bool quiet = false;
    // The paths named, as bytes; at most one for the window and for --undo.
    std::vector<std::string> paths;
    // --undo --check: tell what an undo would put back, touching nothing.
    bool checkOnly = false;
    // --undo --removed-too: make again, as they were, the files removed since the run.
    bool removedToo = false;
    // --undo --list: list the runs kept, touching nothing.
    bool listRuns = false;
    // --undo --run ID: the run to undo, by the name --list gives it.
    std::string runId;
    // --exclude=GLOB (each), --no-ignore: what a run leaves out of the folders named.
    ScopeRules scope;
    // -z: --check ends each name it lists with NUL rather than a line end, and names it as
    // it is (for xargs -0).
    bool nulNames = false;
    // --check --diff: a unified diff of what --tidy would write, on standard output.
    bool diff = false;
};

// What is wrong with a command line.
enum class UsageProblem {
    UnknownOption,     // detail: the option as written
    NoPath,            // --tidy or --check without a PATH
    EmptyPath,         // a PATH that is the empty string
    WindowTakesOne,    // more than one PATH without --tidy or --check; detail: how many
    RecursiveNeedsRun, // -r without --tidy or --check
    UndoTakesOne,      // --undo with more than one PATH; detail: how many
    UndoWithTidy,      // --undo with --tidy or -r, or --removed-too, --list or --run without --undo
    RunNeedsId,        // --run without the ID of a run
    QuietNeedsRun,     // -q without --tidy or --check
    OptionNeedsValue,  // detail: an option given without its value
    ModesConflict,     // two modes at once (--tidy with --check); detail: the second
    OptionNeedsRun,    // detail: an option that works only with --tidy or --check
    OptionNeedsCheck,  // detail: an option that works only with --check
};

// A command line that did not make sense: the problem and what it names.
struct UsageError {
    UsageProblem problem;
    std::string detail;
};

// Reads `tarvelin [--tidy | --check] [-r] [-q] [PATH]...`: options and paths in any order, "--"
// ending the options. --help and --version win over everything else that is valid.
std::variant<Invocation, UsageError> parseOptions(int argc, char* argv[]);

} // namespace tarvelin::cli
