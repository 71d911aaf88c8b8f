// The batch over a whole folder, step by step: its messages, its two passes, and what it
// refuses.
#include "tests/support/engine_fixture.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"
#include "engine/tidy_engine.h"

#include "core/folder.h"
#include "core/programs.h"
#include "core/report_record.h"

#include <QtTest>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvelin;
using namespace tarvelin::testing;

namespace {

using Fixture = EngineFixture;

// A folder with three sources full of empty lines, and a file that is not listed.
struct SourceFolder {
    TempDir dir;
    std::string a = dir.write("a.c", "int a;\r\n\r\n");
    std::string main = dir.write("main.c", "\r\nint main;\r\n");
    std::string util = dir.write("util.h", "\r\n\r\n#define U 1");
    std::string notes = dir.write("notes.txt", "\r\n\r\n");
};

Message done(long long count) {
    return Message{MessageId::Done, count};
}

// The message that names what a batch, or the format button, left alone.
Message leftAlone(std::vector<Failure> failures, std::vector<UnformattedFile> unformatted = {},
                  std::vector<Failure> notes = {}) {
    return Message::leftAlone(std::move(failures), std::move(unformatted), std::move(notes));
}

} // namespace

class TestBatch : public QObject {
    Q_OBJECT

private slots:
    void emptyPathAsksForAFile() {
        Fixture f;
        f.runBatch();
        QCOMPARE(f.messages(), std::vector<Message>{Message{MessageId::OpenFileFirst}});
        QCOMPARE(f.list.count(), ListSize(0));
        QCOMPARE(f.list.generation(), std::uint64_t(0));
    }

    void chosenPathNamingNothing_data() {
        QTest::addColumn<QByteArray>("chosen");
        QTest::newRow("spaces") << QByteArray("   ");
        QTest::newRow("missing file") << QByteArray("@/gone.c");
        QTest::newRow("missing folder") << QByteArray("@/none/a.c");
    }

    // Nothing is touched, and the user is told which path was not found.
    void chosenPathNamingNothing() {
        QFETCH(QByteArray, chosen);
        SourceFolder src;
        std::string path = chosen.toStdString();
        if (path.starts_with('@')) {
            path = src.dir.path() + path.substr(1);
        }
        Fixture f;
        f.chosenPath = path;
        f.runBatch();
        QCOMPARE(f.messages(), (std::vector<Message>{Message{MessageId::NotFound, 0, path}}));
        QCOMPARE(readFile(src.a), std::string("int a;\r\n\r\n"));
        QCOMPARE(f.steps, 0);
        QVERIFY(f.fakes.processes.started.empty());
    }

    void tidiesTheWholeFolder() {
        SourceFolder src;
        Fixture f;
        f.fakes.program.path = "/opt/t";
        std::vector<std::optional<std::string>> tidiedAtFirstStart;
        f.fakes.processes.onStart = [&](const std::vector<std::string>&) {
            if (tidiedAtFirstStart.empty()) {
                tidiedAtFirstStart = {readFile(src.a), readFile(src.main), readFile(src.util)};
            }
        };
        std::vector<std::string> progress;
        f.atStep = [&](int) {
            const BatchProgress p = f.engine.progress();
            std::string seen = std::to_string(static_cast<int>(p.phase)) + ":" +
                               std::to_string(p.done) + "/" + std::to_string(p.total) + ":" +
                               f.list.selectedName();
            if (p.phase == BatchPhase::Formatting) {
                seen += ":" + std::to_string(p.started);
            }
            progress.push_back(seen);
            return Then::Go;
        };
        f.dropFile(src.main);
        f.runBatch();

        QCOMPARE(readFile(src.a), std::string("int a;\r\n"));
        QCOMPARE(readFile(src.main), std::string("int main;\r\n"));
        QCOMPARE(readFile(src.util), std::string("#define U 1\r\n"));
        QCOMPARE(readFile(src.notes), std::string("\r\n\r\n"));
        // Every file was tidied before the first formatter started.
        QCOMPARE(tidiedAtFirstStart, (std::vector<std::optional<std::string>>{readFile(src.a), readFile(src.main),
                                                               readFile(src.util)}));
        // One step per file in each pass, each leaving the file in hand; in the second, the
        // file whose formatter the next step starts.
        QCOMPARE(progress, (std::vector<std::string>{"1:1/3:a.c", "1:2/3:main.c", "1:3/3:util.h",
                                                     "2:0/3:a.c:0", "2:0/3:main.c:1",
                                                     "2:0/3:util.h:2"}));

        const auto& started = f.fakes.processes.started;
        QCOMPARE(started.size(), std::size_t(3));
        // Each started in the folder, with the name relative to it.
        QCOMPARE(started[0].back(), std::string("./a.c"));
        QCOMPARE(started[1].back(), std::string("./main.c"));
        QCOMPARE(started[2].back(), std::string("./util.h"));
        QCOMPARE(started[2].front(), std::string("/opt/t/code.exe"));
        const std::string folder = folderIdentity(statusOf(src.dir.path()));
        QCOMPARE(f.fakes.processes.workingFolders,
                 (std::vector<std::string>{folder, folder, folder}));

        QCOMPARE(f.messages(), std::vector<Message>{done(3)});
        QCOMPARE(f.list.selectedName(), std::string("util.h"));
        QVERIFY(!f.engine.batchRunning());
    }

