// A run's journal and its undo: every file the run replaced goes back, byte for byte and with
// its owner, mode, attributes and times, as long as it still holds what the run wrote; what
// was changed or removed since is left and told; the journal keeps to its bounds.
#include "core/content_digest.h"
#include "core/file_bytes.h"
#include "core/folder_identity.h"
#include "core/journal_reading.h"
#include "core/journaled_replace.h"
#include "core/folder.h"
#include "core/run_journal.h"
#include "core/safe_replace.h"
#include "core/unique_fd.h"
#include "engine/run_undo.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

#include <QtTest>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace tarvelin;
using namespace tarvelin::testing;

Q_DECLARE_METATYPE(tarvelin::UndoOutcome)
Q_DECLARE_METATYPE(tarvelin::Reason)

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
    keepInJournal(replace.value(), folder, name, opened.value(),
                  JournalKeeping{[&]() -> Expected<RunJournal*> { return &journal; },
                                 [&](const Failure& note) { kept = note; }, {}});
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

// The bytes of `text` as the journal writes names: two lower-case hexadecimal digits each.
std::string hexOf(std::string_view text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size())).toHex().toStdString();
}

// The file of the journal folder `run` that keeps `what` ("meta", "digests", "old") of the
// entry of `name`.
std::string entryFile(const std::string& run, const std::string& name, const std::string& what) {
    for (const std::string& file : listNames(run)) {
        const FileContent text =
            file.ends_with(".meta") ? readFile(run + "/" + file) : std::nullopt;
        if (text && text->find("\nname " + hexOf(name) + "\n") != std::string::npos) {
            return run + "/" + file.substr(0, file.size() - 4) + what;
        }
    }
    return {};
}

// Replaces the line of the file `path` that starts with `word` and a space by `line`.
void rewriteLine(const std::string& path, const std::string& word, const std::string& line) {
    std::string text = readFile(path).value_or("");
    const auto found = text.starts_with(word + " ") ? 0 : text.find("\n" + word + " ");
    QVERIFY2(found != std::string::npos, path.c_str());
    const auto at = found == 0 ? 0 : found + 1;
    text.replace(at, text.find('\n', at) - at, line);
    TempDir::writeTo(path, text, 0600);
}

// A small tmpfs mounted on a folder while it lives (root only): a file system of its own.
struct TmpfsMount {
    TmpfsMount(const std::string& at, bool wanted, const char* size = "size=16m")
        : path(at), mounted(wanted && ::mount("tmpfs", at.c_str(), "tmpfs", 0, size) == 0) {}
    ~TmpfsMount() {
        if (mounted) {
            ::umount2(path.c_str(), MNT_DETACH);
        }
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    std::string path;
    bool mounted = false;
};

// Where a run's journal lives.
enum class JournalPlace { BesideTheFiles, OnATmpfs };

// A journal home and a folder of sources tidied by one run through it.
struct TidiedRun {
    explicit TidiedRun(JournalPlace place = JournalPlace::BesideTheFiles)
        : tmpfs(state.path(), place == JournalPlace::OnATmpfs), home(state.path() + "/tarvelin") {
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

    // The journal folder of the newest run.
    std::string runFolder() const {
        const std::vector<JournaledRun> runs = journaledRuns(home);
        return runs.empty() ? std::string() : runs.front().path;
    }

    // The files of the folder the tidied folder is in, other than it: what an undo must
    // never write.
    std::vector<std::string> besideTheFolder() const { return listNames(outer.path()); }

    TempDir state;
    TmpfsMount tmpfs;
    TempDir outer;
    TempDir dir{outer.path()};
    std::string home;
    std::string a, b;
    std::vector<struct stat> before;
};

// The undo of the last run of `tidied`, which must find one.
UndoReport undoLast(const TidiedRun& tidied) {
    const auto run = lastRunOn(tidied.home, nullptr).run;
    return run ? undoRun(tidied.home, *run, false) : UndoReport{};
}

// What became of the file at `path` in `report`, or nothing when the report does not name it.
std::optional<UndoneFile> outcomeOf(const UndoReport& report, const std::string& path) {
    for (const UndoneFile& file : report.files) {
        if (file.path == path) {
            return file;
        }
    }
    return std::nullopt;
}


// A tree of sources, "t.c" in it and "s.c" in its folder "sub", and a journal home beside.
struct Tree {
    Tree() : home(state.path() + "/tarvelin") {
        ::mkdir(home.c_str(), 0700);
        tree.write("t.c", "int t;\n\n");
        sub = tree.path() + "/sub";
        ::mkdir(sub.c_str(), 0755);
        TempDir::writeTo(sub + "/s.c", "int s;\n\n");
    }

    // How a run over the tree with -r is begun: its root named before anything is kept.
    JournalStart start() const {
        auto folder = Folder::open(tree.path());
        return JournalStart{"tidy", {JournaledRoot{journaledFolderOf(folder.value()), tree.path(), true}}, {}};
    }

    TempDir state;
    TempDir tree;
    std::string home;
    std::string sub;
};

// Runs `body` in a child process, which ends inside it (::_exit) without any destructor, as a
// run killed there.
void inAKilledRun(const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
}

} // namespace

class TestRunUndo : public QObject {
    Q_OBJECT

private slots:
    // Everything the run replaced comes back as it was: bytes, mode, owner and attributes;
    // its modification time is the undo's.
    void undoPutsEverythingBack() {
        TidiedRun tidied;
        tidied.run();
        QCOMPARE(readFile(tidied.a), FileContent("int a;\nint  b;\n"));
        auto folder = Folder::open(tidied.dir.path());
        QVERIFY(folder.ok());
        const auto run = lastRunOn(tidied.home, &folder.value()).run;
        QVERIFY(run.has_value());
        QCOMPARE(run->kind, std::string("tidy"));

        const UndoReport checked = undoRun(tidied.home, *run, true);
        QCOMPARE(checked.count(UndoOutcome::WouldRestore), std::size_t(2));
        QCOMPARE(readFile(tidied.a), FileContent("int a;\nint  b;\n"));

        timespec undoStart {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &undoStart);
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
            // The undo's time, so that builds see the change.
            QVERIFY(now.st_mtim.tv_sec >= undoStart.tv_sec);
        }
        char value[16] = {};
        QCOMPARE(::getxattr(tidied.a.c_str(), "user.origin", value, sizeof value), ssize_t(4));
        QCOMPARE(std::string(value), std::string("hand"));
        QCOMPARE(listNames(tidied.dir.path()), (std::vector<std::string>{"a.c", "b.c"}));

