#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tarvelin::testing {

// Where a program's standard error goes.
enum class ErrorStream {
    Pipe,     // a pipe, as in a script or a CI log
    Terminal, // a pseudo-terminal of `terminalColumns` columns, with TERM=xterm
};

// How a program is started.
struct ProgramSetup {
    // Variables set ("NAME=value") or, written as "NAME" alone, removed; on top of the
    // test's environment.
    std::vector<std::string> environment;
    // The folder it starts in; empty for the test's.
    std::string workingDir;
    ErrorStream errors = ErrorStream::Pipe;
    unsigned short terminalColumns = 60;
    // It is killed when it runs longer.
    std::chrono::seconds limit{120};
    // When not empty: `interruptWith` (SIGINT unless set) is sent, once, as soon as its
    // standard error holds this text.
    std::string interruptAt;
    int interruptWith = 2;
    // When not empty: `action` is run, once, as soon as its standard error holds this text,
    // while the program goes on.
    std::string actAt;
    std::function<void()> action;
};

// What a program did: its exit status (-1 when a signal ended it or it ran out of time), and
// what it wrote on its standard output and standard error.
struct ProgramResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] the program's path) to its end, its standard input on /dev/null.
ProgramResult runProgram(const std::vector<std::string>& argv, const ProgramSetup& setup = {});

// Pointers to the strings, ended by a null pointer, as exec wants them.
std::vector<char*> pointersTo(std::vector<std::string>& strings);

// The lines of `text`, without their line ends; a last line without one too.
std::vector<std::string> linesOf(const std::string& text);

} // namespace tarvelin::testing
