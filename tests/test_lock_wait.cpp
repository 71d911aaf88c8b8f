// A wait for a flock in steps: taken as soon as it is free, never for ever. A holder that is
// stopped is found within about a second, and a waiter after it, knowing from the record,
// waits not at all; a holder that runs but never lets go is told after 5 s and given up on
// at the stall bound; a stop asked for ends the wait at once.
#include "core/lock_wait.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

#include <QtTest>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace tarvelin;
using namespace tarvelin::testing;

namespace {

using Clock = std::chrono::steady_clock;

// A folder with a lock file "usage", opened by the folder and by the file.
struct LockFolder {
    LockFolder()
        : fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          lock(::open(dir.write("usage", "", 0600).c_str(), O_RDWR | O_CLOEXEC)) {}
    ~LockFolder() {
        ::close(lock);
        ::close(fd);
    }
    LockFolder(const LockFolder&) = delete;
    LockFolder& operator=(const LockFolder&) = delete;

    LockPlace place() const { return LockPlace{fd, "usage", dir.file("usage"), lock}; }

    TempDir dir;
    int fd;
    int lock;
};

// What a wait came to, and how long it took.
struct Waited {
    LockWaitOutcome outcome;
    Clock::duration took;
};

Waited waitFor(const LockFolder& folder, HolderWatch& watch, const WaitCalls& calls = {}) {
    const auto start = Clock::now();
    const LockWaitOutcome outcome = waitForFlock(folder.place(), LOCK_EX, watch, calls);
    return Waited{outcome, Clock::now() - start};
}

} // namespace

class TestLockWait : public QObject {
    Q_OBJECT

private slots:
    void freeLockIsTakenAtOnce() {
        LockFolder folder;
        HolderWatch watch(folder.fd, "holders");
        const Waited waited = waitFor(folder, watch);
        QVERIFY(waited.outcome.end == LockWaitEnd::Taken);
        QVERIFY(waited.took < 100ms);
        // Held now: another descriptor of the file cannot have it.
        const int other = ::open(folder.dir.file("usage").c_str(), O_RDWR | O_CLOEXEC);
        QVERIFY(::flock(other, LOCK_EX | LOCK_NB) != 0);
        ::close(other);
    }

    // A holder that lets go after a moment is waited for, and the lock taken then.
    void lockLetGoIsTaken() {
        LockFolder folder;
        auto holder =
            std::make_unique<LockHolder>(folder.dir.file("usage"), LockHolder::State::Asleep);
        QVERIFY(holder->pid() > 0);
        std::thread ender([&] {
            std::this_thread::sleep_for(300ms);
            holder->end();
        });
        HolderWatch watch(folder.fd, "holders");
        const Waited waited = waitFor(folder, watch);
        ender.join();
        QVERIFY(waited.outcome.end == LockWaitEnd::Taken);
        QVERIFY(waited.took >= 250ms && waited.took < 2s);
    }

    // A holder stopped while it holds the lock (Ctrl-Z) is named within about a second; the
    // next waiter, of this process or another, takes the record's word and does not wait.
    void stoppedHolderIsNotWaitedOn() {
        LockFolder folder;
        LockHolder holder(folder.dir.file("usage"), LockHolder::State::Stopped);
        QVERIFY(holder.pid() > 0);
        HolderWatch watch(folder.fd, "holders");
        const Waited first = waitFor(folder, watch);
        QVERIFY(first.outcome.end == LockWaitEnd::HolderStuck);
        QCOMPARE(first.outcome.holder, holder.pid());
        QVERIFY2(first.took < 3s, "waited long on a stopped holder");
        HolderWatch another(folder.fd, "holders");
        const Waited second = waitFor(folder, another);
        QVERIFY(second.outcome.end == LockWaitEnd::HolderStuck);
        QCOMPARE(second.outcome.holder, holder.pid());
        QVERIFY2(second.took < 200ms, "waited again on a holder found stopped");
    }

    // A stop asked for (an interruption) ends the wait at the next step.
    void stopEndsTheWait() {
        LockFolder folder;
        LockHolder holder(folder.dir.file("usage"), LockHolder::State::Asleep);
        QVERIFY(holder.pid() > 0);
        HolderWatch watch(folder.fd, "holders");
        const auto start = Clock::now();
        const WaitCalls calls{{}, [&] { return Clock::now() - start >= 300ms; }};
        const Waited waited = waitFor(folder, watch, calls);
        QVERIFY(waited.outcome.end == LockWaitEnd::Stopped);
        QVERIFY(waited.took >= 300ms && waited.took < 500ms);
    }

    // A holder that runs but never lets go: after 5 s the waiter is told, once, who holds
    // the lock, and at the stall bound (lowered here) the wait ends naming that holder.
    void holderThatNeverLetsGoIsToldThenGivenUp() {
        ::setenv("TARVELIN_STALL_BOUND_MS", "5600", 1);
        LockFolder folder;
        LockHolder holder(folder.dir.file("usage"), LockHolder::State::Asleep);
        QVERIFY(holder.pid() > 0);
        HolderWatch watch(folder.fd, "holders");
        std::vector<std::tuple<std::string, pid_t, bool, Clock::duration>> told;
        const auto start = Clock::now();
        const WaitCalls calls{[&](const std::string& path, pid_t by, bool stopped) {
                                  told.emplace_back(path, by, stopped, Clock::now() - start);
                              },
                              {}};
        const Waited waited = waitFor(folder, watch, calls);
        ::unsetenv("TARVELIN_STALL_BOUND_MS");
        QVERIFY(waited.outcome.end == LockWaitEnd::HolderStuck);
        QCOMPARE(waited.outcome.holder, holder.pid());
        QCOMPARE(told.size(), std::size_t(1));
        const auto& [path, by, stopped, when] = told.front();
        QCOMPARE(path, folder.dir.file("usage"));
        QCOMPARE(by, holder.pid());
        QVERIFY(!stopped);
        QVERIFY(when >= 5s && when < 6s);
        QVERIFY(waited.took >= 5600ms && waited.took < 9s);
    }
};

QTEST_GUILESS_MAIN(TestLockWait)
#include "test_lock_wait.moc"