    void noMatchingFiles() {
        TempDir dir;
        const std::string notes = dir.write("notes.txt", "\r\n");
        Fixture f;
        f.dropFile(notes);
        f.runBatch();
        QCOMPARE(f.messages(), std::vector<Message>{done(0)});
        QVERIFY(f.fakes.processes.started.empty());
        QCOMPARE(f.steps, 0);
    }

    // A drop whose folder cannot be listed says so at once, and lists nothing.
    void dropOfAPathThatNamesNothingIsTold() {
        TempDir dir;
        const std::string gone = dir.file("gone/main.c");
        Fixture f;
        f.dropFile(gone);
        QCOMPARE(f.messages(), (std::vector<Message>{Message{MessageId::NotFound, 0, gone}}));
        QVERIFY(f.list.entries().empty());
    }

    // A file that appears after the drop is listed, since the batch reads the folder again.
    void readsTheFolderAfresh() {
        SourceFolder src;
        Fixture f;
        f.dropFile(src.a);
        const std::string later = src.dir.write("later.c", "x\r\n\r\n");
        f.runBatch();
        QCOMPARE(readFile(later), std::string("x\r\n"));
        QCOMPARE(f.messages()[0], done(4));
    }

    // The chosen path may be the folder itself.
    void chosenFolder() {
        SourceFolder src;
        Fixture f;
        f.chosenPath = src.dir.path();
        f.runBatch();
        QCOMPARE(readFile(src.a), std::string("int a;\r\n"));
        QCOMPARE(f.messages()[0], done(3));
        QCOMPARE(f.fakes.processes.started[0].back(), std::string("./a.c"));
        QCOMPARE(f.fakes.processes.workingFolders[0], folderIdentity(statusOf(src.dir.path())));
    }

    void failedFilesAreReported() {
        SourceFolder src;
        const std::string wide =
            src.dir.write("wide.h", std::string("\xff\xfe" "a\0\r\0\n\0", 8));
        const std::string ro = src.dir.write("ro.c", "x\r\n\r\n", 0444);
        Fixture f;
        f.dropFile(src.a);
        f.runBatch();
        f.finishFormatters();

        QCOMPARE(f.messages(),
                 (std::vector<Message>{done(5), leftAlone({Failure{ro, Reason::ReadOnly},
                                                           Failure{wide, Reason::WideText}})}));
        QCOMPARE(readFile(ro), std::string("x\r\n\r\n"));
        QCOMPARE(readFile(src.a), std::string("int a;\r\n"));
    }

    // A file that other names share is left as it is and named; the others are tidied.
    void hardLinkedFileIsLeftAndTold() {
        SourceFolder src;
        TempDir elsewhere;
        const std::string linked = src.dir.write("linked.c", "int l;\r\n\r\n");
        const std::string otherName = elsewhere.file("same-file.c");
        QVERIFY(::link(linked.c_str(), otherName.c_str()) == 0);
        Fixture f;
        f.dropFile(src.a);
        f.runBatch();
        f.finishFormatters();

        QCOMPARE(readFile(linked), std::string("int l;\r\n\r\n"));
        QCOMPARE(statusOf(linked).st_ino, statusOf(otherName).st_ino);
        QCOMPARE(readFile(src.a), std::string("int a;\r\n"));
        QCOMPARE(f.messages(), (std::vector<Message>{
                                   done(4), leftAlone({Failure{linked, Reason::HardLinks, 0, "2"}})}));
    }