        // The undo is a run of its own: undoing it puts the tidied files back.
        const auto undo = lastRunOn(tidied.home, &folder.value()).run;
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
        const auto run = lastRunOn(tidied.home, nullptr).run;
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
        const auto run = lastRunOn(tidied.home, nullptr).run;
        QVERIFY(run.has_value());
        QCOMPARE(undoRun(tidied.home, *run, true, true).count(UndoOutcome::WouldRestore), std::size_t(2));
        QVERIFY(!readFile(tidied.b));
        const UndoReport report = undoRun(tidied.home, *run, false, true);
        QCOMPARE(report.files[1].outcome, UndoOutcome::BroughtBack);
        QVERIFY(report.allAsBefore());
        QCOMPARE(readFile(tidied.b), FileContent("int  c;\n\n"));
        QCOMPARE(statusOf(tidied.b).st_mode, tidied.before[1].st_mode);
        QVERIFY(statusOf(tidied.b).st_mtim.tv_sec > tidied.before[1].st_mtim.tv_sec);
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
        { const RunJournal killed = std::move(journal.value()); }
        const auto run = lastRunOn(tidied.home, &folder.value()).run;
        QVERIFY(run.has_value());
        const UndoReport report = undoRun(tidied.home, *run, false);
        QCOMPARE(report.files.size(), std::size_t(1));
        QCOMPARE(report.files[0].outcome, UndoOutcome::AlreadyAsBefore);
        QCOMPARE(readFile(tidied.a), FileContent("int a;\n\nint b;\n"));
    }

    void runFoundByItsRoot_data() {
        QTest::addColumn<bool>("subfolderReached");
        QTest::newRow("killed before any folder was reached") << false;
        QTest::newRow("killed once only a subfolder was reached") << true;
    }

    // A -r run killed early names its root from its first moment: an undo of the root takes
    // it, never an older run on the tree in its place; killed before it replaced anything, it
    // is no run to undo, and the next run begun drops its journal.
    void runFoundByItsRoot() {
        QFETCH(bool, subfolderReached);
        Tree tree;
        auto top = Folder::open(tree.tree.path());
        QVERIFY(top.ok());
        std::string older;
        {
            auto journal = RunJournal::begin(tree.home, tree.start());
            QVERIFY(journal.ok());
            QVERIFY(replaceKept(journal.value(), top.value(), "t.c", "int t;\n").ok());
            older = journal.value().path();
        }
        inAKilledRun([&] {
            auto journal = RunJournal::begin(tree.home, tree.start());
            auto sub = Folder::open(tree.sub);
            if (subfolderReached && journal && sub) {
                (void)journal.value().addFolder(sub.value());
                (void)replaceKept(journal.value(), sub.value(), "s.c", "int s;\n");
            }
            ::_exit(0);
        });
        const auto found = lastRunOn(tree.home, &top.value()).run;
        QVERIFY(found.has_value());
        if (!subfolderReached) {
            QCOMPARE(found->path, older);
            QCOMPARE(journaledRuns(tree.home).size(), std::size_t(2));
            QVERIFY(RunJournal::begin(tree.home, tree.start()).ok());
            QCOMPARE(journaledRuns(tree.home).size(), std::size_t(1));
            return;
        }
        QVERIFY(found->path != older);
        QCOMPARE(found->roots.size(), std::size_t(1));
        QCOMPARE(found->roots[0].folder.path, tree.tree.path() + "/");
        const UndoReport report = undoRun(tree.home, *found, false);
        QCOMPARE(report.count(UndoOutcome::Restored), std::size_t(1));
        QCOMPARE(readFile(tree.sub + "/s.c"), FileContent("int s;\n\n"));
        QCOMPARE(readFile(tree.tree.file("t.c")), FileContent("int t;\n"));
    }

    // A tree removed and made again at the same path is not the tree a run worked on, even
    // where the new folder got the old one's inode number.
    void treeMadeAgainIsAnotherTree() {
        Tree tree;
        std::string runPath;
        {
            auto top = Folder::open(tree.tree.path());
            QVERIFY(top.ok());
            auto journal = RunJournal::begin(tree.home, tree.start());
            QVERIFY(journal.ok());
            QVERIFY(journal.value().addFolder(top.value()).ok());
            QVERIFY(replaceKept(journal.value(), top.value(), "t.c", "int t;\n").ok());
            runPath = journal.value().path();
        }
        std::filesystem::remove_all(tree.tree.path());
        QVERIFY(::mkdir(tree.tree.path().c_str(), 0755) == 0);
        auto again = Folder::open(tree.tree.path());
        QVERIFY(again.ok());
        QVERIFY(!lastRunOn(tree.home, &again.value()).run.has_value());
        // The journal rewritten so that the run's folder had the new one's device and inode:
        // the birth time still tells them apart.
        JournaledFolder seen = journaledFolderOf(again.value());
        if (seen.birth == 0) {
            QSKIP("this file system keeps no birth times");
        }
        seen.birth -= 1;
        rewriteLine(runPath + "/header", "root", rootLine(JournaledRoot{seen, tree.tree.path(), true}));
        TempDir::writeTo(runPath + "/folders", folderLine(seen) + "\n", 0600);
        const auto run = journaledRuns(tree.home);
        QCOMPARE(run.size(), std::size_t(1));
        QCOMPARE(run[0].roots[0].folder.inode, seen.inode);
        QVERIFY(!lastRunOn(tree.home, &again.value()).run.has_value());
        seen.birth += 1;
        rewriteLine(runPath + "/header", "root", rootLine(JournaledRoot{seen, tree.tree.path(), true}));
        QVERIFY(lastRunOn(tree.home, &again.value()).run.has_value());
    }

