// code.exe's formatting turns, seen from outside: at most one formatter formats per processor,
// the turns are shared by every formatter of the user and never waited on for ever (a holder
// stopped, stalled or killed, a waiter stopped, slot files not safely the user's), and the
// further workers a big file takes on free turns give the outcome of one worker.
#include "core/run_journal.h"
#include "tests/support/code_exe.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/report_channel.h"
#include "tests/support/sample_sources.h"
#include "tests/support/temp_dir.h"

#include <QtTest>
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace tarvelin::testing;
using namespace std::chrono_literals;

namespace {

// The most memory a formatter waiting for its turn may hold, in KiB; a process that has
// loaded the formatting library holds more than ten times as much.
#if defined(__SANITIZE_ADDRESS__)
// The sanitizers' own pages come on top, and grow with the launcher's code: some 8.4 MiB
// now; a process that has loaded the formatting library holds many times as much.
constexpr long kWaitingPssLimitKiB = 16 * 1024;
#else
constexpr long kWaitingPssLimitKiB = 1024;
#endif

// The proportional set size of process `pid` in KiB, or -1 when it cannot be read.
long pssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("Pss:")) {
            return std::stol(line.substr(4));
        }
    }
    return -1;
}

// Whether process `pid` is running the worker, which it does only once it holds a slot.
bool runsWorker(pid_t pid) {
    char target[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    return length > 0 && std::string_view(target, static_cast<std::size_t>(length))
                             .ends_with("/code-format-worker");
}

// Whether process `pid` runs the worker within 10 s.
bool becomesWorker(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!runsWorker(pid) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return runsWorker(pid);
}

// Makes `fds` a pipe whose buffer is full, so that a write to fds[1] blocks; false when no
// pipe could be made.
bool fullPipe(int fds[2]) {
    if (::pipe(fds) != 0) {
        return false;
    }
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, 'x');
    while (::write(fds[1], filler.data(), filler.size()) > 0) {
    }
    ::fcntl(fds[1], F_SETFL, 0);
    return true;
}

// The most trace intervals ("start PID NS" .. "end PID NS") that overlap at one moment;
// -1 when the trace does not hold exactly one start and one end for `processes` workers.
int mostAtOnce(const std::string& trace, int processes) {
    std::map<long, int> starts;
    std::map<long, int> ends;
    std::vector<std::pair<long long, int>> events;
    std::istringstream lines(trace);
    std::string kind;
    long pid = 0;
    long long when = 0;
    while (lines >> kind >> pid >> when) {
        // At the same moment an end counts before a start.
        events.emplace_back(when, kind == "end" ? -1 : 1);
        ++(kind == "end" ? ends : starts)[pid];
    }
    if (static_cast<int>(starts.size()) != processes || starts.size() != ends.size()) {
        return -1;
    }
    for (const auto& [id, count] : starts) {
        if (count != 1 || ends[id] != 1) {
            return -1;
        }
    }
    std::sort(events.begin(), events.end());
    int now = 0;
    int most = 0;
    for (const auto& event : events) {
        now += event.second;
        most = std::max(most, now);
    }
    return most;
}

