#include "cli/program.h"

#include "cli/options.h"
#include "cli/texts.h"
#include "core/file_size_limit.h"
#include "core/programs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef TARVELIN_VERSION
#define TARVELIN_VERSION "unknown"
#endif

namespace tarvelin::cli {
namespace {

// The exit statuses of the program.
enum class Exit : int {
    Handled = 0, // every file handled; --check: none would change
    Failed = 1,  // a file failed; --check: one would change or could not be checked
    Usage = 2,   // a wrong command line: nothing was touched
};

int code(Exit exit) {
    return static_cast<int>(exit);
}

void printTo(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// Becomes the window program beside this one, with the file to choose; returns only when
// that fails.
int openWindow(const Invocation& invocation, Language language) {
    std::string window = programFolder() + "/" + kWindowProgramName;
    std::vector<char*> argv{window.data()};
    std::string file = invocation.paths.empty() ? std::string() : invocation.paths.front();
    if (!invocation.paths.empty()) {
        argv.push_back(file.data());
    }
    argv.push_back(nullptr);
    ::execv(window.c_str(), argv.data());
    const int err = errno;
    printTo(stderr, say(language, Text::WindowNotStarted, {oneLine(window), std::strerror(err)}) +
                        "\n");
    return code(Exit::Failed);
}

} // namespace

int runProgram(int argc, char* argv[]) {
    treatFileSizeLimitAsWriteError();
    const Language language = environmentLanguage();
    auto parsed = parseOptions(argc, argv);
    if (auto* error = std::get_if<UsageError>(&parsed)) {
        if (error->problem == UsageProblem::RecursiveNeedsRun) {
            // Not offered yet: told as an option the program does not know.
            *error = UsageError{UsageProblem::UnknownOption, "-r"};
        }
        printTo(stderr, usageLine(language, *error) + "\n");
        return code(Exit::Usage);
    }
    const Invocation& invocation = std::get<Invocation>(parsed);
    switch (invocation.mode) {
    case Mode::Help:
        printTo(stdout, std::string(words(Text::Help, language)));
        return code(Exit::Handled);
    case Mode::Version:
        printTo(stdout, say(language, Text::Version, {TARVELIN_VERSION}));
        return code(Exit::Handled);
    case Mode::Window:
        return openWindow(invocation, language);
    case Mode::Tidy:
    case Mode::Check:
        // Not offered yet: told as an option the program does not know.
        printTo(stderr, usageLine(language, UsageError{UsageProblem::UnknownOption,
                                                        invocation.mode == Mode::Tidy ? "--tidy" : "--check"}) +
                            "\n");
        return code(Exit::Usage);
    }
    return code(Exit::Usage);
}

} // namespace tarvelin::cli