    // Runs that replaced nothing (a path mistyped, a folder already tidy, an undo with
    // nothing to put back, a run killed before its first file) keep no journal and push no
    // real run out of the bound.
    void runsThatReplacedNothingTakeNoPlace() {
        TidiedRun tidied;
        const JournalBounds bounds{std::uint64_t{1} << 20, 3};
        {
            auto journal = RunJournal::begin(tidied.home, "tidy", bounds);
            QVERIFY(journal.ok());
            auto folder = Folder::open(tidied.dir.path());
            QVERIFY(journal.value().addFolder(folder.value()).ok());
            QVERIFY(replaceKept(journal.value(), folder.value(), "a.c", "int a;\nint b;\n").ok());
        }
        const std::string real = journaledRuns(tidied.home).front().path;
        for (int i = 0; i < 10; ++i) {
            auto journal = RunJournal::begin(tidied.home, i % 2 ? "tidy" : "undo", bounds);
            QVERIFY(journal.ok());
            auto folder = Folder::open(tidied.dir.path());
            QVERIFY(journal.value().addFolder(folder.value()).ok());
        }
        inAKilledRun([&] {
            auto journal = RunJournal::begin(tidied.home, "tidy", bounds);
            ::_exit(journal ? 0 : 1);
        });
        QVERIFY(RunJournal::begin(tidied.home, "tidy", bounds).ok());
        const std::vector<JournaledRun> runs = journaledRuns(tidied.home);
        QCOMPARE(runs.size(), std::size_t(1));
        QCOMPARE(runs.front().path, real);
        auto folder = Folder::open(tidied.dir.path());
        const auto run = lastRunOn(tidied.home, &folder.value()).run;
        QVERIFY(run.has_value());
        QCOMPARE(run->path, real);
        QCOMPARE(undoRun(tidied.home, *run, false).count(UndoOutcome::Restored), std::size_t(1));
    }

    // An undo of a run still going touches nothing and says so; once the run has ended, it
    // is undone.
    void runStillGoingIsNotUndone() {
        TidiedRun tidied;
        auto journal = RunJournal::begin(tidied.home, "tidy");
        QVERIFY(journal.ok());
        auto folder = Folder::open(tidied.dir.path());
        QVERIFY(journal.value().addFolder(folder.value()).ok());
        QVERIFY(replaceKept(journal.value(), folder.value(), "a.c", "int a;\nint b;\n").ok());
        auto run = lastRunOn(tidied.home, &folder.value()).run;
        QVERIFY(run.has_value());
        const UndoReport going = undoRun(tidied.home, *run, false);
        QVERIFY(going.stillGoing);
        QVERIFY(going.files.empty());
        QCOMPARE(readFile(tidied.a), FileContent("int a;\nint b;\n"));
        { const RunJournal ended = std::move(journal.value()); }
        const UndoReport undone = undoRun(tidied.home, *run, false);
        QVERIFY(!undone.stillGoing);
        QCOMPARE(undone.count(UndoOutcome::Restored), std::size_t(1));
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

    void damagedJournal_data() {
        QTest::addColumn<QString>("file");   // folders, meta, digests, old (of a.c's entry)
        QTest::addColumn<QString>("change"); // "line WORD TEXT", "append TEXT", "mode", "link"
        QTest::addColumn<Reason>("reason");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<UndoOutcome>("outcome"); // of the part named
        const auto row = [](const char* name, const char* file, const std::string& change,
                            Reason reason, const char* detail,
                            UndoOutcome outcome = UndoOutcome::Skipped) {
            QTest::newRow(name) << file << QString::fromStdString(change) << reason << detail
                                << outcome;
        };
        constexpr Reason kDamaged = Reason::JournalDamaged;
        constexpr Reason kNotPrivate = Reason::JournalNotPrivate;
        row("folders line not hexadecimal", "folders", "append 12 34 zz", kDamaged, "2");
        row("folders line garbled", "folders", "append garbled", kDamaged, "2");
        row("folders line cut short", "folders", "append! 12 34", kDamaged, "2");
        row("owner garbled", "meta", "line owner owner garbled", kDamaged, "3");
        row("owner past its range", "meta", "line owner owner 99999999999 0 420", kDamaged, "3");
        row("mode 0000", "meta", "line owner owner 0 0 0", kDamaged, "3");
        row("name going up", "meta", "line name name " + hexOf("../outside.c"), kDamaged, "2");
        row("name through a folder", "meta", "line name name " + hexOf("x/../../outside.c"),
            kDamaged, "2");
        row("folder not hexadecimal", "meta", "line folder folder 1 2 zz", kDamaged, "1");
        row("nanoseconds of a whole second", "meta", "line times times 1 1000000000 1 0", kDamaged,
            "4");
        row("old digest garbled", "meta", "line old old garbled", kDamaged, "0");
        row("digest line garbled", "digests", "append garbled", kDamaged, "3");
        row("meta writable by others", "meta", "mode", kNotPrivate, "");
        row("meta a symbolic link", "meta", "link", kNotPrivate, "");
        row("digests a symbolic link", "digests", "link", kNotPrivate, "");
        row("old bytes a symbolic link", "old", "link", kNotPrivate, "", UndoOutcome::Failed);
    }

    // A journal damaged in one line or file, as a copy from a backup or a synced folder may
    // be: that part is skipped and named, nothing aborts, and the rest of the run is undone.
    void damagedJournal() {
        QFETCH(QString, file);
        QFETCH(QString, change);
        QFETCH(Reason, reason);
        QFETCH(QString, detail);
        QFETCH(UndoOutcome, outcome);
        TidiedRun tidied;
        tidied.run();
        const std::string run = tidied.runFolder();
        const std::string path =
            file == "folders" ? run + "/folders" : entryFile(run, "a.c", file.toStdString());
        QVERIFY(!path.empty());
        const std::string what = change.toStdString();
        if (what.starts_with("append")) {
            const bool cut = what.starts_with("append!");
            std::string text = readFile(path).value_or("") + what.substr(cut ? 8 : 7);
            TempDir::writeTo(path, cut ? text : text + "\n", 0600);
        } else if (what.starts_with("line ")) {
            const std::string rest = what.substr(5);
            rewriteLine(path, rest.substr(0, rest.find(' ')), rest.substr(rest.find(' ') + 1));
        } else if (what == "mode") {
            QVERIFY(::chmod(path.c_str(), 0666) == 0);
        } else {
            QVERIFY(::rename(path.c_str(), (tidied.outer.path() + "/kept").c_str()) == 0);
            QVERIFY(::symlink((tidied.outer.path() + "/kept").c_str(), path.c_str()) == 0);
        }
        const std::vector<std::string> beside = tidied.besideTheFolder();
        const UndoReport report = undoLast(tidied);
        const std::string named = outcome == UndoOutcome::Failed ? tidied.a : path;
        const auto told = outcomeOf(report, named);
        QVERIFY2(told, named.c_str());
        QCOMPARE(told->outcome, outcome);
        QVERIFY(told->failure);
        QCOMPARE(told->failure->reason, reason);
        if (detail != "0") {
            QCOMPARE(told->failure->detail, detail.toStdString());
        }
        QVERIFY(!report.allAsBefore());
        // b.c comes back whatever befell a.c's entry; a.c, with the folders, too.
        QCOMPARE(readFile(tidied.b), FileContent("int  c;\n\n"));
        QCOMPARE(readFile(tidied.a),
                 FileContent(file == "folders" ? "int a;\n\nint b;\n" : "int a;\nint  b;\n"));
        QCOMPARE(tidied.besideTheFolder(), beside);
    }

    // A header that is not one a run writes, or a run folder that is not this user's alone:
    // the run is never undone, and an undo that passes over it names it.
    void runNotBelieved_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<Reason>("reason");
        QTest::newRow("header garbled") << "header" << Reason::JournalDamaged;
        QTest::newRow("folder writable by others") << "mode" << Reason::JournalNotPrivate;
        QTest::newRow("header a symbolic link") << "link" << Reason::JournalNotPrivate;
    }

