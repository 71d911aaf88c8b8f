// A run's journal and its undo: every file the run replaced goes back, byte for byte and with
// its owner, mode, attributes and times, as long as it still holds what the run wrote; what
// was changed or removed since is left and told; the journal keeps to its bounds.
#include "core/content_digest.h"
#include "core/file_bytes.h"
#include "core/folder.h"
#include "core/run_journal.h"
#include "core/safe_replace.h"
#include "engine/run_undo.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

#include <QtTest>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace tarvelin;
using namespace tarvelin::testing;

Q_DECLARE_METATYPE(tarvelin::UndoOutcome)

namespace {

// Replaces the entry `name` of `folder` with `content` as a run does: through a safe replace
// whose original `journal` keeps right before it is replaced, and that the journal holds back
// when it must (holdsTheReplaceBack).
Status replaceKept(RunJournal& journal, const Folder& folder, const std::string& name,
                   const std::string& content) {
    auto opened = openRegularFileAt(folder.fd(), name, folder.pathOf(name));
    if (!opened) {
        return opened.failure();
    }
    auto replace = SafeReplace::begin(folder, name, opened.value());
    if (!replace) {
        return replace.failure();
    }
    Status kept = success();
    replace.value().beforeReplacing([&](const std::string& digest) {
        kept = journal.keep(folder, name, opened.value(), digest);
        return !kept && holdsTheReplaceBack(kept.failure()) ? kept : success();
    });
    if (Status written = replace.value().write(content); !written) {
        return written;
    }
    if (Status committed = replace.value().commit(); !committed) {
        return committed;
    }
    return kept;
}

// Sets the modification time of `path` to `seconds` since the epoch.
void setTime(const std::string& path, time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A journal home and a folder of sources tidied by one run through it.
struct TidiedRun {
    TidiedRun() : home(state.path() + "/tarvelin") {
        ::mkdir(home.c_str(), 0700);
        a = dir.write("a.c", "int a;\n\nint b;\n", 0640);
        b = dir.write("b.c", "int  c;\n\n", 0600);
        setTime(a, 1000000000);
        setTime(b, 1100000000);
        ::setxattr(a.c_str(), "user.origin", "hand", 4, 0);
        before = {statusOf(a), statusOf(b)};
    }

    // The run: both files replaced, a.c twice (as pass 1 and then the formatter would).
    void run() {
        auto journal = RunJournal::begin(home, "tidy");
        QVERIFY(journal.ok());
        auto folder = Folder::open(dir.path() + "/");
        QVERIFY(folder.ok());
        QVERIFY(journal.value().addFolder(folder.value()).ok());
        QVERIFY(replaceKept(journal.value(), folder.value(), "a.c", "int a;\nint b;\n").ok());
        QVERIFY(replaceKept(journal.value(), folder.value(), "b.c", "int c;\n").ok());
        QVERIFY(replaceKept(journal.value(), folder.value(), "a.c", "int a;\nint  b;\n").ok());
    }

    TempDir state;
    TempDir dir;
    std::string home;
    std::string a, b;
    std::vector<struct stat> before;
};

} // namespace

class TestRunUndo : public QObject {
    Q_OBJECT

private slots:
    // Everything the run replaced comes back as it was: bytes, mode, owner, attributes and
    // modification time.
    void undoPutsEverythingBack() {
        TidiedRun tidied;
        tidied.run();
        QCOMPARE(readFile(tidied.a), FileContent("int a;\nint  b;\n"));
        auto folder = Folder::open(tidied.dir.path());
        QVERIFY(folder.ok());
        const auto run = lastRunOn(tidied.home, &folder.value());
        QVERIFY(run.has_value());
        QCOMPARE(run->kind, std::string("tidy"));

        const UndoReport checked = undoRun(tidied.home, *run, true);
        QCOMPARE(checked.count(UndoOutcome::WouldRestore), std::size_t(2));
        QCOMPARE(readFile(tidied.a), FileContent("int a;\nint  b;\n"));

        const UndoReport report = undoRun(tidied.home, *run, false);
        QCOMPARE(report.count(UndoOutcome::Restored), std::size_t(2));
        QVERIFY(report.allAsBefore());
        QCOMPARE(readFile(tidied.a), FileContent("int a;\n\nint b;\n"));
        QCOMPARE(readFile(tidied.b), FileContent("int  c;\n\n"));
        const std::vector<std::string> paths{tidied.a, tidied.b};
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const struct stat now = statusOf(paths[i]);
            QCOMPARE(now.st_mode, tidied.before[i].st_mode);
            QCOMPARE(now.st_uid, tidied.before[i].st_uid);
            QCOMPARE(now.st_gid, tidied.before[i].st_gid);
            QCOMPARE(now.st_mtim.tv_sec, tidied.before[i].st_mtim.tv_sec);
        }
        char value[16] = {};
        QCOMPARE(::getxattr(tidied.a.c_str(), "user.origin", value, sizeof value), ssize_t(4));
        QCOMPARE(std::string(value), std::string("hand"));
        QCOMPARE(listNames(tidied.dir.path()), (std::vector<std::string>{"a.c", "b.c"}));

