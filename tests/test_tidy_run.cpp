// The run without a window, in a child of this test, its quiet wait shortened: what it says
// while it waits on one of its own formatters.
#include "cli/tidy_run.h"
#include "tests/support/fake_seams.h"
#include "tests/support/files.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

#include <QtTest>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvelin;
using namespace tarvelin::cli;
using namespace tarvelin::testing;

namespace {

// How a child ended (its exit status, -1 when it did not exit), and what it wrote on its
// standard error.
struct ChildErrors {
    int exitCode = -1;
    std::string err;
};

// Runs `body` in a child whose standard error is a pipe this process reads; `act` runs once,
// as soon as what it read holds `actAt`. A child still running after `limit` is killed.
ChildErrors runWithErrors(const std::function<int()>& body, const std::string& actAt,
                          const std::function<void()>& act, std::chrono::seconds limit) {
    int pipe[2];
    if (::pipe(pipe) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        ::dup2(pipe[1], STDERR_FILENO);
        ::_exit(body());
    }
    ::close(pipe[1]);
    ChildErrors result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool acted = false;
    for (char buffer[4096];;) {
        pollfd readable{pipe[0], POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(&readable, 1, 100) <= 0) {
            continue;
        }
        const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        result.err.append(buffer, static_cast<std::size_t>(got));
        if (!acted && result.err.find(actAt) != std::string::npos) {
            acted = true;
            act();
        }
    }
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace

class TestTidyRun : public QObject {
    Q_OBJECT

private slots:
    // A formatter of the batch itself stopped (someone's SIGSTOP): the run does not wait on it
    // without a word, but says once its quiet wait has passed which process it waits for and
    // that it is stopped; once continued, the run ends.
    void waitOnAStoppedFormatterIsTold() {
        TempDir program;
        program.write("code.exe", "#!/bin/sh\necho $$ > \"$0.pid\"\nkill -STOP $$\n", 0755);
        TempDir dir;
        dir.write("a.c", "int a;\n");
        TempDir runtime;
        ::chmod(runtime.path().c_str(), 0700);
        std::string stopped;
        const auto begin = std::chrono::steady_clock::now();
        const ChildErrors result = runWithErrors(
            [&] {
                ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
                FakeProgramFolder folder(program.path());
                Invocation invocation;
                invocation.mode = Mode::Tidy;
                invocation.paths = {dir.path()};
                const RunSeams seams{&folder, std::chrono::milliseconds(300)};
                return runWithoutWindow(invocation, Language::English, seams) ==
                               RunResult::AllHandled
                           ? 0
                           : 1;
            },
            "waiting for its formatter",
            [&] {
                stopped = readFile(program.file("code.exe.pid")).value_or("");
                while (!stopped.empty() && stopped.back() == '\n') {
                    stopped.pop_back();
                }
                ::kill(std::atoi(stopped.c_str()), SIGCONT);
            },
            std::chrono::seconds(40));
        const auto took = std::chrono::steady_clock::now() - begin;
        QVERIFY(!stopped.empty());
        QCOMPARE(result.exitCode, 0);
        const std::vector<std::string> lines = linesOf(result.err);
        const std::string told =
            dir.file("a.c") + ": waiting for its formatter, process " + stopped + " (stopped)";
        QVERIFY2(std::find(lines.begin(), lines.end(), told) != lines.end(), result.err.c_str());
        // Told after the quiet wait, not after the five seconds of a run of the program.
        QVERIFY2(took < std::chrono::seconds(4), result.err.c_str());
    }
};

QTEST_APPLESS_MAIN(TestTidyRun)
#include "test_tidy_run.moc"