    void runNotBelieved() {
        QFETCH(QString, change);
        QFETCH(Reason, reason);
        TidiedRun tidied;
        tidied.run();
        const std::string older = tidied.runFolder();
        TempDir::writeTo(tidied.b, "int mine;\n\n");
        auto folder = Folder::open(tidied.dir.path() + "/");
        QVERIFY(folder);
        {
            auto journal = RunJournal::begin(tidied.home, "tidy");
            QVERIFY(journal && journal.value().addFolder(folder.value()).ok());
            QVERIFY(replaceKept(journal.value(), folder.value(), "b.c", "int mine;\n").ok());
        }
        const std::string newer = tidied.runFolder();
        QVERIFY(newer != older);
        if (change == "header") {
            rewriteLine(newer + "/header", "began", "began 12");
        } else if (change == "mode") {
            QVERIFY(::chmod(newer.c_str(), 0777) == 0);
        } else {
            QVERIFY(::rename((newer + "/header").c_str(),
                             (tidied.outer.path() + "/header").c_str()) == 0);
            QVERIFY(::symlink((tidied.outer.path() + "/header").c_str(),
                              (newer + "/header").c_str()) == 0);
        }
        const RunToUndo found = lastRunOn(tidied.home, &folder.value());
        QVERIFY(found.run);
        QCOMPARE(found.run->path, older);
        QCOMPARE(found.skipped.size(), std::size_t(1));
        QCOMPARE(found.skipped[0].reason, reason);
        QVERIFY(found.skipped[0].path.starts_with(newer));
        // The run it passed over replaced b.c since: left as it is.
        const UndoReport report = undoRun(tidied.home, *found.run, false);
        QCOMPARE(outcomeOf(report, tidied.b)->outcome, UndoOutcome::ChangedSince);
        QCOMPARE(readFile(tidied.b), FileContent("int mine;\n"));
        QCOMPARE(readFile(tidied.a), FileContent("int a;\n\nint b;\n"));
    }

    // A line of an older run's folders file that is not one a run writes stops nothing: the
    // last run on another folder is undone as ever, and no run is passed over for it.
    void olderRunDamagedStopsNothing() {
        TidiedRun older;
        older.run();
        TempDir::writeTo(older.runFolder() + "/folders",
                         readFile(older.runFolder() + "/folders").value_or("") + "12 34 zz\n",
                         0600);
        TempDir other;
        other.write("o.c", "int o;\n\n");
        auto folder = Folder::open(other.path() + "/");
        QVERIFY(folder);
        {
            auto journal = RunJournal::begin(older.home, "tidy");
            QVERIFY(journal && journal.value().addFolder(folder.value()).ok());
            QVERIFY(replaceKept(journal.value(), folder.value(), "o.c", "int o;\n").ok());
        }
        const RunToUndo found = lastRunOn(older.home, &folder.value());
        QVERIFY(found.run);
        QVERIFY(found.skipped.empty());
        QVERIFY(undoRun(older.home, *found.run, false).allAsBefore());
        QCOMPARE(readFile(other.file("o.c")), FileContent("int o;\n\n"));
        // The older run, undone in turn, names its damaged line and still brings a.c back.
        auto first = Folder::open(older.dir.path() + "/");
        QVERIFY(first);
        const auto run = lastRunOn(older.home, &first.value()).run;
        QVERIFY(run);
        QCOMPARE(run->skipped, (std::vector<Failure>{Failure{run->path + "/folders",
                                                             Reason::JournalDamaged, 0, "2"}}));
        const UndoReport report = undoRun(older.home, *run, false);
        QCOMPARE(report.count(UndoOutcome::Skipped), std::size_t(1));
        QCOMPARE(report.count(UndoOutcome::Restored), std::size_t(2));
    }

