#include "cli/options.h"

#include <getopt.h>
#include <optional>
#include <string_view>

namespace tarvelin::cli {
namespace {

// Codes getopt_long gives the long options, outside the range of option letters.
enum LongOption : int {
    kTidy = 0x100,
    kCheck,
    kUndo,
    kRemovedToo,
    kHelp,
    kVersion,
    kExclude,
    kNoIgnore,
    kDiff,
};

const option kLongOptions[] = {
    {"tidy", no_argument, nullptr, kTidy},
    {"check", no_argument, nullptr, kCheck},
    {"undo", no_argument, nullptr, kUndo},
    {"removed-too", no_argument, nullptr, kRemovedToo},
    {"recursive", no_argument, nullptr, 'r'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"exclude", required_argument, nullptr, kExclude},
    {"no-ignore", no_argument, nullptr, kNoIgnore},
    {"diff", no_argument, nullptr, kDiff},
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

// The problem of a --check, --diff or -z where the mode does not take them, if any.
std::optional<UsageError> listingProblem(const Invocation& invocation, bool check, bool tidy) {
    if (check && tidy) {
        return UsageError{UsageProblem::ModesConflict, "--check"};
    }
    if (!check && invocation.diff) {
        return UsageError{UsageProblem::OptionNeedsCheck, "--diff"};
    }
    if (!check && invocation.nulNames) {
        return UsageError{UsageProblem::OptionNeedsCheck, "-z"};
    }
    const bool scoped = !invocation.scope.excludes.empty() || !invocation.scope.gitIgnores;
    if (!check && !tidy && scoped) {
        return UsageError{UsageProblem::OptionNeedsRun,
                          invocation.scope.excludes.empty() ? "--no-ignore" : "--exclude"};
    }
    return std::nullopt;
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
        const int option = ::getopt_long(argc, argv, ":rqzh", kLongOptions, nullptr);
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
        case 'r':
            invocation.depth = FolderDepth::WithFoldersBelow;
            break;
        case 'q':
            invocation.quiet = true;
            break;
        case kExclude:
            invocation.scope.excludes.push_back(optarg);
            break;
        case kNoIgnore:
            invocation.scope.gitIgnores = false;
            break;
        case kDiff:
            invocation.diff = true;
            break;
        case 'z':
            invocation.nulNames = true;
            break;
        case 'h':
        case kHelp:
            help = true;
            break;
        case kVersion:
            version = true;
            break;
        case ':':
            return UsageError{UsageProblem::OptionNeedsValue, rejectedOption(argv)};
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
    if (undo || invocation.removedToo) {
        const bool scoped = !invocation.scope.excludes.empty() || !invocation.scope.gitIgnores;
        if (!undo || tidy || invocation.depth == FolderDepth::WithFoldersBelow || scoped ||
            invocation.diff || invocation.nulNames) {
            return UsageError{UsageProblem::UndoWithTidy, {}};
        }
        if (invocation.paths.size() > 1) {
            return UsageError{UsageProblem::UndoTakesOne, std::to_string(invocation.paths.size())};
        }
        invocation.mode = Mode::Undo;
        invocation.checkOnly = check;
        return invocation;
    }
    if (auto problem = listingProblem(invocation, check, tidy)) {
        return *problem;
    }
    if (check || tidy) {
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
