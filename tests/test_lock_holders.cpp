// Who holds a flock, as /proc/locks tells it, and which holders are stuck: stopped, or without
// processor time for the stall bound. What a look finds is kept in a record that other
// waiters take at its word only while it is a private regular file of the user, and only for
// holders that are still as stuck as they were.
#include "core/lock_holders.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

#include <QtTest>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace tarvelin;
using namespace tarvelin::testing;

Q_DECLARE_METATYPE(std::vector<tarvelin::FlockHolder>)
Q_DECLARE_METATYPE(std::optional<tarvelin::HolderLook>)

namespace {

// Two watched files, on device 8:1, inodes 100 and 200.
std::vector<WatchedLock> twoLocks() {
    return {{"slot-0", makedev(8, 1), 100}, {"slot-1", makedev(8, 1), 200}};
}

// A folder with a lock file "usage" in it, open, and a watch over its record "holders".
struct LockFolder {
    LockFolder() : fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        dir.write("usage", "", 0600);
    }
    ~LockFolder() { ::close(fd); }
    LockFolder(const LockFolder&) = delete;
    LockFolder& operator=(const LockFolder&) = delete;

    std::vector<WatchedLock> locks() const { return {*watchedLock(fd, "usage")}; }
    std::string lockPath() const { return dir.file("usage"); }
    std::string recordPath() const { return dir.file("holders"); }

    TempDir dir;
    int fd;
};

// The process ids of `holders`.
std::vector<pid_t> pidsOf(const std::vector<SeenHolder>& holders) {
    std::vector<pid_t> pids;
    for (const SeenHolder& holder : holders) {
        pids.push_back(holder.pid);
    }
    return pids;
}

// While it lives, the stall bound is `ms` milliseconds.
struct LoweredStallBound {
    explicit LoweredStallBound(int ms) {
        ::setenv("TARVELIN_STALL_BOUND_MS", std::to_string(ms).c_str(), 1);
    }
    ~LoweredStallBound() { ::unsetenv("TARVELIN_STALL_BOUND_MS"); }
};

// What is put in place of a record, for the records not to be trusted.
enum class HostileRecord { Link, OpenMode, Fifo, Folder, Huge, OtherUser };

} // namespace

Q_DECLARE_METATYPE(HostileRecord)

class TestLockHolders : public QObject {
    Q_OBJECT

private slots:
    void holdersInProcLocks_data() {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<std::vector<FlockHolder>>("holders");
        QTest::newRow("an exclusive holder")
            << std::string("1: FLOCK  ADVISORY  WRITE 4242 08:01:100 0 EOF\n")
            << std::vector<FlockHolder>{{0, 4242, true}};
        QTest::newRow("a shared holder")
            << std::string("1: FLOCK  ADVISORY  READ  4243 08:01:200 0 EOF\n")
            << std::vector<FlockHolder>{{1, 4243, false}};
        QTest::newRow("a waiter is no holder")
            << std::string("1: FLOCK  ADVISORY  WRITE 4242 08:01:100 0 EOF\n"
                           "1: -> FLOCK  ADVISORY  WRITE 4244 08:01:100 0 EOF\n")
            << std::vector<FlockHolder>{{0, 4242, true}};
        QTest::newRow("another file")
            << std::string("2: FLOCK  ADVISORY  WRITE 4242 08:01:300 0 EOF\n")
            << std::vector<FlockHolder>{};
        QTest::newRow("another device")
            << std::string("2: FLOCK  ADVISORY  WRITE 4242 08:02:100 0 EOF\n")
            << std::vector<FlockHolder>{};
        QTest::newRow("a record lock")
            << std::string("3: POSIX  ADVISORY  WRITE 4242 08:01:100 0 EOF\n")
            << std::vector<FlockHolder>{};
        QTest::newRow("a line cut short")
            << std::string("1: FLOCK  ADVISORY  WRITE 4242 08:01:200 0 EOF\n2: FLOCK  ADVISORY  "
                           "WRITE 4245 08:01:1")
            << std::vector<FlockHolder>{{1, 4242, true}};
        QTest::newRow("a process id that is no number")
            << std::string("1: FLOCK  ADVISORY  WRITE 42x2 08:01:100 0 EOF\n")
            << std::vector<FlockHolder>{};
        QTest::newRow("a device that is no number")
            << std::string("1: FLOCK  ADVISORY  WRITE 4242 0g:01:100 0 EOF\n")
            << std::vector<FlockHolder>{};
        QTest::newRow("empty") << std::string() << std::vector<FlockHolder>{};
    }