    // A symbolic link as the chosen file: the link's own folder is tidied, the link is not
    // followed, and the message says so of the chosen path and of every entry left out.
    void chosenSymbolicLinkAndSkippedEntriesAreTold() {
        SourceFolder src;
        TempDir elsewhere;
        const std::string target = elsewhere.write("target.c", "int t;\r\n\r\n");
        const std::string chosen = src.dir.file("link.c");
        QVERIFY(::symlink(target.c_str(), chosen.c_str()) == 0);
        QVERIFY(::mkdir(src.dir.file("folder.h").c_str(), 0755) == 0);
        QVERIFY(::mkfifo(src.dir.file("pipe.c").c_str(), 0644) == 0);
        QVERIFY(::symlink(target.c_str(), src.dir.file(".hidden.c").c_str()) == 0);
        Fixture f;
        f.chosenPath = chosen;
        f.runBatch();
        f.finishFormatters();

        QCOMPARE(readFile(target), std::string("int t;\r\n\r\n"));
        QCOMPARE(readFile(src.a), std::string("int a;\r\n"));
        QCOMPARE(f.messages(),
                 (std::vector<Message>{done(3),
                                       leftAlone({Failure{chosen, Reason::SymbolicLink},
                                                  Failure{src.dir.file("folder.h"), Reason::IsFolder},
                                                  Failure{src.dir.file("pipe.c"), Reason::IsFifo}})}));
    }

    // However many files fail, the list names every one; the summary counts them.
    void longFailureListNamesAll() {
        TempDir dir;
        for (int i = 0; i < 25; ++i) {
            dir.write("f" + std::to_string(100 + i) + ".c", "a\r\n\r\n", 0444);
        }
        Fixture f;
        f.chosenPath = dir.path();
        f.runBatch();
        f.finishFormatters();
        std::vector<Failure> all;
        for (int i = 0; i < 25; ++i) {
            all.push_back(Failure{dir.file("f" + std::to_string(100 + i) + ".c"), Reason::ReadOnly});
        }
        QCOMPARE(f.messages(), (std::vector<Message>{done(25), leftAlone(all)}));
    }

    // Without a formatter to start, the user is told before any file is touched.
    void formatterMissingTouchesNothing() {
        SourceFolder src;
        Fixture f;
        f.fakes.processes.missing = true;
        f.dropFile(src.a);
        f.runBatch();
        QCOMPARE(f.messages(), (std::vector<Message>{Message{MessageId::FormatterMissing, 0,
                                                            "/opt/tarvelin/code.exe"}}));
        QCOMPARE(f.fakes.processes.checked, std::vector<std::string>{"/opt/tarvelin/code.exe"});
        QCOMPARE(readFile(src.a), std::string("int a;\r\n\r\n"));
        QCOMPARE(readFile(src.main), std::string("\r\nint main;\r\n"));
        QCOMPARE(readFile(src.util), std::string("\r\n\r\n#define U 1"));
        QCOMPARE(f.steps, 0);
        QVERIFY(f.fakes.processes.started.empty());
        QVERIFY(!f.engine.batchRunning());
    }

    // Starts that fail are told after the completion message, each file with its reason.
    void formatterStartsThatFail() {
        SourceFolder src;
        Fixture f;
        f.fakes.processes.failWith = ENOMEM;
        f.dropFile(src.a);
        f.runBatch();
        f.finishFormatters();
        // Pass 1 removed their empty lines: they were not left as they were.
        const auto unstarted = [&](const std::string& name) {
            return UnformattedFile{Failure{src.dir.file(name), Reason::CouldNotStart, ENOMEM}, true};
        };
        QCOMPARE(f.messages(),
                 (std::vector<Message>{done(3), leftAlone({}, {unstarted("a.c"), unstarted("main.c"),
                                                               unstarted("util.h")})}));
        QVERIFY(!f.engine.formattersRunning());
    }

