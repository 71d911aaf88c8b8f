/*
 * Turns the command line into one Invocation or one UsageError. The reader splits the arguments by
 * the option table, askedBy gathers what was asked without judging it, and parseOptions then hands
 * the result to the undo, batch or window rules. Each of those rejects the combinations it can't
 * honour before it sets the mode, so an Invocation that comes back has its mode set. Order
 * matters: reading errors come first, then help and version, then empty paths, then the mode's own
 * rules.
 */
#include "cli/options.h"

#include "core/option_reading.h"

namespace tarvelin::cli {
namespace {

// Codes of the long options that spell out no option letter.
enum LongCode : int {
    // These codes share one switch with the option letters in askedBy, so they have to differ from
    // those letters; numbering starts at kFirstLongOptionCode and counts up.
    kTidy = kFirstLongOptionCode,
    kCheck,
    kUndo,
    kRemovedToo,
    kList,
    kRun,
    kHelp,
    kVersion,
    kExclude,
    kNoIgnore,
    kDiff,
};

// A long option that has a letter twin can reuse the letter as its code, so -r and --recursive
// reach the same case. The third member, true, marks the options that take a value, which askedBy
// reads from option.value.
constexpr LongOption kLongOptions[] = {
    {"tidy", kTidy},
    {"check", kCheck},
    {"undo", kUndo},
    {"removed-too", kRemovedToo},
    {"list", kList},
    {"run", kRun, true},
    {"recursive", 'r'},
    {"quiet", 'q'},
    {"help", kHelp},
    {"version", kVersion},
    {"exclude", kExclude, true},
    {"no-ignore", kNoIgnore},
    {"diff", kDiff},
};

// The letters accepted after a single dash. -z has no long spelling, and -h arrives as 'h' while
// --help arrives as kHelp.
constexpr OptionSyntax kSyntax{"rqzh", kLongOptions};

// What the options ask for, before what they ask together is judged.
struct Asked {
    // Filled in directly for settings that stand alone; the flags below stay separate because the
    // mode depends on how they combine.
    Invocation invocation;
    bool tidy = false;
    bool check = false;
    bool undo = false;
    bool help = false;
    bool version = false;
};

// The options of `read` taken one by one, and its paths.
Asked askedBy(const ReadCommandLine& read) {
    Asked asked;
    for (const ReadOption& option : read.options) {
        switch (option.code) {
        case kTidy:
            asked.tidy = true;
            break;
        case kCheck:
            asked.check = true;
            break;
        case kUndo:
            asked.undo = true;
            break;
        case kRemovedToo:
            asked.invocation.removedToo = true;
            break;
        case kList:
            asked.invocation.listRuns = true;
            break;
        case kRun:
            // A repeated --run keeps the last value, whereas each --exclude adds to the list.
            asked.invocation.runId = option.value;
            break;
        case 'r':
            asked.invocation.depth = FolderDepth::WithFoldersBelow;
            break;
        case 'q':
            asked.invocation.quiet = true;
            break;
        case kExclude:
            asked.invocation.scope.excludes.push_back(option.value);
            break;
        case kNoIgnore:
            asked.invocation.scope.gitIgnores = false;
            break;
        case kDiff:
            asked.invocation.diff = true;
            break;
        case 'z':
            asked.invocation.nulNames = true;
            break;
        case 'h':
        case kHelp:
            asked.help = true;
            break;
        case kVersion:
            asked.version = true;
            break;
        }
    }
    asked.invocation.paths = read.operands;
    return asked;
}

// Whether any option shapes what a run takes in (--exclude, --no-ignore).
bool scoped(const Invocation& invocation) {
    return !invocation.scope.excludes.empty() || !invocation.scope.gitIgnores;
}

// --undo, with --check, --removed-too, --list or --run at most, on one path at most.
std::variant<Invocation, UsageError> undoInvocation(Asked asked) {
    Invocation& invocation = asked.invocation;
    // Also reached without --undo, when --removed-too, --list or --run was given alone; that gets
    // the same error. --quiet passes.
    if (!asked.undo || asked.tidy || invocation.depth == FolderDepth::WithFoldersBelow ||
        scoped(invocation) || invocation.diff || invocation.nulNames) {
        return UsageError{UsageProblem::UndoWithTidy, {}};
    }
    if (invocation.paths.size() > 1) {
        return UsageError{UsageProblem::UndoTakesOne, std::to_string(invocation.paths.size())};
    }
    invocation.mode = Mode::Undo;
    // With --undo, --check picks no mode of its own: it only sets this flag.
    invocation.checkOnly = asked.check;
    return invocation;
}

// --tidy or --check (not both), over one path at least; --diff and -z only with --check.
std::variant<Invocation, UsageError> batchInvocation(Asked asked) {
    Invocation& invocation = asked.invocation;
    if (asked.check && asked.tidy) {
        return UsageError{UsageProblem::ModesConflict, "--check"};
    }
    if (!asked.check && (invocation.diff || invocation.nulNames)) {
        // With both given, the message names --diff.
        return UsageError{UsageProblem::OptionNeedsCheck, invocation.diff ? "--diff" : "-z"};
    }
    invocation.mode = asked.check ? Mode::Check : Mode::Tidy;
    if (invocation.paths.empty()) {
        return UsageError{UsageProblem::NoPath, {}};
    }
    return invocation;
}

// The window, on one file at most, without the options of a run.
std::variant<Invocation, UsageError> windowInvocation(Asked asked) {
    Invocation& invocation = asked.invocation;
    if (invocation.depth == FolderDepth::WithFoldersBelow) {
        return UsageError{UsageProblem::RecursiveNeedsRun, {}};
    }
    if (invocation.quiet) {
        return UsageError{UsageProblem::QuietNeedsRun, {}};
    }
    if (invocation.diff || invocation.nulNames) {
        return UsageError{UsageProblem::OptionNeedsCheck, invocation.diff ? "--diff" : "-z"};
    }
    if (scoped(invocation)) {
        return UsageError{UsageProblem::OptionNeedsRun,
                          invocation.scope.excludes.empty() ? "--no-ignore" : "--exclude"};
    }
    if (invocation.paths.size() > 1) {
        return UsageError{UsageProblem::WindowTakesOne, std::to_string(invocation.paths.size())};
    }
    invocation.mode = Mode::Window;
    return invocation;
}

} // namespace

std::variant<Invocation, UsageError> parseOptions(int argc, char* argv[]) {
    const ReadCommandLine read = readCommandLine(argc, argv, kSyntax);
    if (read.refused) {
        const bool noValue = read.refused->problem == OptionProblem::MissingValue;
        // A missing value for --run has its own problem; --exclude gets the general one with its
        // spelling.
        if (noValue && read.refused->spelling == "--run") {
            return UsageError{UsageProblem::RunNeedsId, {}};
        }
        return UsageError{noValue ? UsageProblem::OptionNeedsValue : UsageProblem::UnknownOption,
                          read.refused->spelling};
    }
    Asked asked = askedBy(read);
    // Answered before any combination is judged, so "--help --check --tidy" still gives Help. Help
    // wins over version.
    if (asked.help || asked.version) {
        asked.invocation.mode = asked.help ? Mode::Help : Mode::Version;
        return asked.invocation;
    }
    for (const std::string& path : asked.invocation.paths) {
        if (path.empty()) {
            return UsageError{UsageProblem::EmptyPath, {}};
        }
    }
    const bool undoOnly = asked.invocation.listRuns || !asked.invocation.runId.empty();
    // Must come before the batch test: "--undo --check a" is an undo with checkOnly set, and would
    // otherwise become a plain check of a.
    if (asked.undo || asked.invocation.removedToo || undoOnly) {
        return undoInvocation(std::move(asked));
    }
    if (asked.check || asked.tidy) {
        return batchInvocation(std::move(asked));
    }
    // Neither undo nor batch was asked for, so no arguments at all opens the window with no path.
    return windowInvocation(std::move(asked));
}

} // namespace tarvelin::cli