    void holdersInProcLocks() {
        QFETCH(std::string, text);
        QFETCH(std::vector<FlockHolder>, holders);
        QCOMPARE(flockHoldersIn(text, twoLocks()), holders);
    }

    void records_data() {
        QTest::addColumn<std::string>("text");
        QTest::addColumn<std::optional<HolderLook>>("look");
        const HolderLook two{
            123456789,
            {{"slot-0", 4242, 900, 55, 100000, true}, {"spare-1", 4243, 901, 0, 120000, false}}};
        QTest::newRow("two holders") << std::string("123456789\nslot-0 4242 900 55 100000 1\n"
                                                    "spare-1 4243 901 0 120000 0\n")
                                     << std::optional(two);
        QTest::newRow("none held") << std::string("5\n") << std::optional(HolderLook{5, {}});
        QTest::newRow("empty") << std::string() << std::optional<HolderLook>();
        QTest::newRow("no line end") << std::string("5") << std::optional<HolderLook>();
        QTest::newRow("a line cut short")
            << std::string("5\nslot-0 4242 900 55 100000 1") << std::optional<HolderLook>();
        QTest::newRow("a field missing")
            << std::string("5\nslot-0 4242 900 55 1\n") << std::optional<HolderLook>();
        QTest::newRow("a field too many")
            << std::string("5\nslot-0 4242 900 55 100000 1 7\n") << std::optional<HolderLook>();
        QTest::newRow("a process id below one")
            << std::string("5\nslot-0 0 900 55 100000 1\n") << std::optional<HolderLook>();
        QTest::newRow("stopped neither 0 nor 1")
            << std::string("5\nslot-0 4242 900 55 100000 2\n") << std::optional<HolderLook>();
        QTest::newRow("a time that is no number")
            << std::string("5x\n") << std::optional<HolderLook>();
    }

    void records() {
        QFETCH(std::string, text);
        QFETCH(std::optional<HolderLook>, look);
        QCOMPARE(parseRecord(text), look);
        if (look) {
            QCOMPARE(recordText(*look), text);
        }
    }

    // A holder stopped while it holds the lock is found at the first look, and the record
    // tells any other waiter so at once, for as long as it stays stopped.
    void stoppedHolderIsRecorded() {
        LockFolder folder;
        LockHolder holder(folder.lockPath(), LockHolder::State::Stopped);
        QVERIFY(holder.pid() > 0);
        HolderWatch first(folder.fd, "holders");
        QCOMPARE(pidsOf(first.stuck(folder.locks())), std::vector<pid_t>{holder.pid()});
        const struct stat record = statusOf(folder.recordPath());
        QVERIFY(S_ISREG(record.st_mode));
        QCOMPARE(int(record.st_mode & 07777), 0600);

        const HolderWatch second(folder.fd, "holders");
        QCOMPARE(pidsOf(second.recordedStuck(folder.locks())), std::vector<pid_t>{holder.pid()});
        // Continued, it is no longer stuck, whatever the record says.
        QVERIFY(::kill(holder.pid(), SIGCONT) == 0);
        QTRY_COMPARE(pidsOf(second.recordedStuck(folder.locks())), std::vector<pid_t>{});
    }

    // Once the holder has ended, the record names no one, though it still lists it.
    void endedHolderIsNoLongerStuck() {
        LockFolder folder;
        LockHolder holder(folder.lockPath(), LockHolder::State::Stopped);
        QVERIFY(holder.pid() > 0);
        HolderWatch watch(folder.fd, "holders");
        QCOMPARE(watch.stuck(folder.locks()).size(), std::size_t(1));
        holder.end();
        QCOMPARE(pidsOf(watch.recordedStuck(folder.locks())), std::vector<pid_t>{});
        QCOMPARE(pidsOf(watch.stuck(folder.locks())), std::vector<pid_t>{});
    }

