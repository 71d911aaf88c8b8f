// Starting the formatter on the selected entry.
#include "tests/support/code_exe.h"
#include "tests/support/engine_fixture.h"
#include "core/folder.h"
#include "engine/executable_folder.h"
#include "engine/posix_process_starter.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"
#include "engine/tidy_engine.h"

#include <QtTest>
#include <cerrno>

#include <chrono>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

using namespace tarvelin;
using namespace tarvelin::testing;

namespace {

// A stand-in formatter: each run writes its arguments, NUL-separated, to a log file of its
// own beside itself, and then some facts about how it was started.
constexpr const char* kStub = R"SH(#!/bin/sh
dir=$(dirname "$0")
log="$dir/log.$$"
printf '%s\0' "$@" > "$log.tmp"
in=$(readlink /proc/$$/fd/0)
out=$(readlink /proc/$$/fd/1)
err=$(readlink /proc/$$/fd/2)
{
  printf 'stdin=%s\n' "$in"
  printf 'stdout=%s\n' "$out"
  printf 'stderr=%s\n' "$err"
  set -- $(sed 's/^.*) //' /proc/$$/stat)
  printf 'session=%s\n' "$4"
  printf 'pid=%s\n' "$$"
  printf 'cwd=%s\n' "$(pwd -P)"
  printf 'folder=%s\n' "$TARVELIN_WORKING_FOLDER"
} > "$log.facts"
mv "$log.tmp" "$log"
if [ -n "$STUB_SLEEP" ]; then sleep "$STUB_SLEEP"; fi
)SH";