        // The undo is a run of its own: undoing it puts the tidied files back.
        const auto undo = lastRunOn(tidied.home, &folder.value());
        QVERIFY(undo.has_value());
        QCOMPARE(undo->kind, std::string("undo"));
        QCOMPARE(undoRun(tidied.home, *undo, false).count(UndoOutcome::Restored), std::size_t(2));
        QCOMPARE(readFile(tidied.a), FileContent("int a;\nint  b;\n"));
        QCOMPARE(readFile(tidied.b), FileContent("int c;\n"));
    }

    void filesTouchedSince_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<UndoOutcome>("outcome");
        QTest::newRow("edited since") << "edit" << UndoOutcome::ChangedSince;
        QTest::newRow("removed since") << "remove" << UndoOutcome::RemovedSince;
        QTest::newRow("a link now") << "link" << UndoOutcome::ChangedSince;
        QTest::newRow("put back by hand") << "restore" << UndoOutcome::AlreadyAsBefore;
        QTest::newRow("folder moved away") << "move" << UndoOutcome::FolderGone;
    }

    // A file the user changed or removed after the run is left as it is and told; the other
    // file is still put back.
    void filesTouchedSince() {
        QFETCH(QString, change);
        QFETCH(UndoOutcome, outcome);
        TidiedRun tidied;
        tidied.run();
        if (change == "edit") {
            TempDir::writeTo(tidied.b, "int mine;\n");
        } else if (change == "remove" || change == "link") {
            QVERIFY(::unlink(tidied.b.c_str()) == 0);
            if (change == "link") {
                QVERIFY(::symlink("a.c", tidied.b.c_str()) == 0);
            }
        } else if (change == "restore") {
            TempDir::writeTo(tidied.b, "int  c;\n\n");
        } else {
            QVERIFY(::rename(tidied.dir.path().c_str(), (tidied.dir.path() + ".moved").c_str()) == 0);
            QVERIFY(::mkdir(tidied.dir.path().c_str(), 0755) == 0);
        }
        const auto run = lastRunOn(tidied.home, nullptr);
        QVERIFY(run.has_value());
        const UndoReport report = undoRun(tidied.home, *run, false);
        QCOMPARE(report.files.size(), std::size_t(2));
        QCOMPARE(report.files[1].path, tidied.b);
        QCOMPARE(report.files[1].outcome, outcome);
        if (change == "move") {
            QCOMPARE(listNames(tidied.dir.path()), std::vector<std::string>{});
            ::rmdir(tidied.dir.path().c_str());
            ::rename((tidied.dir.path() + ".moved").c_str(), tidied.dir.path().c_str());
            return;
        }
        QCOMPARE(report.files[0].outcome, UndoOutcome::Restored);
        QCOMPARE(readFile(tidied.a), FileContent("int a;\n\nint b;\n"));
        QCOMPARE(report.allAsBefore(), outcome == UndoOutcome::AlreadyAsBefore);
        if (change == "edit") {
            QCOMPARE(readFile(tidied.b), FileContent("int mine;\n"));
        } else if (change == "remove") {
            QVERIFY(!readFile(tidied.b));
        } else if (change == "link") {
            QVERIFY(S_ISLNK(statusOf(tidied.b).st_mode));
        }
    }

    // A file removed since the run comes back only when asked, as it was before the run; a
    // name someone took meanwhile is never written over.
    void removedFileBroughtBackWhenAsked() {
        TidiedRun tidied;
        tidied.run();
        QVERIFY(::unlink(tidied.b.c_str()) == 0);
        const auto run = lastRunOn(tidied.home, nullptr);
        QVERIFY(run.has_value());
        QCOMPARE(undoRun(tidied.home, *run, true, true).count(UndoOutcome::WouldRestore), std::size_t(2));
        QVERIFY(!readFile(tidied.b));
        const UndoReport report = undoRun(tidied.home, *run, false, true);
        QCOMPARE(report.files[1].outcome, UndoOutcome::BroughtBack);
        QVERIFY(report.allAsBefore());
        QCOMPARE(readFile(tidied.b), FileContent("int  c;\n\n"));
        QCOMPARE(statusOf(tidied.b).st_mode, tidied.before[1].st_mode);
        QCOMPARE(statusOf(tidied.b).st_mtim.tv_sec, tidied.before[1].st_mtim.tv_sec);
    }

    // A run killed after its journal kept a file and before the file was replaced: the undo
    // finds the file as it was and leaves it.
    void keptButNeverReplaced() {
        TidiedRun tidied;
        auto journal = RunJournal::begin(tidied.home, "tidy");
        QVERIFY(journal.ok());
        auto folder = Folder::open(tidied.dir.path() + "/");
        QVERIFY(folder.ok());
        QVERIFY(journal.value().addFolder(folder.value()).ok());
        auto opened = openRegularFileAt(folder.value().fd(), "a.c", tidied.a);
        QVERIFY(opened.ok());
        QVERIFY(journal.value().keep(folder.value(), "a.c", opened.value(),
                                     ContentDigest::of("int a;\nint b;\n")).ok());
        const auto run = lastRunOn(tidied.home, &folder.value());
        QVERIFY(run.has_value());
        const UndoReport report = undoRun(tidied.home, *run, false);
        QCOMPARE(report.files.size(), std::size_t(1));
        QCOMPARE(report.files[0].outcome, UndoOutcome::AlreadyAsBefore);
        QCOMPARE(readFile(tidied.a), FileContent("int a;\n\nint b;\n"));
    }

    // The oldest runs are dropped first: past the number of runs kept, and when a file needs
    // more room than is left; a file bigger than the whole bound is still tidied, but the
    // journal says it cannot be undone.
    void boundsDropTheOldestFirst() {
        TempDir state;
        const std::string home = state.path() + "/tarvelin";
        ::mkdir(home.c_str(), 0700);
        TempDir dir;
        dir.write("small.c", std::string(3000, 'x'));
        dir.write("big.c", std::string(9000, 'y'));
        auto folder = Folder::open(dir.path() + "/");
        QVERIFY(folder.ok());
        const JournalBounds bounds{8192, 3};
        for (int i = 0; i < 4; ++i) {
            auto journal = RunJournal::begin(home, "tidy", bounds);
            QVERIFY(journal.ok());
            QVERIFY(replaceKept(journal.value(), folder.value(), "small.c",
                                std::string(3000 + i + 1, 'x')).ok());
        }
        // Three runs at most; and the fourth's 3 KB fitted only once the oldest two were gone.
        std::vector<JournaledRun> runs = journaledRuns(home);
        QCOMPARE(runs.size(), std::size_t(2));
        auto last = RunJournal::begin(home, "tidy", bounds);
        QVERIFY(last.ok());
        const Status kept = replaceKept(last.value(), folder.value(), "big.c", "tidied");
        QVERIFY(!kept.ok());
        QCOMPARE(kept.failure().reason, Reason::NotUndoable);
        QCOMPARE(readFile(dir.file("big.c")), FileContent("tidied"));
        runs = journaledRuns(home);
        QCOMPARE(runs.size(), std::size_t(1));
        QCOMPARE(runs.front().path, last.value().path());
    }

    // A run stopped (Ctrl-Z) while it holds the journal's lock is not waited on: a run that
    // begins then is told which process holds it, within moments, and keeps nothing.
    void beginWhileAStoppedRunHoldsTheJournal() {
        TidiedRun tidied;
        LockHolder holder(tidied.home + "/usage", LockHolder::State::Stopped);
        QVERIFY(holder.pid() > 0);
        const auto start = std::chrono::steady_clock::now();
        auto journal = RunJournal::begin(tidied.home, "tidy");
        QVERIFY2(std::chrono::steady_clock::now() - start < std::chrono::seconds(3),
                 "waited long on a stopped holder");
        QVERIFY(!journal.ok());
        QCOMPARE(journal.failure(), Failure(tidied.home + "/usage", Reason::JournalHeld, 0,
                                            std::to_string(holder.pid())));
        QVERIFY(holdsTheReplaceBack(journal.failure()));
        QCOMPARE(journaledRuns(tidied.home).size(), std::size_t(0));
    }

    // The holder stops while a run goes: the file the run was about to replace is left as it
    // is, since its old content could not be kept, and nothing of the replace is left behind.
    void fileHeldBackWhileAStoppedRunHoldsTheJournal() {
        TidiedRun tidied;
        auto journal = RunJournal::begin(tidied.home, "tidy");
        QVERIFY(journal.ok());
        auto folder = Folder::open(tidied.dir.path() + "/");
        QVERIFY(folder.ok());
        LockHolder holder(tidied.home + "/usage", LockHolder::State::Stopped);
        QVERIFY(holder.pid() > 0);
        const Status kept = replaceKept(journal.value(), folder.value(), "a.c", "int a;\nint b;\n");
        QVERIFY(!kept.ok());
        QCOMPARE(kept.failure().reason, Reason::JournalHeld);
        QCOMPARE(kept.failure().detail, std::to_string(holder.pid()));
        QCOMPARE(readFile(tidied.a), FileContent("int a;\n\nint b;\n"));
        QCOMPARE(listNames(tidied.dir.path()), (std::vector<std::string>{"a.c", "b.c"}));
        // Once it has ended, the run keeps and replaces again.
        holder.end();
        QVERIFY(replaceKept(journal.value(), folder.value(), "a.c", "int a;\nint b;\n").ok());
        QCOMPARE(readFile(tidied.a), FileContent("int a;\nint b;\n"));
    }

    // An undo while the journal is held so puts nothing back: the files stay as the run left
    // them, to be undone once the holder goes on or ends.
    void undoWhileAStoppedRunHoldsTheJournal() {
        TidiedRun tidied;
        tidied.run();
        const auto run = lastRunOn(tidied.home, nullptr);
        QVERIFY(run.has_value());
        LockHolder holder(tidied.home + "/usage", LockHolder::State::Stopped);
        QVERIFY(holder.pid() > 0);
        const UndoReport report = undoRun(tidied.home, *run, false);
        QVERIFY(report.notBegun.has_value());
        QCOMPARE(report.notBegun->reason, Reason::JournalHeld);
        QVERIFY(!report.allAsBefore());
        QCOMPARE(readFile(tidied.a), FileContent("int a;\nint  b;\n"));
        QCOMPARE(readFile(tidied.b), FileContent("int c;\n"));
        holder.end();
        QVERIFY(undoRun(tidied.home, *run, false).allAsBefore());
        QCOMPARE(readFile(tidied.a), FileContent("int a;\n\nint b;\n"));
    }

    // A run interrupted while it waits for a holder that is neither stopped nor done stops
    // waiting at once, and keeps nothing.
    void interruptedWhileWaitingForTheJournal() {
        TidiedRun tidied;
        LockHolder holder(tidied.home + "/usage", LockHolder::State::Asleep);
        QVERIFY(holder.pid() > 0);
        const auto start = std::chrono::steady_clock::now();
        const auto interrupted = [&] {
            return std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(300);
        };
        auto journal = RunJournal::begin(tidied.home, "tidy", {}, WaitCalls{{}, interrupted});
        QVERIFY(std::chrono::steady_clock::now() - start < std::chrono::milliseconds(800));
        QVERIFY(!journal.ok());
        QCOMPARE(journal.failure().reason, Reason::Interrupted);
        QCOMPARE(journaledRuns(tidied.home).size(), std::size_t(0));
    }

    // The undo of a file of another owner, run by root, gives it back its owner as well.
    void ownerComesBack() {
        if (::geteuid() != 0) {
            QSKIP("needs root, to give a file to another user");
        }
        TidiedRun tidied;
        QVERIFY(::chown(tidied.b.c_str(), 65534, 65534) == 0);
        tidied.run();
        QCOMPARE(statusOf(tidied.b).st_uid, uid_t(65534));
        const auto run = lastRunOn(tidied.home, nullptr);
        QVERIFY(run.has_value());
        QVERIFY(undoRun(tidied.home, *run, false).allAsBefore());
        QCOMPARE(statusOf(tidied.b).st_uid, uid_t(65534));
        QCOMPARE(statusOf(tidied.b).st_gid, gid_t(65534));
        QCOMPARE(readFile(tidied.b), FileContent("int  c;\n\n"));
    }
};

QTEST_APPLESS_MAIN(TestRunUndo)
#include "test_run_undo.moc"
