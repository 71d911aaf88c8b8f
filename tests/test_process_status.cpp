// What /proc tells of a process others wait on: stopped or not, its processor time, when it
// started; a stat text that is not whole, or of a process that has ended, tells nothing, and
// never throws, however the process ends around the reading.
#include "core/process_status.h"

#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvelin;

Q_DECLARE_METATYPE(std::optional<tarvelin::ProcessStatus>)

namespace {

// A child that sleeps until it is ended; -1 when none could be made.
pid_t sleepingChild() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (;;) {
            ::pause();
        }
    }
    return pid;
}

// Ends child `pid` and collects it.
void endChild(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Waits until child `pid` has stopped.
bool awaitStopped(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
}

// A stat line as the system writes it, with `name`, `state`, utime and stime and starttime.
std::string statLine(const std::string& name, const std::string& state, const std::string& utime,
                     int stime, long long start) {
    return "4242 (" + name + ") " + state + " 1 4242 4242 0 -1 4194560 120 0 0 0 " + utime + " " +
           std::to_string(stime) + " 0 0 20 0 1 0 " + std::to_string(start) +
           " 4321280 100 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
}

} // namespace

class TestProcessStatus : public QObject {
    Q_OBJECT

private slots:
    void parsesStatText_data() {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<std::optional<ProcessStatus>>("status");
        const std::string whole = statLine("code.exe", "S", "7", 3, 98765);
        QTest::newRow("asleep") << whole << std::optional(ProcessStatus{false, 10, 98765});
        QTest::newRow("running") << statLine("code.exe", "R", "0", 0, 5)
                                 << std::optional(ProcessStatus{false, 0, 5});
        QTest::newRow("stopped by a signal")
            << statLine("tarvelin", "T", "1", 2, 77) << std::optional(ProcessStatus{true, 3, 77});
        QTest::newRow("stopped by a tracer")
            << statLine("tarvelin", "t", "1", 2, 77) << std::optional(ProcessStatus{true, 3, 77});
        QTest::newRow("a name with spaces and brackets")
            << statLine("a) T (b", "S", "4", 4, 9) << std::optional(ProcessStatus{false, 8, 9});
        QTest::newRow("without a line end")
            << whole.substr(0, whole.size() - 1) << std::optional(ProcessStatus{false, 10, 98765});
        QTest::newRow("ended, not collected")
            << statLine("code.exe", "Z", "1", 1, 5) << std::optional<ProcessStatus>();
        QTest::newRow("dead") << statLine("code.exe", "X", "1", 1, 5)
                              << std::optional<ProcessStatus>();
        QTest::newRow("empty") << std::string() << std::optional<ProcessStatus>();
        QTest::newRow("cut after its name")
            << std::string("4242 (code.exe)") << std::optional<ProcessStatus>();
        QTest::newRow("cut after its state")
            << std::string("4242 (code.exe) S ") << std::optional<ProcessStatus>();
        QTest::newRow("cut before its start time")
            << whole.substr(0, whole.find(" 98765")) << std::optional<ProcessStatus>();
        QTest::newRow("no name at all")
            << std::string("4242 S 1 2 3") << std::optional<ProcessStatus>();
        QTest::newRow("processor time no number")
            << statLine("code.exe", "S", "7x", 3, 1) << std::optional<ProcessStatus>();
        QTest::newRow("processor time below zero")
            << statLine("code.exe", "S", "-7", 3, 1) << std::optional<ProcessStatus>();
        QTest::newRow("a state of two letters")
            << statLine("code.exe", "SS", "1", 1, 5) << std::optional<ProcessStatus>();
    }

    void parsesStatText() {
        QFETCH(std::string, text);
        QFETCH(std::optional<ProcessStatus>, status);
        QCOMPARE(parseProcessStat(text), status);
    }

    // A process that ends after its stat file was opened, before it is read (a holder of a
    // turn ending as a waiter looks at it): the read fails with ESRCH, and the process is
    // simply gone.
    void endedWhileItsStatIsRead() {
        const pid_t child = sleepingChild();
        QVERIFY(child > 0);
        const std::string path = "/proc/" + std::to_string(child) + "/stat";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        endChild(child);
        QCOMPARE(processStatusFrom(fd), std::optional<ProcessStatus>());
        ::close(fd);
        QCOMPARE(processStatus(child), std::optional<ProcessStatus>());
    }

    // Stopped and continued, a child is seen as such, and stays the same process.
    void stoppedAndContinued() {
        const pid_t child = sleepingChild();
        QVERIFY(child > 0);
        const auto before = processStatus(child);
        QVERIFY(before && !before->stopped && before->startTicks > 0);
        QVERIFY(::kill(child, SIGSTOP) == 0 && awaitStopped(child));
        const auto stopped = processStatus(child);
        QVERIFY(stopped && stopped->stopped);
        QCOMPARE(stopped->startTicks, before->startTicks);
        ::kill(child, SIGCONT);
        QTRY_VERIFY(processStatus(child) && !processStatus(child)->stopped);
        endChild(child);
    }

    // A child that has ended but is not collected yet holds nothing: it is gone.
    void endedButNotCollected() {
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(0);
        }
        QVERIFY(child > 0);
        siginfo_t info{};
        QVERIFY(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) == 0);
        QCOMPARE(processStatus(child), std::optional<ProcessStatus>());
        endChild(child);
    }
};

QTEST_GUILESS_MAIN(TestProcessStatus)
#include "test_process_status.moc"