// The slot file `index` of the slot folder in `runtimeDir`, made where needed and locked.
int holdSlot(const std::string& runtimeDir, int index) {
    const std::string folder = runtimeDir + "/tarvelin-slots";
    ::mkdir(folder.c_str(), 0700);
    const std::string slot = folder + "/slot-" + std::to_string(index);
    const int fd = ::open(slot.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// How many lines of `text` hold `part`.
int linesHolding(const std::string& text, std::string_view part) {
    int count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        count += line.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
}

// What code.exe says when it formats without a shared slot.
constexpr std::string_view kWithoutSlot = "formatted without waiting for turns";

// What is put where the slot folder or a file in it should be, for the slot tests.
enum class Squat {
    // Made by another user in the runtime folder: a folder, a file, a link to elsewhere.
    FolderOfOther,
    FileOfOther,
    LinkOfOther,
    // A link to elsewhere of this user where the slot folder should be.
    OwnLink,
    // Slot file 0 of this user's folder: a FIFO, a link to elsewhere, a file of another user.
    FifoSlot,
    LinkSlot,
    SlotOfOther,
    // The queue file of this user's folder is a FIFO, while slot 0 is held.
    FifoQueue,
    // This user's folder with a mode letting others in, or one made under umask 0222.
    OpenFolder,
    UnwritableFolder,
};

// The one slot of one processor held by a worker on `first`, blocked on its first trace line
// (a full pipe), with `second` ready for a formatter that must wait or go past it.
struct SlotHeldByAWorker {
    SlotHeldByAWorker() : cpus(ownProcessors(1)) {
        first = dir.write("first.c", kMessy);
        second = dir.write("second.c", kMessy);
        if (fullPipe(trace)) {
            holder.emplace(std::vector<std::string>{"-c", "-n", first},
                           Launch{runtime.path(), cpus, trace[1]});
        }
    }
    ~SlotHeldByAWorker() {
        if (holder) {
            holder->kill();
        }
        ::close(trace[0]);
        ::close(trace[1]);
    }
    SlotHeldByAWorker(const SlotHeldByAWorker&) = delete;
    SlotHeldByAWorker& operator=(const SlotHeldByAWorker&) = delete;

    // Whether the holder became the worker, and so holds the slot.
    bool holding() const { return holder && becomesWorker(holder->pid()); }

    std::vector<int> cpus;
    TempDir runtime;
    TempDir dir;
    std::string first, second;
    int trace[2] = {-1, -1};
    std::optional<Formatter> holder;
};

// The one turn of one processor held by a process that is no formatter: stopped on it, as
// Ctrl-Z stops a job, or asleep on it, never letting go.
struct TurnHeldByAnother {
    explicit TurnHeldByAnother(LockHolder::State state)
        : cpus(ownProcessors(1)), holder(slotFile(runtime), state) {}

    // The path of slot 0 in `runtime`, its folder made.
    static std::string slotFile(const TempDir& runtime) {
        ::mkdir((runtime.path() + "/tarvelin-slots").c_str(), 0700);
        return runtime.path() + "/tarvelin-slots/slot-0";
    }

    std::vector<int> cpus;
    TempDir runtime;
    TempDir dir;
    LockHolder holder;
};

} // namespace

Q_DECLARE_METATYPE(Squat)

class TestCodeExeTurns : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(formatterBuilt(), "TARVELIN_BIN_DIR must name the folder holding code.exe");
    }

    // Where the slot folder, or a file in it, is not safely this user's, the file is formatted
    // at once without a shared slot, and one line says so; nothing is waited on, followed or
    // made elsewhere. A folder of this user that others could enter is closed and used.
    void slotsNotSafelyOursAreNotWaitedOn_data() {
        QTest::addColumn<Squat>("squat");
        QTest::addColumn<bool>("withSlot");
        QTest::newRow("folder made by another user") << Squat::FolderOfOther << false;
        QTest::newRow("file made by another user") << Squat::FileOfOther << false;
        QTest::newRow("link made by another user") << Squat::LinkOfOther << false;
        QTest::newRow("link of the user") << Squat::OwnLink << false;
        QTest::newRow("FIFO slot file") << Squat::FifoSlot << false;
        QTest::newRow("link as slot file") << Squat::LinkSlot << false;
        QTest::newRow("slot file of another user") << Squat::SlotOfOther << false;
        QTest::newRow("FIFO queue file") << Squat::FifoQueue << false;
        QTest::newRow("folder open to others") << Squat::OpenFolder << true;
        QTest::newRow("folder made under umask 0222") << Squat::UnwritableFolder << true;
    }

    void slotsNotSafelyOursAreNotWaitedOn() {
        QFETCH(Squat, squat);
        QFETCH(bool, withSlot);
        const bool byOther = squat == Squat::FolderOfOther || squat == Squat::FileOfOther ||
                             squat == Squat::LinkOfOther || squat == Squat::SlotOfOther;
        if (byOther && ::geteuid() != 0) {
            QSKIP("needs root, to act as another user");
        }
        TempDir runtime;
        TempDir elsewhere;
        TempDir dir;
        const std::string folder = runtime.file("tarvelin-slots");
        const std::string slot = folder + "/slot-0";
        const std::string target = elsewhere.file("target");
        int held = -1;
        switch (squat) {
        case Squat::FolderOfOther:
        case Squat::FileOfOther:
        case Squat::LinkOfOther:
            // The runtime folder is opened to the other user only while it makes its squat.
            QVERIFY(::chmod(runtime.path().c_str(), 0777) == 0);
            QCOMPARE(runInChildAsUser([&] {
                         if (squat == Squat::FolderOfOther) {
                             return ::mkdir(folder.c_str(), 0700) == 0 ? 0 : 1;
                         }
                         if (squat == Squat::LinkOfOther) {
                             return ::symlink(target.c_str(), folder.c_str()) == 0 ? 0 : 1;
                         }
                         const int fd = ::open(folder.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                         return fd >= 0 && ::close(fd) == 0 ? 0 : 1;
                     }),
                     0);
            QVERIFY(::chmod(runtime.path().c_str(), 0700) == 0);
            QVERIFY(statusOf(folder).st_uid != ::geteuid());
            break;
        case Squat::OwnLink:
            QVERIFY(::symlink(elsewhere.path().c_str(), folder.c_str()) == 0);
            break;
        case Squat::FifoSlot:
        case Squat::LinkSlot:
        case Squat::SlotOfOther:
            QVERIFY(::mkdir(folder.c_str(), 0700) == 0);
            if (squat == Squat::FifoSlot) {
                QVERIFY(::mkfifo(slot.c_str(), 0600) == 0);
            } else if (squat == Squat::LinkSlot) {
                QVERIFY(::symlink(target.c_str(), slot.c_str()) == 0);
            } else {
                TempDir::writeTo(slot, "", 0600);
                QVERIFY(::chown(slot.c_str(), 65534, 65534) == 0);
            }
            break;
        case Squat::FifoQueue:
            held = holdSlot(runtime.path(), 0);
            QVERIFY(held >= 0);
            QVERIFY(::mkfifo((folder + "/turnstile-0").c_str(), 0600) == 0);
            break;
        case Squat::OpenFolder:
            QVERIFY(::mkdir(folder.c_str(), 0700) == 0);
            QVERIFY(::chmod(folder.c_str(), 0755) == 0);
            break;
        case Squat::UnwritableFolder:
            QVERIFY(::mkdir(folder.c_str(), 0700) == 0);
            QVERIFY(::chmod(folder.c_str(), 0500) == 0);
            break;
        }
        const struct stat squatBefore = statusOf(folder);
        const std::string path = dir.write("f.c", kMessy);
        Formatter run({"-c", "-n", path}, {runtime.path(), ownProcessors(1)});
        QVERIFY2(run.finishedWithin(10s), "the formatter waited on a name it had not checked");
        QCOMPARE(run.exitCode(), 0);
        QCOMPARE(readFile(path), houseWithSpaces());
        QCOMPARE(linesHolding(run.errors(), kWithoutSlot), withSlot ? 0 : 1);
        QCOMPARE(std::count(run.errors().begin(), run.errors().end(), '\n'), withSlot ? 0 : 1);
        QCOMPARE(listNames(elsewhere.path()), std::vector<std::string>{});
        const struct stat squatAfter = statusOf(folder);
        if (withSlot) {
            QCOMPARE(int(squatAfter.st_mode & 0777), 0700);
        } else {
            QCOMPARE(squatAfter.st_mode, squatBefore.st_mode);
            QCOMPARE(squatAfter.st_uid, squatBefore.st_uid);
        }
        if (held >= 0) {
            ::close(held);
        }
    }

    // Without a runtime folder the slots live in /tmp, where any user may take the name
    // first: a folder, file or link another user made there is not waited on either. The
    // test runs in a mount namespace of its own with a fresh /tmp, so nothing else sees it.
    void squattedSlotNameInTmpIsNotWaitedOn_data() {
        QTest::addColumn<Squat>("squat");
        QTest::newRow("folder made by another user") << Squat::FolderOfOther;
        QTest::newRow("file made by another user") << Squat::FileOfOther;
        QTest::newRow("link made by another user") << Squat::LinkOfOther;
    }

    void squattedSlotNameInTmpIsNotWaitedOn() {
        QFETCH(Squat, squat);
        if (::geteuid() != 0) {
            QSKIP("needs root, to act as another user and to mount a /tmp of its own");
        }
        const ChildOutcome outcome = runWithReport([squat]() -> std::string {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0 || !formatterBuilt()) {
                return "skip"; // no namespace may be made, or the build lies below /tmp
            }
            const std::string name = "/tmp/tarvelin-slots-" + std::to_string(::geteuid());
            const int made = runInChildAsUser([&] {
                if (squat == Squat::FolderOfOther) {
                    return ::mkdir(name.c_str(), 0700) == 0 ? 0 : 1;
                }
                if (squat == Squat::LinkOfOther) {
                    return ::symlink("/tmp/elsewhere", name.c_str()) == 0 ? 0 : 1;
                }
                const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                return fd >= 0 && ::close(fd) == 0 ? 0 : 1;
            });
            if (made != 0) {
                return "the squat could not be made";
            }
            const struct stat before = statusOf(name);
            TempDir dir;
            const std::string path = dir.write("f.c", kMessy);
            Formatter run({"-c", "-n", path}, Launch{std::string()});
            if (!run.finishedWithin(10s)) {
                return "waited on the squat";
            }
            if (run.exitCode() != 0 || readFile(path) != houseWithSpaces()) {
                return "not formatted: " + run.errors();
            }
            if (linesHolding(run.errors(), kWithoutSlot) != 1) {
                return "not said once: " + run.errors();
            }
            const struct stat after = statusOf(name);
            if (after.st_mode != before.st_mode || after.st_uid != before.st_uid ||
                statusOf("/tmp/elsewhere").st_mode != 0) {
                return "the squat was touched";
            }
            return "formatted";
        });
        if (outcome.report == "skip") {
            QSKIP("no mount namespace of its own may be made here, or the build lies in /tmp");
        }
        QCOMPARE(outcome.report, std::string("formatted"));
    }

    // A runtime folder that is not private is passed over for the one under /tmp.
    void passesOverRuntimeFolderThatIsNotPrivate() {
        TempDir runtime;
        QVERIFY(::chmod(runtime.path().c_str(), 0755) == 0);
        TempDir dir;
        const std::string path = dir.write("f.c", kMessy);
        std::optional<Formatter> run;
        QCOMPARE(runCodeExe({"-n", path}, {runtime.path()}, run), 0);
        QCOMPARE(listNames(runtime.path()), std::vector<std::string>{});
        const struct stat fallback = statusOf("/tmp/tarvelin-slots-" + std::to_string(::geteuid()));
        QVERIFY(S_ISDIR(fallback.st_mode));
        QCOMPARE(int(fallback.st_mode & 0777), 0700);
    }

    void atMostOneFormatterPerProcessor() {
        const std::vector<int> cpus = ownProcessors(2);
        if (cpus.size() < 2) {
            QSKIP("needs two processors");
        }
        TempDir runtime;
        TempDir dir;
        const std::string trace = dir.file("trace");
        const int traceFd = ::open(trace.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        QVERIFY(traceFd >= 0);
        const std::string source = largeMessySource();
        constexpr int kFormatters = 8;
        std::vector<std::string> paths;
        for (int i = 0; i < kFormatters; ++i) {
            paths.push_back(dir.write("f" + std::to_string(i) + ".c", source));
        }
        std::vector<std::unique_ptr<Formatter>> formatters;
        for (const std::string& path : paths) {
            formatters.push_back(std::make_unique<Formatter>(
                std::vector<std::string>{"-A1", "-a", "-c", "-x", "-j", "-n", path},
                Launch{runtime.path(), cpus, traceFd}));
        }
        for (auto& formatter : formatters) {
            QCOMPARE(formatter->exitCode(), 0);
        }
        ::close(traceFd);
        for (const std::string& path : paths) {
            QVERIFY(readFile(path) != source);
        }
        const std::string events = readFile(trace).value_or(std::string());
        QCOMPARE(mostAtOnce(events, kFormatters), 2);
    }

    // A formatter killed while it waits for its turn leaves the queue moving: whether it was
    // at its head or behind it, the other one formats once the slot is free.
    void killedWaitingFormatterFreesItsTurn_data() {
        QTest::addColumn<bool>("killFirst");
        QTest::newRow("head of the queue killed") << true;
        QTest::newRow("the one behind killed") << false;
    }

    void killedWaitingFormatterFreesItsTurn() {
        QFETCH(bool, killFirst);
        const std::vector<int> cpus = ownProcessors(1);
        TempDir runtime;
        TempDir dir;
        const int held = holdSlot(runtime.path(), 0);
        QVERIFY(held >= 0);
        const std::string first = dir.write("first.c", kMessy);
        const std::string second = dir.write("second.c", kMessy);
        Formatter a({"-c", "-n", first}, {runtime.path(), cpus});
        QVERIFY(!a.finishedWithin(300ms));
        Formatter b({"-c", "-n", second}, {runtime.path(), cpus});
        QVERIFY(!b.finishedWithin(300ms));
        // Waiting formatters have not loaded the formatting library.
        for (pid_t waiting : {a.pid(), b.pid()}) {
            const long pss = pssKiB(waiting);
            QVERIFY2(pss > 0 && pss < kWaitingPssLimitKiB, std::to_string(pss).c_str());
        }
        Formatter& killed = killFirst ? a : b;
        Formatter& survivor = killFirst ? b : a;
        killed.kill();
        ::close(held);
        QVERIFY(survivor.finishedWithin(10s));
        QCOMPARE(survivor.exitCode(), 0);
        const std::string& formatted = killFirst ? second : first;
        const std::string& untouched = killFirst ? first : second;
        QCOMPARE(readFile(formatted), houseWithSpaces());
        QCOMPARE(readFile(untouched), std::string(kMessy));
    }

    void killedFormattingFormatterFreesItsSlot() {
        SlotHeldByAWorker held;
        QVERIFY(held.holding());
        Formatter waiting({"-c", "-n", held.second}, {held.runtime.path(), held.cpus});
        QVERIFY(!waiting.finishedWithin(300ms));
        held.holder->kill();
        QVERIFY(waiting.finishedWithin(10s));
        QCOMPARE(waiting.exitCode(), 0);
        QCOMPARE(readFile(held.second), houseWithSpaces());
        QCOMPARE(readFile(held.first), std::string(kMessy));
    }

    // A formatter stopped while it holds its slot (a job suspended with Ctrl-Z) is not waited
    // on for ever: after a moment a waiter takes a spare turn in its place, formats, and says
    // whose turn it did not wait for; the stopped one has not touched its file.
    void stoppedSlotHolderIsNotWaitedOn() {
        SlotHeldByAWorker held;
        QVERIFY(held.holding());
        QVERIFY(::kill(held.holder->pid(), SIGSTOP) == 0);
        const auto start = std::chrono::steady_clock::now();
        Formatter waiting({"-c", "-n", held.second}, {held.runtime.path(), held.cpus});
        QVERIFY2(waiting.finishedWithin(10s), "waited on a stopped holder");
        qInfo("formatted beside a stopped holder in %lld ms",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count()));
        QCOMPARE(waiting.exitCode(), 0);
        QCOMPARE(readFile(held.second), houseWithSpaces());
        const std::string told = "a formatting turn is held by process " +
                                 std::to_string(held.holder->pid()) + ", which is stopped";
        QCOMPARE(linesHolding(waiting.errors(), told), 1);
        QCOMPARE(readFile(held.first), std::string(kMessy));
    }

    // The formatters after the first that meets a stopped holder pay nothing for it: each
    // sees at once that every turn is held and that the holder is stopped, and takes a spare
    // turn, rather than waiting a second first.
    void stoppedSlotHolderCostsLaterFormattersNothing() {
        TurnHeldByAnother held(LockHolder::State::Stopped);
        QVERIFY(held.holder.pid() > 0);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 4; ++i) {
            const std::string path = held.dir.write("f" + std::to_string(i) + ".c", kMessy);
            Formatter one({"-c", "-n", path}, {held.runtime.path(), held.cpus});
            QVERIFY2(one.finishedWithin(10s), "waited on a stopped holder");
            QCOMPARE(one.exitCode(), 0);
            QCOMPARE(readFile(path), houseWithSpaces());
        }
        const auto took = std::chrono::steady_clock::now() - start;
        qInfo("four formatters one after another beside a stopped holder in %lld ms",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        QVERIFY2(took < 3200ms, "a second or more each for a holder known to be stopped");
    }

    // A holder that sleeps on its turn costs the first waiter the stall bound (lowered here);
    // what that waiter found is remembered in the slot folder's record, so a formatter after
    // it, in another process, takes a spare turn at once.
    void stalledSlotHolderIsRemembered() {
        TurnHeldByAnother held(LockHolder::State::Asleep);
        QVERIFY(held.holder.pid() > 0);
        Launch launch{held.runtime.path(), held.cpus};
        launch.environment.push_back("TARVELIN_STALL_BOUND_MS=2500");
        const std::string told = "a formatting turn is held by process " +
                                 std::to_string(held.holder.pid()) +
                                 ", which is stopped or makes no progress";
        const auto timed = [&](const std::string& name) {
            const std::string path = held.dir.write(name, kMessy);
            const auto start = std::chrono::steady_clock::now();
            Formatter one({"-c", "-n", path}, launch);
            [&] { QVERIFY(one.finishedWithin(20s)); }();
            const auto took = std::chrono::steady_clock::now() - start;
            [&] {
                QCOMPARE(one.exitCode(), 0);
                QCOMPARE(readFile(path), houseWithSpaces());
                QCOMPARE(linesHolding(one.errors(), told), 1);
            }();
            return took;
        };
        const auto first = timed("first.c");
        const auto second = timed("second.c");
        qInfo("beside a stalled holder: the first in %lld ms, the second in %lld ms",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(first).count()),
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(second).count()));
        QVERIFY(first >= 2500ms);
        QVERIFY2(second < 1500ms, "the second waited the stall bound again");
    }

    // The journal of the run that started the formatter held by a stopped process (a run
    // suspended with Ctrl-Z while it keeps a file): the formatter neither waits on it for
    // ever nor replaces the file where the run's undo could not bring it back. It leaves the
    // file as it is and says why, within moments; the next one, knowing, at once.
    void journalHeldByAStoppedRunLeavesTheFile() {
        TempDir state;
        const std::string home = state.path() + "/tarvelin";
        QVERIFY(::mkdir(home.c_str(), 0700) == 0);
        auto journal = tarvelin::RunJournal::begin(home, "tidy");
        QVERIFY(journal.ok());
        LockHolder holder(home + "/usage", LockHolder::State::Stopped);
        QVERIFY(holder.pid() > 0);
        TempDir runtime;
        TempDir dir;
        Launch launch{runtime.path()};
        // A formatter joins only a run of the user's journal home.
        launch.environment.push_back("XDG_STATE_HOME=" + state.path());
        launch.environment.push_back(std::string(tarvelin::kJournalVariable) + "=" +
                                     journal.value().path());
        const std::string told = "the journal of the runs is held by process " +
                                 std::to_string(holder.pid()) +
                                 ", which is stopped or makes no progress";
        for (const std::chrono::milliseconds bound : {3000ms, 500ms}) {
            const std::string path = dir.write("f" + std::to_string(bound.count()) + ".c", kMessy);
            const auto start = std::chrono::steady_clock::now();
            Formatter one({"-c", "-n", path}, launch);
            QVERIFY2(one.finishedWithin(bound), "waited on the stopped holder of the journal");
            qInfo("left beside a stopped holder of the journal in %lld ms",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count()));
            QCOMPARE(one.exitCode(), 1);
            QCOMPARE(linesHolding(one.errors(), told), 1);
            QCOMPARE(readFile(path), std::string(kMessy));
        }
    }

    // A formatter stopped while it waits at the head of the queue holds the others back no
    // more than a moment: they take the slot once it is free, and it formats once resumed.
    void stoppedWaiterHoldsNoOneBack() {
        const std::vector<int> cpus = ownProcessors(1);
        TempDir runtime;
        TempDir dir;
        int held = holdSlot(runtime.path(), 0);
        QVERIFY(held >= 0);
        const std::string stoppedPath = dir.write("stopped.c", kMessy);
        Formatter stopped({"-c", "-n", stoppedPath}, {runtime.path(), cpus});
        QVERIFY(!stopped.finishedWithin(300ms));
        QVERIFY(::kill(stopped.pid(), SIGSTOP) == 0);
        std::vector<std::string> paths;
        std::vector<std::unique_ptr<Formatter>> others;
        for (int i = 0; i < 4; ++i) {
            paths.push_back(dir.write("f" + std::to_string(i) + ".c", kMessy));
            others.push_back(std::make_unique<Formatter>(
                std::vector<std::string>{"-c", "-n", paths.back()}, Launch{runtime.path(), cpus}));
        }
        QVERIFY(!others.front()->finishedWithin(300ms));
        ::close(held);
        const auto start = std::chrono::steady_clock::now();
        for (auto& other : others) {
            QVERIFY2(other->finishedWithin(10s), "held back by the stopped formatter");
            QCOMPARE(other->exitCode(), 0);
        }
        qInfo("four formatters behind a stopped one done in %lld ms",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count()));
        for (const std::string& path : paths) {
            QCOMPARE(readFile(path), houseWithSpaces());
        }
        QCOMPARE(readFile(stoppedPath), std::string(kMessy));
        QVERIFY(::kill(stopped.pid(), SIGCONT) == 0);
        QCOMPARE(stopped.exitCode(), 0);
        QCOMPARE(readFile(stoppedPath), houseWithSpaces());
    }

    // A file big enough to be cut, formatted while slots are free (so that further workers
    // take them for its parts) and while the test holds every other slot: the same outcome,
    // bytes or failure, one line on standard error, one record, and the slots free again.
    void bigFileOnFreeSlotsGivesTheOutcomeOfOneWorker_data() {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<bool>("table");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("formatted") << QString() << false << 0;
        QTest::newRow("over the time bound") << "TARVELIN_TIME_BOUND_MS=20" << false << 1;
        // One part of a table the meaning check mends (the spacing inside the calls of a
        // macro it cannot see is kept), laid out ahead for the next pass on a free slot.
        QTest::newRow("a big table mended") << QString() << true << 0;
    }

    void bigFileOnFreeSlotsGivesTheOutcomeOfOneWorker() {
        QFETCH(QString, variable);
        QFETCH(bool, table);
        QFETCH(int, exitCode);
        constexpr int kSlots = 4;
        const std::vector<int> cpus = ownProcessors(kSlots);
        if (static_cast<int>(cpus.size()) < kSlots) {
            QSKIP("needs four processors");
        }
        std::string source;
        if (table) {
            source = "struct test { const char *name; int insns[4]; int kind; } tests[] = {\n";
            for (int i = 0; source.size() < (96 << 10); ++i) {
                const std::string n = std::to_string(i);
                source += "  { \"test " + n + "\", { INSN(OP_MOV,  " + n +
                          "), INSN(OP_EXIT, 0) },\n"
                          "    " +
                          std::to_string(i % 3) + " },\n";
            }
            source += "};\n";
        }
        for (int i = 0; i < (table ? 200 : 6000); ++i) {
            const std::string n = std::to_string(i);
            source += "int g" + n + "(int a)\n{\n  if (a>" + n + ") return  a*" + n +
                      ";\n  return " + n + ";\n}\n";
        }
        TempDir runtime;
        TempDir dir;
        // Each run: its bytes, exit status, standard error without the path, and record.
        const auto formatOnce = [&](const std::string& name, bool othersHeld) {
            const std::string path = dir.write(name, source);
            std::vector<int> held;
            for (int index = 1; othersHeld && index < kSlots; ++index) {
                held.push_back(holdSlot(runtime.path(), index));
            }
            Launch launch{runtime.path(), cpus};
            if (!variable.isEmpty()) {
                launch.environment.push_back(variable.toStdString());
            }
            ReportChannel channel;
            launch.environment.push_back(channel.variable());
            Formatter run(std::vector<std::string>{"-A1", "-a", "-c", "-x", "-j", "-n", path},
                          launch);
            const int code = run.exitCode();
            std::string errors = run.errors();
            for (std::size_t at = errors.find(path); at != std::string::npos;
                 at = errors.find(path)) {
                errors.replace(at, path.size(), "FILE");
            }
            std::string record = channel.records();
            record.erase(0, record.find(' '));
            for (const int fd : held) {
                ::close(fd);
            }
            return std::tuple{readFile(path).value_or(std::string()), code, errors, record};
        };
        const auto shared = formatOnce("shared.c", false);
        const auto alone = formatOnce("alone.c", true);
        QCOMPARE(std::get<1>(shared), exitCode);
        QVERIFY(exitCode == 0 ? std::get<0>(shared) != source : std::get<0>(shared) == source);
        QVERIFY(std::get<0>(shared) == std::get<0>(alone));
        QCOMPARE(std::get<1>(shared), std::get<1>(alone));
        QCOMPARE(std::get<2>(shared), std::get<2>(alone));
        QCOMPARE(std::get<3>(shared), std::get<3>(alone));
        QCOMPARE(std::count(std::get<2>(shared).begin(), std::get<2>(shared).end(), '\n'),
                 exitCode == 0 ? 0 : 1);
        for (int index = 0; index < kSlots; ++index) {
            const int fd = holdSlot(runtime.path(), index);
            QVERIFY2(fd >= 0, qPrintable("slot " + QString::number(index)));
            ::close(fd);
        }
    }
};

QTEST_GUILESS_MAIN(TestCodeExeTurns)
#include "test_code_exe_turns.moc"
