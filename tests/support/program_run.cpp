/*
 * Runs a program as a child process and collects its standard output and error output while it
 * runs. runProgram prepares arguments and environment before the fork, then reads both streams in
 * one poll loop, so that neither can fill up and block the child. The same loop watches the error
 * output for the texts that set off an action or a signal, and it enforces the time limit. The
 * child is waited for after the loop. linesOf cuts text into lines for comparison.
 */
#include "tests/support/program_run.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvelin::testing {
namespace {

// The test's environment with the changes of `changes` made.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    for (const std::string& change : changes) {
        // "NAME=value" replaces the variable and a bare "NAME" removes it. The comparison includes
        // the '=', so a change to PATH leaves PATH_X alone.
        const std::string name = change.substr(0, change.find('='));
        std::erase_if(environment, [&](const std::string& entry) {
            return entry.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (change.find('=') != std::string::npos) {
            environment.push_back(change);
        }
    }
    return environment;
}

// Reads what is there from `fd` into `into`; false once it has nothing more to give.
bool readSome(int fd, std::string& into) {
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    // An interrupted read counts as more to come. End of file and other errors end the stream; on
    // Linux a terminal's master side reports an error, not end of file, once its other side is
    // closed.
    return got < 0 && errno == EINTR;
}

} // namespace

// The pointers lead into the strings themselves, so `strings` must outlive them and stay
// unchanged. The null at the end is what execve requires.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

ProgramResult runProgram(const std::vector<std::string>& argv, const ProgramSetup& setup) {
    ProgramResult result;
    std::vector<std::string> args = argv;
    std::vector<std::string> environment = environmentWith(setup.environment);
    if (setup.errors == ErrorStream::Terminal) {
        environment.push_back("TERM=xterm");
    }
    // Taken only after the last change to the environment, since adding an entry may move the
    // strings.
    std::vector<char*> argPointers = pointersTo(args);
    std::vector<char*> environmentPointers = pointersTo(environment);
    int out[2];
    int err[2] = {-1, -1};
    // The close-on-exec flag does not pass to the copies dup2 makes, so the program keeps just its
    // three standard streams.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return result;
    }
    if (setup.errors == ErrorStream::Terminal) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = setup.terminalColumns;
        if (::openpty(&err[0], &err[1], nullptr, nullptr, &size) != 0) {
            return result;
        }
        ::fcntl(err[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(err[1], F_SETFD, FD_CLOEXEC);
    } else if (::pipe2(err, O_CLOEXEC) != 0) {
        return result;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int nothing = ::open("/dev/null", O_RDONLY);
        ::dup2(nothing, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        // Status 126 means the folder could not be entered, 127 that the program could not be
        // started.
        if (!setup.workingDir.empty() && ::chdir(setup.workingDir.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(argPointers[0], argPointers.data(), environmentPointers.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    const auto deadline = std::chrono::steady_clock::now() + setup.limit;
    pollfd watched[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&result.out, &result.err};
    int open = 2;
    bool killed = false;
    bool interrupted = false;
    bool acted = false;
    while (open > 0) {
        // The search covers all error output so far, so a text split over two reads is still
        // found. The flag keeps the action to one call.
        if (!setup.actAt.empty() && !acted && result.err.find(setup.actAt) != std::string::npos) {
            acted = true;
            setup.action();
        }
        if (!setup.interruptAt.empty() && !interrupted &&
            result.err.find(setup.interruptAt) != std::string::npos) {
            ::kill(pid, setup.interruptWith);
            interrupted = true;
        }
        if (!killed && std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            // The loop goes on after the kill, to collect what was already written.
            killed = true;
        }
        // The wait of at most 100 ms lets the time limit be checked even while the program is
        // silent.
        if (::poll(watched, 2, 100) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (watched[i].fd >= 0 && watched[i].revents != 0 && !readSome(watched[i].fd, *into[i])) {
                ::close(watched[i].fd);
                // poll skips negative descriptors, so the other stream can be read on alone.
                watched[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by the time limit or by a signal gives -1.
    result.exitCode = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    // A final '\n' adds no empty line: "a\r\nb\n" gives "a" and "b", and empty text gives no
    // lines.
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(from, end - from);
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        from = end + 1;
    }
    return lines;
}

} // namespace tarvelin::testing
