#include "formatter/cli/command_line.h"

#include <getopt.h>
#include <string_view>
#include <vector>

namespace tarvelin::formatter {
namespace {

// Codes getopt_long gives the long options, outside the range of option letters.
enum LongOption : int { kHelp = 0x100, kVersion, kCheck, kVerbose, kStdinName };

const option kLongOptions[] = {
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"check", no_argument, nullptr, kCheck},
    {"verbose", no_argument, nullptr, kVerbose},
    {"stdin-name", required_argument, nullptr, kStdinName},
    {nullptr, 0, nullptr, 0},
};

// A leading ':' makes a missing argument of -A distinguishable from an unknown option.
constexpr const char* kShortOptions = ":A:acxjn";

Failure usageFailure(Reason reason, std::string detail = {}) {
    return Failure{std::string(), reason, 0, std::move(detail)};
}

// The option that getopt_long just rejected, as the user wrote it.
std::string rejectedOption(char* argv[]) {
    if (optopt != 0) {
        return std::string("-") + static_cast<char>(optopt);
    }
    const std::string_view written = argv[optind - 1];
    return std::string(written.substr(0, written.find('=')));
}

// The command with its one file: a path, or '-' for standard input, which goes with
// --stdin-name=PATH (the path it is formatted as) and only with it.
Expected<Command> withFile(Command command, const std::string& file) {
    const bool fromStdin = command.request.source == Source::StandardInput;
    if (file == "-" && !fromStdin) {
        return usageFailure(Reason::StdinWithoutName);
    }
    if (file != "-" && fromStdin) {
        return usageFailure(Reason::StdinNameWithFile, file);
    }
    if (file.empty() || (fromStdin && command.request.path.empty())) {
        return usageFailure(Reason::EmptyFileName);
    }
    if (!fromStdin) {
        command.request.path = file;
    }
    return command;
}

} // namespace

Expected<Command> parseCommandLine(int argc, char* argv[]) {
    Command command;
    StyleChoices& style = command.request.style;
    bool help = false;
    bool version = false;
    opterr = 0;
    optind = 0; // a full reset, for GNU getopt
    for (;;) {
        const int option = ::getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
        if (option == -1) {
            break;
        }
        switch (option) {
        case 'A':
            if (std::string_view(optarg) != "1") {
                return usageFailure(Reason::UnsupportedBraces, optarg);
            }
            style.braces = BraceStyle::OwnLine;
            break;
        case 'a':
            style.alignment = Alignment::Consecutive;
            break;
        case 'c':
            style.indentation = Indentation::Spaces;
            break;
        case 'x':
            style.emptyLines = EmptyLines::None;
            break;
        case 'j':
            style.bodyBraces = BodyBraces::Inserted;
            break;
        case 'n':
            command.request.backup = Backup::None;
            break;
        case kCheck:
            command.request.writing = Writing::CheckOnly;
            break;
        case kVerbose:
            command.request.verbosity = Verbosity::Verbose;
            break;
        case kStdinName:
            command.request.source = Source::StandardInput;
            command.request.path = optarg;
            break;
        case kHelp:
            help = true;
            break;
        case kVersion:
            version = true;
            break;
        case ':':
            return usageFailure(Reason::OptionNeedsValue, rejectedOption(argv));
        default:
            return usageFailure(Reason::UnknownOption, rejectedOption(argv));
        }
    }
    if (help || version) {
        command.action = help ? Action::ShowHelp : Action::ShowVersion;
        return command;
    }
    const std::vector<std::string> files(argv + optind, argv + argc);
    if (files.empty()) {
        return usageFailure(Reason::NoFileGiven);
    }
    if (files.size() > 1) {
        return usageFailure(Reason::TooManyFiles, std::to_string(files.size()));
    }
    return withFile(std::move(command), files.front());
}

} // namespace tarvelin::formatter