    // An entry whose name goes up out of the folder, asking for another owner and set-id
    // bits, where the file beside the folder holds what the run wrote: refused, and nothing
    // outside the folder is written. The name is long enough that a replace's temporary
    // would go in the folder itself.
    void entryGoingUpIsRefused() {
        TidiedRun tidied;
        tidied.run();
        const std::string outside = tidied.outer.path() + "/outside.c";
        TempDir::writeTo(outside, readFile(tidied.a).value_or(""), 0644);
        const struct stat before = statusOf(outside);
        std::string name;
        for (int i = 0; i < 100; ++i) {
            name += "./";
        }
        const std::string meta = entryFile(tidied.runFolder(), "a.c", "meta");
        rewriteLine(meta, "name", "name " + hexOf(name + "../outside.c"));
        rewriteLine(meta, "owner", "owner 65534 65534 " + std::to_string(06755));
        const UndoReport report = undoLast(tidied);
        QCOMPARE(outcomeOf(report, meta)->failure,
                 std::optional<Failure>(Failure{meta, Reason::JournalDamaged, 0, "2"}));
        QCOMPARE(readFile(outside), readFile(tidied.a));
        QCOMPARE(statusOf(outside).st_mode, before.st_mode);
        QCOMPARE(statusOf(outside).st_uid, before.st_uid);
        QCOMPARE(statusOf(outside).st_ctim.tv_nsec, before.st_ctim.tv_nsec);
        QCOMPARE(tidied.besideTheFolder(),
                 (std::vector<std::string>{
                     "outside.c", tidied.dir.path().substr(tidied.outer.path().size() + 1)}));
    }

    void likenessGrantsNothing_data() {
        QTest::addColumn<QString>(
            "change"); // what the journal of a.c asks for, or what a.c has now
        QTest::newRow("other permission bits") << "mode 0600";
        QTest::newRow("set-user-id") << "mode 04640";
        QTest::newRow("set-group-id") << "mode 02640";
        QTest::newRow("set-user-id it has now") << "now 04640";
        QTest::newRow("another owner") << "owner";
        QTest::newRow("a capability") << "attribute security.capability";
        QTest::newRow("a label") << "attribute trusted.mark";
    }

    // An undo gives a file nothing it does not have now, whatever its journal says: neither
    // other permission bits, set-id bits nor capabilities, nor another owner or group. Its
    // content comes back; everything else stays as it is now.
    void likenessGrantsNothing() {
        QFETCH(QString, change);
        TidiedRun tidied;
        tidied.run();
        const std::string meta = entryFile(tidied.runFolder(), "a.c", "meta");
        const struct stat now = statusOf(tidied.a);
        const auto [word, value] = std::pair(change.section(' ', 0, 0), change.section(' ', 1));
        const mode_t mode = static_cast<mode_t>(value.toUInt(nullptr, 8));
        const std::string owner =
            std::to_string(now.st_uid) + " " + std::to_string(now.st_gid) + " ";
        if (word == "mode" || word == "now") {
            rewriteLine(meta, "owner", "owner " + owner + std::to_string(mode));
        }
        if (word == "now") {
            QVERIFY(::chmod(tidied.a.c_str(), mode) == 0);
        } else if (word == "owner") {
            rewriteLine(meta, "owner",
                        "owner " + std::to_string(now.st_uid + 1) + " " +
                            std::to_string(now.st_gid) + " 420");
        } else if (word == "attribute") {
            TempDir::writeTo(meta,
                             readFile(meta).value_or("") + "attribute " +
                                 hexOf(value.toStdString()) + " " + hexOf("power") + "\n",
                             0600);
        }
        const UndoReport report = undoLast(tidied);
        QCOMPARE(readFile(tidied.b), FileContent("int  c;\n\n"));
        const auto told = outcomeOf(report, tidied.a);
        QVERIFY(told);
        QCOMPARE(told->outcome, UndoOutcome::Restored);
        QCOMPARE(readFile(tidied.a), FileContent("int a;\n\nint b;\n"));
        const struct stat after = statusOf(tidied.a);
        QCOMPARE(after.st_mode & 07777, word == "now" ? mode : now.st_mode & 07777);
        QCOMPARE(after.st_uid, now.st_uid);
        QCOMPARE(after.st_gid, now.st_gid);
        QCOMPARE(::getxattr(tidied.a.c_str(), "security.capability", nullptr, 0), ssize_t(-1));
        QCOMPARE(::getxattr(tidied.a.c_str(), "trusted.mark", nullptr, 0), ssize_t(-1));
    }