    // No more formatters alive at once than the bound, however many files; at the bound the
    // batch waits for one to end, the window's events handled meanwhile.
    void launchesStayUnderTheBound() {
        TempDir dir;
        constexpr int kCount = 5000;
        for (int i = 0; i < kCount; ++i) {
            dir.write("f" + std::to_string(i) + ".c", "int x;\n");
        }
        constexpr std::size_t kBound = 8;
        Fixture f(nullptr, kBound);
        f.dropFile(dir.file("f0.c"));
        f.runBatch();
        QCOMPARE(f.fakes.processes.started.size(), std::size_t(kCount));
        QCOMPARE(f.fakes.processes.peakLive, kBound);
        QCOMPARE(f.waits, kCount - static_cast<int>(kBound));
        QCOMPARE(f.messages(), std::vector<Message>{done(kCount)});
        // The last ones are still running; the batch follows them once its starts are over.
        QCOMPARE(f.engine.progress().phase, BatchPhase::Formatting);
        QCOMPARE(f.engine.progress().started, std::int64_t(kCount));
        QCOMPARE(f.engine.progress().done, std::int64_t(kCount - kBound));
        while (!f.fakes.processes.live.empty()) {
            f.fakes.processes.endOldest();
        }
        f.followFormatters();
        QCOMPARE(f.engine.progress().phase, BatchPhase::Idle);
        QVERIFY(!f.engine.formattersRunning());
        QCOMPARE(f.messages().size(), std::size_t(1));
    }

    // The program ending while the batch waits at the bound: what was started goes on, the
    // rest stays as pass 1 left it, and no completion is claimed.
    void quitWhileWaitingAtTheBound() {
        SourceFolder src;
        Fixture f(nullptr, 1);
        f.atWait = [](int) { return Then::Stop; };
        f.dropFile(src.a);
        f.runBatch();
        QCOMPARE(f.fakes.processes.started.size(), std::size_t(1));
        QCOMPARE(f.waits, 1);
        QVERIFY(f.engine.report().interrupted);
        QVERIFY(f.messages().empty());
        QCOMPARE(readFile(src.util), std::string("#define U 1\r\n"));
    }

    // How each formatter ended, told once the last one has: its own report, or how the
    // system saw it end. Pass-1 failures are told in the same message, and a file pass 1 left
    // is never given to a formatter.
    void formattingFailuresAreTold() {
        TempDir dir;
        const std::string good = dir.write("a.c", "int a;\n");
        const std::string syntax = dir.write("b.c", "int b(;\n");
        const std::string killed = dir.write("c.c", "int c;\n");
        const std::string crashed = dir.write("d.c", "int d;\n");
        const std::string failed = dir.write("e.c", "int e;\n");
        const std::string wide = dir.write("f.c", std::string("\xff\xfe\0\0", 4));
        Fixture f;
        f.fakes.processes.ends = FakeEnd::WhenTold;
        f.fakes.processes.howItEnds = [&](const std::vector<std::string>& argv) {
            // Started in the folder with "./NAME".
            const std::string path = dir.file(argv.back().substr(2));
            if (path == syntax) {
                return ProcessEnd{0, EndKind::Exited, 1, {"syntax-error - 12"}};
            }
            if (path == killed) {
                return ProcessEnd{0, EndKind::Killed, SIGKILL, {}};
            }
            if (path == crashed) {
                return ProcessEnd{0, EndKind::Killed, SIGSEGV, {}};
            }
            if (path == failed) {
                return ProcessEnd{0, EndKind::Exited, 3, {}};
            }
            if (path == wide) {
                // Refused for the reason pass 1 gave: told once, by pass 1.
                return ProcessEnd{0, EndKind::Exited, 1, {"wide-text - "}};
            }
            return ProcessEnd{0, EndKind::Exited, 0, {"ok - "}};
        };
        f.dropFile(good);
        f.runBatch();
        QCOMPARE(f.messages(), std::vector<Message>{done(6)});
        QCOMPARE(f.fakes.processes.started.size(), std::size_t(5));
        QVERIFY(f.engine.formattersRunning());
        f.fakes.processes.end(2);
        f.followFormatters();
        QCOMPARE(f.messages().size(), std::size_t(1));
        for (ProcessId id : {5, 4, 3, 1}) {
            f.fakes.processes.end(id);
        }
        f.followFormatters();
        QCOMPARE(f.messages(),
                 (std::vector<Message>{
                     done(6),
                     leftAlone({Failure{wide, Reason::WideText}},
                               {UnformattedFile{Failure{syntax, Reason::SyntaxError, 0, "12"}, false},
                                UnformattedFile{Failure{killed, Reason::FormatterKilledHard}, false},
                                UnformattedFile{Failure{crashed, Reason::FormatterKilled, 0, "11"}, false},
                                UnformattedFile{Failure{failed, Reason::FormatterFailed, 0, "3"}, false}})}));
        f.followFormatters();
        QCOMPARE(f.messages().size(), std::size_t(2));
    }

