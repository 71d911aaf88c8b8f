#include "cli/options.h"

#include <getopt.h>
#include <string_view>

namespace tarvelin::cli {
namespace {

// Codes getopt_long gives the long options, outside the range of option letters.
enum LongOption : int { kTidy = 0x100, kCheck, kUndo, kRemovedToo, kList, kRun, kHelp, kVersion };

const option kLongOptions[] = {
    {"tidy", no_argument, nullptr, kTidy},
    {"check", no_argument, nullptr, kCheck},
    {"undo", no_argument, nullptr, kUndo},
    {"removed-too", no_argument, nullptr, kRemovedToo},
    {"list", no_argument, nullptr, kList},
    {"run", required_argument, nullptr, kRun},
    {"recursive", no_argument, nullptr, 'r'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// The option that getopt_long just rejected, as the user wrote it.
std::string rejectedOption(char* argv[]) {
    if (optopt != 0 && optopt < 0x100) {
        return std::string("-") + static_cast<char>(optopt);
    }
    const std::string_view written = argv[optind - 1];
    return std::string(written.substr(0, written.find('=')));
}

} // namespace

std::variant<Invocation, UsageError> parseOptions(int argc, char* argv[]) {
    Invocation invocation;
    bool tidy = false;
    bool check = false;
    bool undo = false;
    bool help = false;
    bool version = false;
    opterr = 0;
    optind = 0; // a full reset, for GNU getopt
    for (;;) {
        const int option = ::getopt_long(argc, argv, ":rq", kLongOptions, nullptr);
        if (option == -1) {
            break;
        }
        switch (option) {
        case kTidy:
            tidy = true;
            break;
        case kCheck:
            check = true;
            break;
        case kUndo:
            undo = true;
            break;
        case kRemovedToo:
            invocation.removedToo = true;
            break;
        case kList:
            invocation.listRuns = true;
            break;
        case kRun:
            invocation.runId = optarg;
            break;
        case 'r':
            invocation.depth = FolderDepth::WithFoldersBelow;
            break;
        case 'q':
            invocation.quiet = true;
            break;
        case kHelp:
            help = true;
            break;
        case kVersion:
            version = true;
            break;
        case ':':
            // Only --run takes a value.
            return UsageError{UsageProblem::RunNeedsId, {}};
        default:
            return UsageError{UsageProblem::UnknownOption, rejectedOption(argv)};
        }
    }
    invocation.paths.assign(argv + optind, argv + argc);
    if (help || version) {
        invocation.mode = help ? Mode::Help : Mode::Version;
        return invocation;
    }
    for (const std::string& path : invocation.paths) {
        if (path.empty()) {
            return UsageError{UsageProblem::EmptyPath, {}};
        }
    }
    const bool undoOnly = invocation.listRuns || !invocation.runId.empty();
    if (undo || invocation.removedToo || undoOnly) {
        if (!undo || tidy || invocation.depth == FolderDepth::WithFoldersBelow) {
            return UsageError{UsageProblem::UndoWithTidy, {}};
        }
        if (invocation.paths.size() > 1) {
            return UsageError{UsageProblem::UndoTakesOne, std::to_string(invocation.paths.size())};
        }
        invocation.mode = Mode::Undo;
        invocation.checkOnly = check;
        return invocation;
    }
    if (check || tidy) {
        // --check with --tidy still touches nothing.
        invocation.mode = check ? Mode::Check : Mode::Tidy;
        if (invocation.paths.empty()) {
            return UsageError{UsageProblem::NoPath, {}};
        }
        return invocation;
    }
    if (invocation.depth == FolderDepth::WithFoldersBelow) {
        return UsageError{UsageProblem::RecursiveNeedsRun, {}};
    }
    if (invocation.quiet) {
        return UsageError{UsageProblem::QuietNeedsRun, {}};
    }
    if (invocation.paths.size() > 1) {
        return UsageError{UsageProblem::WindowTakesOne, std::to_string(invocation.paths.size())};
    }
    invocation.mode = Mode::Window;
    return invocation;
}

} // namespace tarvelin::cli