    void metadataChangedSinceKept_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("permission bits") << "chmod";
        QTest::newRow("owner") << "chown";
        QTest::newRow("an attribute taken off") << "unset";
        QTest::newRow("an attribute added") << "set";
    }

    // A file whose owner, mode or attributes changed after the run gets its content back and
    // keeps what it has now: the undo puts back what the run did, not what the user did.
    void metadataChangedSinceKept() {
        QFETCH(QString, change);
        TidiedRun tidied;
        tidied.run();
        if (change == "chown" && ::geteuid() != 0) {
            QSKIP("needs root, to give a file to another user");
        }
        if (change == "chmod") {
            QVERIFY(::chmod(tidied.a.c_str(), 0600) == 0);
        } else if (change == "chown") {
            QVERIFY(::chown(tidied.a.c_str(), 65534, 65534) == 0);
        } else if (change == "unset") {
            QVERIFY(::removexattr(tidied.a.c_str(), "user.origin") == 0);
        } else {
            QVERIFY(::setxattr(tidied.a.c_str(), "user.later", "x", 1, 0) == 0);
        }
        const struct stat changed = statusOf(tidied.a);
        timespec start {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &start);
        const UndoReport report = undoLast(tidied);
        QVERIFY(report.allAsBefore());
        QCOMPARE(readFile(tidied.a), FileContent("int a;\n\nint b;\n"));
        const struct stat after = statusOf(tidied.a);
        QCOMPARE(after.st_mode, changed.st_mode);
        QCOMPARE(after.st_uid, changed.st_uid);
        QCOMPARE(after.st_gid, changed.st_gid);
        QVERIFY(after.st_mtim.tv_sec >= start.tv_sec);
        QCOMPARE(::getxattr(tidied.a.c_str(), "user.origin", nullptr, 0) >= 0, change != "unset");
        QCOMPARE(::getxattr(tidied.a.c_str(), "user.later", nullptr, 0) >= 0, change == "set");
    }

    // Old bytes that claim more than any run keeps (a sparse file of 2 GiB) are not read into
    // memory: that file stays as the run left it, and the other comes back.
    void oldBytesLargerThanAnyRun() {
        TidiedRun tidied;
        tidied.run();
        const std::string old = entryFile(tidied.runFolder(), "a.c", "old");
        QVERIFY(::truncate(old.c_str(), off_t(2) << 30) == 0);
        const UndoReport report = undoLast(tidied);
        QCOMPARE(outcomeOf(report, tidied.a)->failure,
                 std::optional<Failure>(Failure{old, Reason::JournalDamaged, 0, "1"}));
        QCOMPARE(readFile(tidied.a), FileContent("int a;\nint  b;\n"));
        QCOMPARE(readFile(tidied.b), FileContent("int  c;\n\n"));
    }

    // A removed file made again gets no set-id bits, whatever the journal says.
    void removedFileMadeWithoutSetId() {
        TidiedRun tidied;
        tidied.run();
        const std::string meta = entryFile(tidied.runFolder(), "b.c", "meta");
        const struct stat now = statusOf(tidied.b);
        rewriteLine(meta, "owner",
                    "owner " + std::to_string(now.st_uid) + " " + std::to_string(now.st_gid) + " " +
                        std::to_string(04755));
        QVERIFY(::unlink(tidied.b.c_str()) == 0);
        const auto run = lastRunOn(tidied.home, nullptr).run;
        QVERIFY(run);
        const UndoReport report = undoRun(tidied.home, *run, false, true);
        QCOMPARE(outcomeOf(report, tidied.b)->failure,
                 std::optional<Failure>(Failure{tidied.b, Reason::JournalGrantsMore}));
        QVERIFY(!readFile(tidied.b));
        QCOMPARE(readFile(tidied.a), FileContent("int a;\n\nint b;\n"));
    }

    void joinOnlyInTheHome_data() {
        QTest::addColumn<QString>("named"); // the journal folder named, %HOME% and %RUN% put in
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("joined");
        QTest::newRow("the run's own") << "%HOME%/%RUN%"
                                       << "" << true;
        QTest::newRow("outside the home") << "%OUT%/%RUN%"
                                          << "" << false;
        QTest::newRow("up and back") << "%HOME%/../tarvelin/%RUN%"
                                     << "" << false;
        QTest::newRow("through another run") << "%HOME%/%RUN%/../%RUN%"
                                             << "" << false;
        QTest::newRow("relative") << "%RUN%"
                                  << "" << false;
        QTest::newRow("not a run's name") << "%HOME%/usage"
                                          << "" << false;
        QTest::newRow("home open to the group") << "%HOME%/%RUN%"
                                                << "home" << false;
        QTest::newRow("run writable by others") << "%HOME%/%RUN%"
                                                << "run" << false;
        QTest::newRow("run a symbolic link") << "%HOME%/%RUN%"
                                             << "link" << false;
    }

    // A formatter adds to a journal only when it is a run folder right in the user's journal
    // home, named as such: a TARVELIN_JOURNAL pointing anywhere else gets no copy of a source.
    void joinOnlyInTheHome() {
        QFETCH(QString, named);
        QFETCH(QString, change);
        QFETCH(bool, joined);
        TempDir state;
        TempDir out;
        const QByteArray kept = qgetenv("XDG_STATE_HOME");
        ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        const auto home = journalHome();
        QVERIFY(home);
        auto begun = RunJournal::begin(home.value(), "tidy");
        QVERIFY(begun);
        const std::string run = begun.value().path().substr(home.value().size() + 1);
        QVERIFY(::mkdir((out.path() + "/" + run).c_str(), 0700) == 0);
        if (change == "home") {
            QVERIFY(::chmod(home.value().c_str(), 0750) == 0);
        } else if (change == "run") {
            QVERIFY(::chmod(begun.value().path().c_str(), 0777) == 0);
        } else if (change == "link") {
            const std::string moved = home.value() + "/.moved";
            QVERIFY(::rename(begun.value().path().c_str(), moved.c_str()) == 0);
            QVERIFY(::symlink(moved.c_str(), begun.value().path().c_str()) == 0);
        }
        const std::string folder = named.replace("%HOME%", QString::fromStdString(home.value()))
                                       .replace("%OUT%", QString::fromStdString(out.path()))
                                       .replace("%RUN%", QString::fromStdString(run))
                                       .toStdString();
        const auto journal = RunJournal::join(folder);
        ::setenv("XDG_STATE_HOME", kept.constData(), 1);
        QCOMPARE(journal.ok(), joined);
        if (!joined) {
            QCOMPARE(journal.failure().reason, Reason::JournalNotPrivate);
        }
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
        const auto run = lastRunOn(tidied.home, nullptr).run;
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

    // Where the journal lives on the files' own file system, the replaced file itself goes
    // into the journal (the same inode, nothing copied); on another file system (a tmpfs) its
    // bytes are copied. Either way the undo gives back bytes, owner and attributes.
    void keptOriginal_data() {
        QTest::addColumn<bool>("onATmpfs");
        QTest::newRow("moved into the journal") << false;
        QTest::newRow("copied to a journal on a tmpfs") << true;
    }

    void keptOriginal() {
        QFETCH(bool, onATmpfs);
        const JournalPlace place = onATmpfs ? JournalPlace::OnATmpfs : JournalPlace::BesideTheFiles;
        TidiedRun tidied(place);
        if (place == JournalPlace::OnATmpfs && !tidied.tmpfs.mounted) {
            QSKIP("needs root, to mount a tmpfs");
        }
        const bool asRoot = ::geteuid() == 0;
        if (asRoot) {
            QVERIFY(::chown(tidied.b.c_str(), 65534, 65534) == 0);
        }
        ::setxattr(tidied.b.c_str(), "user.kept", "yes", 3, 0);
        const ino_t inode = statusOf(tidied.b).st_ino;
        tidied.run();
        const struct stat old = statusOf(entryFile(tidied.runFolder(), "b.c", "old"));
        QCOMPARE(old.st_ino == inode, place == JournalPlace::BesideTheFiles);
        QCOMPARE(old.st_nlink, nlink_t(1));
        QCOMPARE(readFile(entryFile(tidied.runFolder(), "b.c", "old")), FileContent("int  c;\n\n"));
        // Nothing of the run is left beside the files.
        QCOMPARE(listNames(tidied.dir.path()), (std::vector<std::string>{"a.c", "b.c"}));

        QVERIFY(undoLast(tidied).allAsBefore());
        QCOMPARE(readFile(tidied.b), FileContent("int  c;\n\n"));
        QCOMPARE(statusOf(tidied.b).st_uid, asRoot ? uid_t(65534) : ::geteuid());
        QCOMPARE(statusOf(tidied.b).st_mode, tidied.before[1].st_mode);
        char value[8] = {};
        QCOMPARE(::getxattr(tidied.b.c_str(), "user.kept", value, sizeof value), ssize_t(3));
        QCOMPARE(listNames(tidied.dir.path()), (std::vector<std::string>{"a.c", "b.c"}));
    }

    // A run killed between a replace and the move of the original into the journal leaves the
    // original under its hidden name beside the file: the undo takes it from there, and
    // leaves nothing behind. One killed before the replace leaves an entry without its
    // original, never used: the file is as it was.
    void originalLeftBesideByAKill() {
        TidiedRun tidied;
        tidied.run();
        const std::string old = entryFile(tidied.runFolder(), "b.c", "old");
        const std::string meta = readFile(entryFile(tidied.runFolder(), "b.c", "meta")).value_or("");
        const auto at = meta.find("\nmoved ");
        QVERIFY(at != std::string::npos);
        const std::string fields = meta.substr(at + 7, meta.find('\n', at + 1) - at - 7);
        const std::string hidden =
            QByteArray::fromHex(QByteArray::fromStdString(fields.substr(fields.find(' ') + 1)))
                .toStdString();
        QVERIFY(hidden.starts_with(".b.c.tarvelin-"));
        QVERIFY(::rename(old.c_str(), (tidied.dir.path() + "/" + hidden).c_str()) == 0);

        QVERIFY(undoLast(tidied).allAsBefore());
        QCOMPARE(readFile(tidied.b), FileContent("int  c;\n\n"));
        QCOMPARE(readFile(tidied.a), FileContent("int a;\n\nint b;\n"));
        QCOMPARE(listNames(tidied.dir.path()), (std::vector<std::string>{"a.c", "b.c"}));

        TidiedRun cut;
        inAKilledRun([&] {
            auto journal = RunJournal::begin(cut.home, "tidy");
            auto folder = Folder::open(cut.dir.path() + "/");
            auto opened = openRegularFileAt(folder.value().fd(), "a.c", cut.a);
            (void)journal.value().addFolder(folder.value());
            (void)journal.value().keep(KeptFile{folder.value(), "a.c", opened.value(),
                                                ".a.c.tarvelin-AbC123"},
                                       ContentDigest::of("int a;\nint b;\n"));
            ::_exit(0);
        });
        const UndoReport report = undoLast(cut);
        QCOMPARE(report.files.size(), std::size_t(1));
        QCOMPARE(report.files[0].outcome, UndoOutcome::AlreadyAsBefore);
        QCOMPARE(readFile(cut.a), FileContent("int a;\n\nint b;\n"));
    }

    // Two runs at once on one folder, each replacing files the other replaced before or after
    // it: the undo of the newest takes the other along, newest first and again where a file
    // was replaced in the other order, down to the folder as it was before both; a second
    // undo puts back what both left.
    void overlappingRunsUndoneToBeforeBoth() {
        Tree tree;
        const std::string x = tree.tree.write("x.c", "int x;\n\n");
        const std::string y = tree.tree.write("y.c", "int y;\n\n");
        const std::string z = tree.tree.write("z.c", "int z;\n\n");
        const std::string alone = tree.tree.write("alone.c", "int alone;\n\n");
        const auto before = std::vector<FileContent>{readFile(x), readFile(y), readFile(z)};
        {
            TempDir elsewhere;
            elsewhere.write("e.c", "int e;\n\n");
            auto other = Folder::open(elsewhere.path() + "/");
            auto apart = RunJournal::begin(tree.home, "tidy");
            QVERIFY(apart.value().addFolder(other.value()).ok());
            QVERIFY(replaceKept(apart.value(), other.value(), "e.c", "int e;\n").ok());
        }
        auto folder = Folder::open(tree.tree.path() + "/");
        QVERIFY(folder.ok());
        auto older = RunJournal::begin(tree.home, tree.start());
        auto newer = RunJournal::begin(tree.home, tree.start());
        QVERIFY(older.ok() && newer.ok());
        for (RunJournal* journal : {&older.value(), &newer.value()}) {
            QVERIFY(journal->addFolder(folder.value()).ok());
        }
        QVERIFY(replaceKept(older.value(), folder.value(), "x.c", "int x;\n").ok());
        QVERIFY(replaceKept(newer.value(), folder.value(), "y.c", "int y; /* newer */\n").ok());
        QVERIFY(replaceKept(older.value(), folder.value(), "y.c", "int y; /* older */\n").ok());
        QVERIFY(replaceKept(newer.value(), folder.value(), "x.c", "int x; /* newer */\n").ok());
        QVERIFY(replaceKept(older.value(), folder.value(), "z.c", "int z;\n").ok());
        { const RunJournal ended = std::move(older.value()); }
        { const RunJournal ended = std::move(newer.value()); }
        const std::vector<FileContent> both{readFile(x), readFile(y), readFile(z)};

        const auto run = lastRunOn(tree.home, &folder.value()).run;
        QVERIFY(run.has_value());
        const std::vector<JournaledRun> group = overlappingRuns(tree.home, *run);
        QCOMPARE(group.size(), std::size_t(2));
        const UndoReport report = undoRuns(tree.home, group, UndoRequest{});
        QVERIFY(report.allAsBefore());
        QCOMPARE(report.count(UndoOutcome::Restored), std::size_t(3));
        QCOMPARE((std::vector<FileContent>{readFile(x), readFile(y), readFile(z)}), before);
        QCOMPARE(readFile(alone), FileContent("int alone;\n\n"));

        const auto undo = lastRunOn(tree.home, &folder.value()).run;
        QCOMPARE(undo->kind, std::string("undo"));
        QCOMPARE(overlappingRuns(tree.home, *undo).size(), std::size_t(1));
        QVERIFY(undoRun(tree.home, *undo, UndoRequest{}).allAsBefore());
        QCOMPARE((std::vector<FileContent>{readFile(x), readFile(y), readFile(z)}), both);
    }

    // A full disk where the journal lives (a small tmpfs): the files are replaced all the
    // same, each told as one the journal could not keep, nothing of their entries stays or
    // counts, and what was kept before the disk filled is undone.
    void fullDiskWhereTheJournalLives() {
        TidiedRun tidied(JournalPlace::OnATmpfs);
        if (!tidied.tmpfs.mounted) {
            QSKIP("needs root, to mount a tmpfs");
        }
        auto journal = RunJournal::begin(tidied.home, "tidy");
        QVERIFY(journal.ok());
        auto folder = Folder::open(tidied.dir.path() + "/");
        QVERIFY(journal.value().addFolder(folder.value()).ok());
        QVERIFY(replaceKept(journal.value(), folder.value(), "a.c", "int a;\nint b;\n").ok());
        const std::string filler = tidied.state.path() + "/filler";
        {
            const UniqueFd fd(::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
            const std::string block(4096, 'x');
            while (::write(fd.get(), block.data(), block.size()) > 0) {
            }
        }
        const Status kept = replaceKept(journal.value(), folder.value(), "b.c", "int c;\n");
        QVERIFY(!kept.ok());
        QCOMPARE(kept.failure(), Failure(tidied.b, Reason::NoJournal, ENOSPC));
        QCOMPARE(readFile(tidied.b), FileContent("int c;\n"));
        QCOMPARE(listNames(tidied.dir.path()), (std::vector<std::string>{"a.c", "b.c"}));
        const std::string run = journal.value().path();
        { const RunJournal ended = std::move(journal.value()); }
        // The 15 bytes of a.c as it was; none of b.c.
        QCOMPARE(readFile(run + "/size"), FileContent("15\n"));
        ::unlink(filler.c_str());

        const UndoReport report = undoLast(tidied);
        QCOMPARE(report.files.size(), std::size_t(1));
        QVERIFY(report.allAsBefore());
        QCOMPARE(readFile(tidied.a), FileContent("int a;\n\nint b;\n"));
        QCOMPARE(readFile(tidied.b), FileContent("int c;\n"));
    }

    void homeRefused_data() {
        QTest::addColumn<QString>("home");
        QTest::newRow("a symbolic link") << "link";
        QTest::newRow("another user's") << "theirs";
    }

    // A journal home that is a link, or another user's, is refused: no run begins there, and
    // nothing is written where it leads.
    void homeRefused() {
        QFETCH(QString, home);
        if (home == "theirs" && ::geteuid() != 0) {
            QSKIP("needs root, to give the home to another user");
        }
        TempDir state;
        TempDir elsewhere;
        const std::string path = state.path() + "/tarvelin";
        if (home == "link") {
            QVERIFY(::chmod(elsewhere.path().c_str(), 0700) == 0);
            QVERIFY(::symlink(elsewhere.path().c_str(), path.c_str()) == 0);
        } else {
            QVERIFY(::mkdir(path.c_str(), 0700) == 0);
            QVERIFY(::chown(path.c_str(), 65534, 65534) == 0);
        }
        const QByteArray saved = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QByteArray::fromStdString(state.path()));
        const auto found = journalHome();
        qputenv("XDG_STATE_HOME", saved);
        QVERIFY(!found.ok());
        QVERIFY(!RunJournal::begin(path, "tidy").ok());
        QCOMPARE(listNames(elsewhere.path()), std::vector<std::string>{});
        if (home == "theirs") {
            QCOMPARE(listNames(path), std::vector<std::string>{});
        }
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
        const auto run = lastRunOn(tidied.home, nullptr).run;
        QVERIFY(run.has_value());
        QVERIFY(undoRun(tidied.home, *run, false).allAsBefore());
        QCOMPARE(statusOf(tidied.b).st_uid, uid_t(65534));
        QCOMPARE(statusOf(tidied.b).st_gid, gid_t(65534));
        QCOMPARE(readFile(tidied.b), FileContent("int  c;\n\n"));
    }
};

QTEST_APPLESS_MAIN(TestRunUndo)
#include "test_run_undo.moc"