    // Each file's outcome: what pass 1 and its formatter did, or why it was left alone.
    void outcomesOfATidyBatch() {
        TempDir dir;
        const std::string lines = dir.write("a.c", "int a;\r\n\r\n");
        const std::string both = dir.write("b.c", "\r\nint b;\r\n");
        const std::string layout = dir.write("c.c", "int  c;\r\n");
        const std::string clean = dir.write("d.c", "int d;\r\n");
        const std::string wide = dir.write("e.c", std::string("\xff\xfe\0\0", 4));
        const std::string syntax = dir.write("f.c", "int f(;\r\n");
        Fixture f;
        f.fakes.processes.ends = FakeEnd::AtOnce;
        // The formatter is given each file as "./NAME", in the folder.
        f.fakes.processes.howItEnds = [&](const std::vector<std::string>& argv) {
            const std::string& name = argv.back();
            if (name == "./f.c") {
                return ProcessEnd{0, EndKind::Exited, 1, {"syntax-error - 1"}};
            }
            if (name == "./b.c" || name == "./c.c") {
                // Formatting replaces the file, as code.exe does.
                const std::string file = dir.file(name.substr(2));
                TempDir::writeTo(file + ".new", "int formatted;\n");
                ::rename((file + ".new").c_str(), file.c_str());
            }
            return ProcessEnd{0, EndKind::Exited, 0, {"ok - "}};
        };
        f.dropFile(clean);
        f.runBatch();
        QVERIFY(!f.engine.formattersRunning());
        using T = TidyOutcome;
        using F = FormatOutcome;
        const std::vector<std::pair<T, F>> expected{
            {T::Tidied, F::InStyle},      {T::Tidied, F::Formatted},
            {T::AlreadyTidy, F::Formatted}, {T::AlreadyTidy, F::InStyle},
            {T::Left, F::NotGiven},       {T::AlreadyTidy, F::Failed}};
        const BatchReport& report = f.engine.report();
        QCOMPARE(kinds(report), expected);
        QCOMPARE(report.kind, BatchKind::Tidy);
        QCOMPARE(report.files[4].failure->reason, Reason::WideText);
        QCOMPARE(report.files[5].failure->reason, Reason::SyntaxError);
        // Every file in one of the four counts.
        const BatchCounts counts = report.counts();
        QCOMPARE(counts.files, 6);
        QCOMPARE(counts.changed, 3);
        QCOMPARE(counts.unchanged, 1);
        QCOMPARE(counts.failed, 2);
        QCOMPARE(counts.notReached, 0);
        // Of the changed: formatted, or only their empty lines removed; none counted twice.
        QCOMPARE(counts.formatted, 2);
        QCOMPARE(counts.onlyLinesRemoved, 1);
        // The file pass 1 left was never given to a formatter.
        QCOMPARE(f.fakes.processes.started.size(), std::size_t(5));
        for (const auto& argv : f.fakes.processes.started) {
            QCOMPARE(argv[1], std::string("-A1"));
        }
    }

    // How the formatters went about their work (formatting without waiting for a turn) is a
    // note of the batch: told once, however many formatters say it, in the one message after
    // the completion message, and no failure.
    void formattingNotesAreToldOnce() {
        SourceFolder src;
        Fixture f;
        f.fakes.processes.ends = FakeEnd::AtOnce;
        const Failure held{"/run/user/1000/code.exe", Reason::TurnHeldByStopped, 0, "4242"};
        const std::string record = encodeRecord(1, noteReportOf(held));
        const std::string note = splitRecordWriter(record.substr(0, record.size() - 1))->second;
        f.fakes.processes.howItEnds = [&](const std::vector<std::string>&) {
            return ProcessEnd{0, EndKind::Exited, 0, {note, "ok - "}};
        };
        f.dropFile(src.a);
        f.runBatch();
        f.finishFormatters();
        const BatchReport& report = f.engine.report();
        QCOMPARE(report.formattingNotes, std::vector<Failure>{held});
        QCOMPARE(report.counts().failed, 0);
        QCOMPARE(f.messages(), (std::vector<Message>{done(3), leftAlone({}, {}, {held})}));
    }