std::vector<std::string> splitNul(const std::string& bytes) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : bytes) {
        if (c == '\0') {
            parts.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    return parts;
}

// The argument vectors the stub in `folder` logged, waiting up to five seconds for `count`.
std::vector<std::vector<std::string>> waitForLogs(const std::string& folder, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        std::vector<std::vector<std::string>> logs;
        for (const auto& name : listNames(folder)) {
            if (name.starts_with("log.") && name.find('.', 4) == std::string::npos) {
                logs.push_back(splitNul(readFile(folder + "/" + name).value_or(std::string())));
            }
        }
        if (logs.size() >= count || std::chrono::steady_clock::now() > deadline) {
            return logs;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The facts the one run of the stub in `folder` logged about how it was started.
std::string factsOf(const std::string& folder) {
    for (const auto& name : listNames(folder)) {
        if (name.ends_with(".facts")) {
            return readFile(folder + "/" + name).value_or(std::string());
        }
    }
    return {};
}

// A temporary program folder holding the stub as code.exe.
struct StubProgram {
    TempDir dir;
    std::string folder;

    explicit StubProgram(const std::string& sub = "my tools") {
        folder = dir.file(sub);
        std::filesystem::create_directories(folder);
        const std::string stub = folder + "/code.exe";
        TempDir::writeTo(stub, kStub, 0755);
    }
};

using Fixture = EngineFixture;

// How many children of this process run a program of `folder` right now (ended ones not
// yet collected included: their command line is gone, so they count as any).
std::size_t childCount(const std::string& folder) {
    std::size_t count = 0;
    for (const std::string& task : listNames("/proc/self/task")) {
        std::ifstream children("/proc/self/task/" + task + "/children");
        for (pid_t pid; children >> pid;) {
            std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
            std::string program;
            std::getline(cmdline, program, '\0');
            count += program.empty() || program.starts_with(folder + "/");
        }
    }
    return count;
}

// The real starter, counting this process's children that run a program of one folder at
// each start.
class CountingStarter final : public ProcessStarter {
public:
    explicit CountingStarter(std::string folder) : folder(std::move(folder)) {}

    Status canStart(const std::string& path) override { return real.canStart(path); }
    Expected<ProcessId> start(const StartRequest& request) override {
        auto started = real.start(request);
        peak = std::max(peak, childCount(folder));
        ++starts;
        return started;
    }
    std::vector<ProcessEnd> takeEnded() override {
        std::vector<ProcessEnd> ended = real.takeEnded();
        for (const ProcessEnd& end : ended) {
            ok += end.kind == EndKind::Exited && end.code == 0 && end.reports.size() == 1;
        }
        return ended;
    }
    int endedDescriptor() const override { return real.endedDescriptor(); }

    PosixProcessStarter real;
    // The folder of the programs it counts.
    std::string folder;
    std::size_t peak = 0;
    std::size_t starts = 0;
    std::size_t ok = 0;
};

// Waits, as the window does, until the starter's descriptor says a program ended.
Then waitForAnEnd(const ProcessStarter& starter) {
    pollfd wake{starter.endedDescriptor(), POLLIN, 0};
    ::poll(&wake, 1, 1000);
    return Then::Go;
}

// A folder of `count` one-line sources.
void writeSources(const TempDir& dir, int count) {
    for (int i = 0; i < count; ++i) {
        dir.write("f" + std::to_string(i) + ".c", "int  x" + std::to_string(i) + ";\n");
    }
}

} // namespace

class TestFormatterLaunch : public QObject {
    Q_OBJECT

private slots:
    void exactArgumentVector() {
        TempDir files;
        ::mkdir(files.file("my src").c_str(), 0755);
        const std::string main = files.write("my src/main.c", "");
        files.write("my src/util.h", "");
        Fixture f;
        f.fakes.program.path = "/opt/my tools";
        f.select(main, "util.h");
        f.formatSelected();

        // Started in the file's folder, opened once, with the name relative to it.
        QCOMPARE(f.fakes.processes.started.size(), std::size_t(1));
        QCOMPARE(f.fakes.processes.started[0],
                 (std::vector<std::string>{"/opt/my tools/code.exe", "-A1", "-a", "-c", "-x", "-j",
                                           "-n", "./util.h"}));
        QCOMPARE(f.fakes.processes.workingFolders[0],
                 folderIdentity(statusOf(files.file("my src"))));
    }

    void hostileNamesArriveWhole_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("spaces") << QByteArray("a b  c.c");
        QTest::newRow("double quotes") << QByteArray("say \"hi\".c");
        QTest::newRow("single quote") << QByteArray("it's.c");
        QTest::newRow("command substitution") << QByteArray("$(touch pwned).c");
        QTest::newRow("backticks") << QByteArray("`touch pwned`.c");
        QTest::newRow("semicolon") << QByteArray("a;touch pwned.c");
        QTest::newRow("newline") << QByteArray("a\ntouch pwned.c");
        QTest::newRow("leading dash") << QByteArray("-rf.c");
        QTest::newRow("non-UTF-8") << QByteArray("\xd6\xd0\xce\xc4.c");
        QTest::newRow("glob") << QByteArray("*.c");
    }

    void hostileNamesArriveWhole() {
        QFETCH(QByteArray, name);
        StubProgram program;
        TempDir files;
        const std::string main = files.write("main.c", "");
        files.write(name.toStdString(), "");
        PosixProcessStarter starter;
        Fixture f(&starter);
        f.fakes.program.path = program.folder;
        f.select(main, name.toStdString());
        f.formatSelected();
        QVERIFY(f.messages().empty());

        const auto logs = waitForLogs(program.folder, 1);
        QCOMPARE(logs.size(), std::size_t(1));
        QCOMPARE(logs[0], (std::vector<std::string>{"-A1", "-a", "-c", "-x", "-j", "-n",
                                                   "./" + name.toStdString()}));
        // In the folder of the file, which it finds named in its environment.
        const std::string facts = factsOf(program.folder);
        const std::string real = std::filesystem::canonical(files.path()).string();
        QVERIFY2(facts.find("\ncwd=" + real + "\n") != std::string::npos, facts.c_str());
        QVERIFY2(facts.find("\nfolder=" + folderIdentity(statusOf(files.path())) + "\n") !=
                     std::string::npos,
                 facts.c_str());
        QVERIFY(!std::filesystem::exists(files.file("pwned")));
        QVERIFY(!std::filesystem::exists(program.folder + "/pwned"));
    }

    // Started hidden: standard streams on /dev/null, a session of its own, reaped when done.
    void startedDetached() {
        StubProgram program;
        TempDir files;
        const std::string main = files.write("main.c", "");
        PosixProcessStarter starter;
        Fixture f(&starter);
        f.fakes.program.path = program.folder;
        f.select(main, "main.c");
        f.formatSelected();
        QCOMPARE(waitForLogs(program.folder, 1).size(), std::size_t(1));

        const std::string facts = factsOf(program.folder);
        QVERIFY2(facts.find("stdin=/dev/null\n") != std::string::npos, facts.c_str());
        QVERIFY(facts.find("stdout=/dev/null\n") != std::string::npos);
        QVERIFY(facts.find("stderr=/dev/null\n") != std::string::npos);
        const auto pidAt = facts.find("pid=");
        const auto sessionAt = facts.find("session=");
        QVERIFY(pidAt != std::string::npos && sessionAt != std::string::npos);
        const std::string pid = facts.substr(pidAt + 4, facts.find('\n', pidAt) - pidAt - 4);
        const std::string session =
            facts.substr(sessionAt + 8, facts.find('\n', sessionAt) - sessionAt - 8);
        QCOMPARE(session, pid);

        // The ended stub is collected without anyone waiting for it.
        QTRY_COMPARE_WITH_TIMEOUT(zombieChildren(), 0, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!std::filesystem::exists("/proc/" + pid), 5000);
    }

    // Two starts return at once, though each formatter takes seconds.
    void doesNotWait() {
        StubProgram program;
        TempDir files;
        const std::string main = files.write("main.c", "");
        files.write("util.h", "");
        ::setenv("STUB_SLEEP", "3", 1);
        PosixProcessStarter starter;
        Fixture f(&starter);
        f.fakes.program.path = program.folder;
        const auto begin = std::chrono::steady_clock::now();
        f.select(main, "main.c");
        f.formatSelected();
        f.select(main, "util.h");
        f.formatSelected();
        const auto took = std::chrono::steady_clock::now() - begin;
        ::unsetenv("STUB_SLEEP");
        QVERIFY(took < std::chrono::seconds(1));
        QCOMPARE(waitForLogs(program.folder, 2).size(), std::size_t(2));
    }

    void formatterThatCannotStart_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("not executable") << "noexec";
        QTest::newRow("a folder") << "folder";
    }

    // The starter says so before anything is started, and a press of the format button that
    // cannot start it is told, once per press, naming the file.
    void formatterThatCannotStart() {
        QFETCH(QString, kind);
        TempDir programDir;
        if (kind == "noexec") {
            programDir.write("code.exe", "#!/bin/sh\n", 0644);
        } else if (kind == "folder") {
            ::mkdir(programDir.file("code.exe").c_str(), 0755);
        }
        TempDir files;
        const std::string main = files.write("main.c", "");
        PosixProcessStarter starter;
        const Status startable = starter.canStart(programDir.file("code.exe"));
        QVERIFY(!startable);
        QCOMPARE(startable.failure().path, programDir.file("code.exe"));

        Fixture f(&starter);
        f.fakes.program.path = programDir.path();
        f.select(main, "main.c");
        f.formatSelected();
        f.formatSelected();
        QCOMPARE(f.messages().size(), std::size_t(2));
        for (const Message& message : f.messages()) {
            QCOMPARE(message.id, MessageId::LeftAlone);
            QVERIFY(message.failures.empty());
            QCOMPARE(message.unformatted.size(), std::size_t(1));
            QCOMPARE(message.unformatted[0].failure.path, files.file("main.c"));
            QCOMPARE(message.unformatted[0].failure.reason, Reason::CouldNotStart);
            QVERIFY(!message.unformatted[0].linesRemoved);
        }
        QVERIFY(!f.engine.formattersRunning());
    }

    void startableFormatter() {
        StubProgram program;
        PosixProcessStarter starter;
        QVERIFY(starter.canStart(program.folder + "/code.exe"));
    }

    // A bare relative path typed, and a file named like an option: the real formatter gets
    // it as a path in its folder and formats it.
    void dashNameFromABareRelativePath() {
        if (!formatterBuilt()) {
            QSKIP("code.exe is not built beside the tests; ctest sets TARVELIN_BIN_DIR");
        }
        TempDir runtime;
        TempDir dir;
        const std::string messy = "int  f( ) {return  1;}\n";
        dir.write("main.c", messy);
        const std::string dashed = dir.write("-n.c", messy);
        const std::filesystem::path before = std::filesystem::current_path();
        const char* runtimeBefore = std::getenv("XDG_RUNTIME_DIR");
        const std::string runtimeKept = runtimeBefore ? runtimeBefore : "";
        std::filesystem::current_path(dir.path());
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        {
            PosixProcessStarter starter;
            Fixture f(&starter);
            f.fakes.program.path = binFolder();
            f.chosenPath = "main.c";
            f.runBatch();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (f.engine.formattersRunning() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                f.followFormatters();
            }
            QVERIFY(!f.engine.formattersRunning());
            QCOMPARE(f.messages(), (std::vector<Message>{Message{MessageId::Done, 2}}));
        }
        std::filesystem::current_path(before);
        if (runtimeBefore) {
            ::setenv("XDG_RUNTIME_DIR", runtimeKept.c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        const std::optional<std::string> formatted = readFile(dir.file("main.c"));
        QVERIFY(formatted && *formatted != messy);
        QCOMPARE(readFile(dashed), formatted);
    }

    void programFolderIsTheExecutables() {
        ExecutableFolder folder;
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        QCOMPARE(folder.folder(), std::filesystem::path(self).parent_path().string());
    }

    // Over a folder of thousands of files, no more formatters are alive at once than the
    // bound (about twice the processors this process may use); each one is followed to its
    // end. TARVELIN_LAUNCH_FILES sets another number of files, TARVELIN_LAUNCH_REAL=1 starts
    // the real code.exe instead of one that does nothing (scripts/launch_peak.sh).
    void liveFormattersStayUnderTheBound() {
        const char* asked = std::getenv("TARVELIN_LAUNCH_FILES");
        const int count = asked != nullptr ? std::atoi(asked) : 5000;
        const bool real = std::getenv("TARVELIN_LAUNCH_REAL") != nullptr;
        TempDir program;
        const std::string formatter = real ? binFolder() + "/code.exe" : TARVELIN_STUB_FORMATTER;
        QVERIFY(::symlink(formatter.c_str(), program.file("code.exe").c_str()) == 0);
        if (real) {
            QVERIFY(::symlink((binFolder() + "/code-format-worker").c_str(),
                              program.file("code-format-worker").c_str()) == 0);
        }
        TempDir files;
        writeSources(files, count);
        CountingStarter starter(program.path());
        Fixture f(&starter);
        f.fakes.program.path = program.path();
        f.atWait = [&](int) { return waitForAnEnd(starter); };
        f.dropFile(files.file("f0.c"));
        const auto begin = std::chrono::steady_clock::now();
        f.runBatch();
        while (f.engine.formattersRunning()) {
            waitForAnEnd(starter);
            f.followFormatters();
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        QCOMPARE(starter.starts, std::size_t(count));
        QCOMPARE(starter.ok, std::size_t(count));
        QVERIFY2(starter.peak <= defaultFormatterBound(),
                 qPrintable(QString("peak %1, bound %2").arg(starter.peak).arg(defaultFormatterBound())));
        QCOMPARE(f.messages().size(), std::size_t(1));
        QCOMPARE(f.engine.progress().phase, BatchPhase::Idle);
        QTRY_COMPARE(zombieChildren(), 0);
        qInfo("%d files, %s: at most %zu formatters alive at once (bound %zu), %.1f s", count,
              real ? "code.exe" : "a formatter that does nothing", starter.peak,
              defaultFormatterBound(), seconds);
    }

    // Under a per-user process limit far below the bound, starts that find no process free
    // wait for one of the batch's own to end: every file is formatted.
    void underASmallProcessLimit() {
        if (::geteuid() != 0 || !formatterBuilt()) {
            QSKIP("needs root (to become a user of its own) and the built code.exe");
        }
        // A user nobody else runs as, so that only this test's processes count.
        const uid_t uid = 61000 + static_cast<uid_t>(::getpid() % 1000);
        TempDir runtime;
        TempDir files;
        constexpr int kFiles = 40;
        writeSources(files, kFiles);
        // The build folder may lie below one that only its owner may enter.
        TempDir programs;
        QVERIFY(copyFormatterForAnyUser(programs.path()));
        for (const std::string& path : {runtime.path(), files.path()}) {
            QVERIFY(::chown(path.c_str(), uid, uid) == 0);
        }
        ::chmod(runtime.path().c_str(), 0700);
        for (const std::string& name : listNames(files.path())) {
            QVERIFY(::chown(files.file(name).c_str(), uid, uid) == 0);
        }
        const int status = runInChildAs(TestUser{uid, uid, {}}, [&] {
            // This process and the starter's thread, and six more.
            const rlimit limit{8, 8};
            if (::setrlimit(RLIMIT_NPROC, &limit) != 0) {
                return 3;
            }
            ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
            // The leak checker of a sanitizer build needs a process of its own at exit, which
            // the limit may not leave it.
            ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            PosixProcessStarter starter;
            EngineFixture f(&starter);
            f.fakes.program.path = programs.path();
            f.atWait = [&](int) { return waitForAnEnd(starter); };
            f.dropFile(files.file("f0.c"));
            f.runBatch();
            while (f.engine.formattersRunning()) {
                waitForAnEnd(starter);
                f.followFormatters();
            }
            std::string told;
            for (const Message& message : f.messages()) {
                const std::unique_ptr<char[]> line(toString(message));
                told += line.get() + std::string("\n");
            }
            TempDir::writeTo(runtime.file("told"), told);
            return f.messages().size() == 1 ? 0 : 4;
        });
        QVERIFY2(status == 0, readFile(runtime.file("told")).value_or("").c_str());
        for (const std::string& name : listNames(files.path())) {
            QVERIFY2(readFile(files.file(name)) == std::string("int x") + name.substr(1, name.size() - 3) + ";\n",
                     name.c_str());
        }
    }
};

QTEST_GUILESS_MAIN(TestFormatterLaunch)
#include "test_formatter_launch.moc"