    // A holder that sleeps on its lock is not stuck at first; once it has used no processor
    // time for the stall bound it is, and a waiter that comes later knows it from the record
    // without waiting the bound again.
    void stalledHolderIsRememberedForLaterWaiters() {
        const LoweredStallBound bound(600);
        LockFolder folder;
        LockHolder holder(folder.lockPath(), LockHolder::State::Asleep);
        QVERIFY(holder.pid() > 0);
        HolderWatch first(folder.fd, "holders");
        QCOMPARE(pidsOf(first.stuck(folder.locks())), std::vector<pid_t>{});
        // Past the bound, and past the second that a look stands for.
        QTest::qWait(1100);
        QCOMPARE(pidsOf(first.stuck(folder.locks())), std::vector<pid_t>{holder.pid()});
        const HolderWatch later(folder.fd, "holders");
        QCOMPARE(pidsOf(later.recordedStuck(folder.locks())), std::vector<pid_t>{holder.pid()});
    }

    // A record that is not a private regular file of the user is no record: nothing it says
    // is taken, and the next look puts a record of its own in its place.
    void untrustedRecordIsNotTaken_data() {
        QTest::addColumn<HostileRecord>("hostile");
        QTest::newRow("a symbolic link to a record") << HostileRecord::Link;
        QTest::newRow("a mode others may read") << HostileRecord::OpenMode;
        QTest::newRow("a FIFO") << HostileRecord::Fifo;
        QTest::newRow("a folder") << HostileRecord::Folder;
        QTest::newRow("larger than any record") << HostileRecord::Huge;
        QTest::newRow("a file of another user") << HostileRecord::OtherUser;
    }

    void untrustedRecordIsNotTaken() {
        QFETCH(HostileRecord, hostile);
        if (hostile == HostileRecord::OtherUser && ::geteuid() != 0) {
            QSKIP("needs root to give a file to another user");
        }
        LockFolder folder;
        LockHolder holder(folder.lockPath(), LockHolder::State::Stopped);
        QVERIFY(holder.pid() > 0);
        HolderWatch watch(folder.fd, "holders");
        QCOMPARE(watch.stuck(folder.locks()).size(), std::size_t(1));
        const std::string text = readFile(folder.recordPath()).value_or("");
        QVERIFY(::unlink(folder.recordPath().c_str()) == 0);
        const TempDir elsewhere;
        switch (hostile) {
        case HostileRecord::Link:
            QVERIFY(::symlink(elsewhere.write("holders", text, 0600).c_str(),
                              folder.recordPath().c_str()) == 0);
            break;
        case HostileRecord::OpenMode:
            folder.dir.write("holders", text, 0644);
            break;
        case HostileRecord::Fifo:
            QVERIFY(::mkfifo(folder.recordPath().c_str(), 0600) == 0);
            break;
        case HostileRecord::Folder:
            QVERIFY(::mkdir(folder.recordPath().c_str(), 0700) == 0);
            break;
        case HostileRecord::Huge:
            folder.dir.write("holders", text + std::string(70000, '\n'), 0600);
            break;
        case HostileRecord::OtherUser:
            folder.dir.write("holders", text, 0600);
            QVERIFY(::chown(folder.recordPath().c_str(), 65534, 65534) == 0);
            break;
        }
        QCOMPARE(pidsOf(watch.recordedStuck(folder.locks())), std::vector<pid_t>{});
        if (hostile == HostileRecord::Link) {
            // The look finds the holder itself, and writes its own record in the link's place,
            // never through it.
            QCOMPARE(pidsOf(watch.stuck(folder.locks())), std::vector<pid_t>{holder.pid()});
            QVERIFY(S_ISREG(statusOf(folder.recordPath()).st_mode));
            QCOMPARE(readFile(elsewhere.file("holders")), FileContent(text));
        }
    }
};

QTEST_GUILESS_MAIN(TestLockHolders)
#include "test_lock_holders.moc"