    // A formatter of an earlier batch that fails once the next batch has begun is still told
    // truly: its file had lost its empty lines, which the next batch's report cannot say.
    void earlierBatchFormatterIsToldTruly() {
        SourceFolder first;
        TempDir second;
        const std::string x = second.write("x.c", "int x;\n");
        Fixture f;
        f.fakes.processes.ends = FakeEnd::WhenTold;
        f.fakes.processes.howItEnds = [](const std::vector<std::string>&) {
            return ProcessEnd{0, EndKind::Exited, 1, {"syntax-error - 2"}};
        };
        f.dropFile(first.a);
        f.runBatch();
        f.dropFile(x);
        f.runBatch();
        QCOMPARE(f.fakes.processes.live.size(), std::size_t(4));
        f.finishFormatters();
        const auto refused = [](const std::string& path, bool linesRemoved) {
            return UnformattedFile{Failure{path, Reason::SyntaxError, 0, "2"}, linesRemoved};
        };
        QCOMPARE(f.messages(),
                 (std::vector<Message>{done(3), done(1),
                                       leftAlone({}, {refused(first.a, true), refused(first.main, true),
                                                      refused(first.util, true)}),
                                       leftAlone({}, {refused(x, false)})}));
    }

    // Given names, the batch works on those files alone; a name the list leaves out is a note,
    // or a failure when nothing has that name.
    void namedFilesOnly() {
        SourceFolder src;
        ::symlink("a.c", src.dir.file("link.c").c_str());
        Fixture f;
        f.fakes.processes.ends = FakeEnd::AtOnce;
        f.chosenPath = src.dir.path();
        f.runBatch(BatchKind::Tidy, {"util.h", "a.c", "link.c", "notes.txt", "gone.c"});
        const BatchReport& report = f.engine.report();
        QCOMPARE(report.names, (std::vector<std::string>{"a.c", "util.h"}));
        QCOMPARE(readFile(src.main), std::string("\r\nint main;\r\n"));
        QCOMPARE(readFile(src.util), std::string("#define U 1\r\n"));
        QCOMPARE(f.fakes.processes.started.size(), std::size_t(2));
        const std::string folder = src.dir.path() + "/";
        QCOMPARE(report.notes, (std::vector<Failure>{{folder + "link.c", Reason::SymbolicLink},
                                                     {folder + "notes.txt", Reason::NotSource}}));
        QCOMPARE(report.otherFailures, std::vector<Failure>{systemFailure(folder + "gone.c", ENOENT)});
        QCOMPARE(f.messages()[0], done(2));
    }

    // A check writes nothing: pass 1 only finds the files it would change, and the formatter
    // is asked with --check about the others; its "would change" exit counts as formatting.
    void checkTouchesNothing() {
        TempDir dir;
        const std::string lines = dir.write("a.c", "int a;\r\n\r\n");
        const std::string layout = dir.write("b.c", "int  b;\r\n");
        const std::string clean = dir.write("c.c", "int c;\r\n");
        const std::string syntax = dir.write("d.c", "int d(;\r\n");
        const std::string nul = dir.write("e.c", std::string("int\0e;\r\n\r\n", 10));
        std::vector<struct stat> before;
        for (const std::string& path : {lines, layout, clean, syntax, nul}) {
            before.push_back(statusOf(path));
        }
        Fixture f;
        f.fakes.processes.ends = FakeEnd::AtOnce;
        f.fakes.processes.howItEnds = [&](const std::vector<std::string>& argv) {
            const std::string& name = argv.back();
            if (name == "./d.c") {
                return ProcessEnd{0, EndKind::Exited, 1, {"syntax-error - 1"}};
            }
            return ProcessEnd{0, EndKind::Exited, name == "./b.c" ? kFormatterWouldChange : 0,
                              {"ok - "}};
        };
        f.dropFile(clean);
        f.runBatch(BatchKind::Check);

        using T = TidyOutcome;
        using F = FormatOutcome;
        const std::vector<std::pair<T, F>> expected{{T::Tidied, F::NotGiven},
                                                    {T::AlreadyTidy, F::Formatted},
                                                    {T::AlreadyTidy, F::InStyle},
                                                    {T::AlreadyTidy, F::Failed},
                                                    {T::Left, F::NotGiven}};
        QCOMPARE(kinds(f.engine.report()), expected);
        QCOMPARE(f.engine.report().kind, BatchKind::Check);
        QCOMPARE(readFile(lines), std::string("int a;\r\n\r\n"));
        std::size_t i = 0;
        for (const std::string& path : {lines, layout, clean, syntax, nul}) {
            const struct stat now = statusOf(path);
            QCOMPARE(now.st_ino, before[i].st_ino);
            QCOMPARE(now.st_mtim.tv_nsec, before[i].st_mtim.tv_nsec);
            QCOMPARE(now.st_mtim.tv_sec, before[i].st_mtim.tv_sec);
            ++i;
        }
        QCOMPARE(listNames(dir.path()).size(), std::size_t(5));
        // a.c would lose empty lines and e.c is no text: the formatter is asked about the rest.
        const auto& started = f.fakes.processes.started;
        QCOMPARE(started.size(), std::size_t(3));
        for (const auto& argv : started) {
            QCOMPARE(argv[1], std::string("--check"));
            QCOMPARE(std::vector<std::string>(argv.begin() + 2, argv.end() - 1), kFormatterOptions);
        }
        QCOMPARE(started[0].back(), std::string("./b.c"));
        QCOMPARE(started[1].back(), std::string("./c.c"));
        QCOMPARE(started[2].back(), std::string("./d.c"));
        // Pass 1 left only the file that is no text.
        QCOMPARE(leftByTheBatch(f.engine.report()), (std::vector<Failure>{Failure{nul, Reason::HoldsNul}}));
    }

