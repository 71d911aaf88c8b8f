#include "cli/program.h"

#include "cli/options.h"
#include "cli/texts.h"
#include "cli/tidy_run.h"
#include "cli/undo_run.h"
#include "core/file_size_limit.h"
#include "core/programs.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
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
    Interrupted = 130, // SIGINT, SIGTERM or SIGHUP stopped a run, as a shell reports SIGINT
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
    if (!displayReachable(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                          std::getenv("WAYLAND_DISPLAY"))) {
        printTo(stderr, say(language, Text::NoDisplay) + "\n");
        return code(Exit::Failed);
    }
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

// --undo, with whatever it could not foresee told in one line: nothing it meets ends the
// program by abort().
int undoTold(const Invocation& invocation, Language language) {
    try {
        return code(undoLastRun(invocation, language) ? Exit::Handled : Exit::Failed);
    } catch (const std::exception& error) {
        printTo(stderr, say(language, Text::UndoStopped, {oneLine(error.what())}) + "\n");
    } catch (...) {
        printTo(stderr, say(language, Text::UndoStopped, {"?"}) + "\n");
    }
    return code(Exit::Failed);
}

} // namespace

bool displayReachable(const char* platform, const char* x11, const char* wayland) {
    const auto set = [](const char* value) { return value != nullptr && value[0] != '\0'; };
    const std::string_view named = set(platform) ? platform : "";
    if (!named.empty()) {
        // Qt tries each platform of a list in turn.
        const bool x = named.find("xcb") != std::string_view::npos;
        const bool w = named.find("wayland") != std::string_view::npos;
        // A platform of its own (offscreen, a VNC server, a frame buffer) needs no server.
        return (!x && !w) || (x && set(x11)) || (w && set(wayland));
    }
    return set(x11) || set(wayland);
}

int runProgram(int argc, char* argv[]) {
    treatFileSizeLimitAsWriteError();
    const Language language = environmentLanguage();
    auto parsed = parseOptions(argc, argv);
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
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
    case Mode::Undo:
        return undoTold(invocation, language);
    case Mode::Tidy:
    case Mode::Check:
        break;
    }
    // A reader of the output that goes away ends nothing half-way: writes to it just fail.
    std::signal(SIGPIPE, SIG_IGN);
    switch (runWithoutWindow(invocation, language)) {
    case RunResult::AllHandled:
        return code(Exit::Handled);
    case RunResult::NotAll:
        return code(Exit::Failed);
    case RunResult::Interrupted:
        break;
    }
    return code(Exit::Interrupted);
}

} // namespace tarvelin::cli
