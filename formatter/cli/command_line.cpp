/*
 * Turns the program's arguments into one Command, or into the Failure that says why they cannot be
 * used. The shared option reader splits the arguments by the syntax tables here, then apply()
 * folds each option into the Command in the order read. Only a command that formats goes on to
 * theFile() and withFile(), which settle its one operand against --stdin-name. The first failure
 * met ends the parse.
 */
#include "formatter/cli/command_line.h"

#include "core/option_reading.h"

#include <string_view>
#include <vector>

namespace tarvelin::formatter {
namespace {

// Codes of the long options.
enum LongCode : int { kHelp = kFirstLongOptionCode, kVersion, kCheck, kVerbose, kStdinName };

constexpr LongOption kLongOptions[] = {
    {"help", kHelp},
    {"version", kVersion},
    {"check", kCheck},
    {"verbose", kVerbose},
    {"stdin-name", kStdinName, true},
};

constexpr OptionSyntax kSyntax{"A:acxjn", kLongOptions};

// The path is left empty, since the fault lies in the arguments; `detail` carries the offending
// text or count.
Failure usageFailure(Reason reason, std::string detail = {}) {
    return Failure{std::string(), reason, 0, std::move(detail)};
}

// What `option` asks of `command`, or why it cannot be.
Status apply(const ReadOption& option, Command& command) {
    StyleChoices& style = command.request.style;
    // There is no default case: an option added to the tables without a case here would be
    // accepted and do nothing.
    switch (option.code) {
    case 'A':
        // Compared as text, so "-A1" passes while "-A01" is refused with "01" as the detail.
        if (option.value != "1") {
            return usageFailure(Reason::UnsupportedBraces, option.value);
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
        // Given twice, the last path wins. An empty one is refused later, in withFile().
        command.request.source = Source::StandardInput;
        command.request.path = option.value;
        break;
    case kHelp:
        command.action = Action::ShowHelp;
        break;
    case kVersion:
        // --help wins, wherever it stands.
        if (command.action != Action::ShowHelp) {
            command.action = Action::ShowVersion;
        }
        break;
    }
    return success();
}

// The one file named, or why there is not one.
Expected<std::string> theFile(const std::vector<std::string>& files) {
    if (files.empty()) {
        return usageFailure(Reason::NoFileGiven);
    }
    if (files.size() > 1) {
        return usageFailure(Reason::TooManyFiles, std::to_string(files.size()));
    }
    if (files.front().empty()) {
        return usageFailure(Reason::EmptyFileName);
    }
    return files.front();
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
    if (fromStdin && command.request.path.empty()) {
        return usageFailure(Reason::EmptyFileName);
    }
    if (!fromStdin) {
        command.request.path = file;
    }
    return command;
}

} // namespace

Expected<Command> parseCommandLine(int argc, char* argv[]) {
    const ReadCommandLine read = readCommandLine(argc, argv, kSyntax);
    Command command;
    for (const ReadOption& option : read.options) {
        // A bad value is told before a refused option: "-A3 --bogus" reports the braces.
        if (const Status applied = apply(option, command); !applied) {
            return applied.failure();
        }
    }
    if (read.refused) {
        const bool noValue = read.refused->problem == OptionProblem::MissingValue;
        return usageFailure(noValue ? Reason::OptionNeedsValue : Reason::UnknownOption,
                            read.refused->spelling);
    }
    // Help and version need no file, so operands are not looked at; a refused option has already
    // failed above, even beside --help.
    if (command.action != Action::Format) {
        return command;
    }
    Expected<std::string> file = theFile(read.operands);
    if (!file) {
        return file.failure();
    }
    return withFile(std::move(command), file.value());
}

} // namespace tarvelin::formatter