    // The program ending between two files of pass 1: no further file is touched, nothing
    // more is started.
    void quitBetweenTwoFiles() {
        SourceFolder src;
        Fixture f;
        f.dropFile(src.a);
        f.atStep = [](int step) { return step == 1 ? Then::Stop : Then::Go; };
        f.runBatch();
        QCOMPARE(readFile(src.a), std::string("int a;\r\n"));
        QCOMPARE(readFile(src.main), std::string("\r\nint main;\r\n"));
        QCOMPARE(readFile(src.util), std::string("\r\n\r\n#define U 1"));
        QVERIFY(f.fakes.processes.started.empty());
        QVERIFY(f.messages().empty());
        QVERIFY(!f.engine.batchRunning());
    }

    // The program ending between two files of the second pass: the formatters started go on,
    // no further one starts, and the files not reached stay as the first pass left them.
    void quitBetweenTwoStarts() {
        SourceFolder src;
        Fixture f;
        f.dropFile(src.a);
        // Three files of pass 1, then a.c in hand, then main.c.
        f.atStep = [](int step) { return step == 5 ? Then::Stop : Then::Go; };
        f.runBatch();
        QCOMPARE(f.steps, 5);
        QCOMPARE(readFile(src.main), std::string("int main;\r\n"));
        QCOMPARE(readFile(src.util), std::string("#define U 1\r\n"));
        QCOMPARE(f.fakes.processes.started.size(), std::size_t(1));
        QCOMPARE(f.fakes.processes.started[0].back(), std::string("./a.c"));
        QVERIFY(f.messages().empty());
        QVERIFY(!f.engine.batchRunning());
        QVERIFY(f.engine.report().interrupted);
    }

    // Counts are wide: a folder with more files than a 16-bit count holds.
    void fortyThousandFiles() {
        TempDir dir;
        constexpr int kCount = 40000;
        for (int i = 0; i < kCount; ++i) {
            const int fd = ::open(dir.file("f" + std::to_string(i) + ".c").c_str(),
                                  O_CREAT | O_WRONLY, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        Fixture f;
        f.chosenPath = dir.path();
        f.runBatch();
        QCOMPARE(f.steps, 2 * kCount);
        QCOMPARE(f.fakes.processes.started.size(), std::size_t(kCount));
        QCOMPARE(f.messages(), std::vector<Message>{done(40000)});
    }

    void unreadableFolder() {
        TempDir dir;
        ::mkdir(dir.file("closed").c_str(), 0711);
        const std::string inside = dir.write("closed/a.c", "a\r\n\r\n", 0644);
        ::chmod(dir.path().c_str(), 0755);
        const Message expected{MessageId::FolderUnreadable, 0, dir.file("closed/")};
        const int status = runInChildAsUser([&] {
            Fixture f;
            f.chosenPath = inside;
            f.runBatch();
            return f.messages() == std::vector<Message>{expected} ? 0 : 1;
        });
        QCOMPARE(status, 0);
        QCOMPARE(readFile(inside), std::string("a\r\n\r\n"));
    }
};

QTEST_APPLESS_MAIN(TestBatch)
#include "test_batch.moc"
