// Batches over several folders in one run: the formatters of one folder go on while the next
// folder's batch begins, under one bound; and the largest files are started first.
#include "tests/support/engine_fixture.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "engine/tidy_engine.h"

#include "core/folder.h"
#include "core/programs.h"
#include "core/run_journal.h"

#include <QtTest>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace tarvelin;
using namespace tarvelin::testing;

namespace {

// What the fakes saw, in order: a file of pass 1 handled, or a formatter started; with the
// formatters alive at that moment.
struct Event {
    bool start = false;
    std::string folder;
    std::string name;
    std::size_t live = 0;
};

// The file name a formatter was started on: its last argument, without "./".
std::string startedName(const std::vector<std::string>& argv) {
    return argv.back().substr(2);
}

// `count` sources of distinct sizes, each without empty lines: "f0.c" the largest.
void writeSources(const TempDir& dir, int count) {
    for (int i = 0; i < count; ++i) {
        dir.write("f" + std::to_string(i) + ".c",
                  std::string(static_cast<std::size_t>(10 * (count - i)), 'x') + ";\n");
    }
}

// Writes the files of `sizes`, "name:size name:size ...", as "name.c" of that many bytes
// without empty lines, into `dir`.
void writeSized(const TempDir& dir, const QString& sizes) {
    for (const QString& file : sizes.split(' ', Qt::SkipEmptyParts)) {
        const QStringList parts = file.split(':');
        dir.write(parts[0].toStdString() + ".c",
                  std::string(parts[1].toULongLong() - 2, 'x') + ";\n");
    }
}

// The folder identity (as the fake records a start's working folder) of `dir`.
std::string identityOf(const TempDir& dir) {
    struct stat info {};
    return ::stat(dir.path().c_str(), &info) == 0 ? folderIdentity(info) : std::string();
}

// The engine of `f` set up as a run over many folders does: reports kept, the largest
// files first, starts queued when `queue`, and `journal` for every batch unless null.
void setUpForManyFolders(EngineFixture& f, RunJournal* journal, bool queue) {
    f.engine.keepEndedReports(true);
    f.engine.startBiggestFirst(true);
    f.engine.queueStarts(queue);
    if (journal != nullptr) {
        f.engine.useRunJournal(journal);
    }
}

// The open descriptors of this process.
std::size_t openDescriptors() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator()));
}

} // namespace

class TestBatchPool : public QObject {
    Q_OBJECT

private slots:
    void foldersShareOnePool_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("bound");
        QTest::addColumn<int>("files");
        QTest::newRow("tidy, bound 2") << int(BatchKind::Tidy) << 2 << 5;
        QTest::newRow("tidy, bound 4, folders smaller") << int(BatchKind::Tidy) << 4 << 3;
        QTest::newRow("check, bound 3") << int(BatchKind::Check) << 3 << 6;
    }

    // Three folders one after the other: each folder's pass 1 ends before its first
    // formatter starts, the formatters of the folder before still run meanwhile, never more
    // than the bound live at once, and each folder's report, complete once its last
    // formatter has ended, holds its own files' outcomes, the last one's end included.
    void foldersShareOnePool() {
        QFETCH(int, kind);
        QFETCH(int, bound);
        QFETCH(int, files);
        const auto batchKind = static_cast<BatchKind>(kind);
        TempDir home;
        auto journal = RunJournal::begin(home.path(), "tidy");
        QVERIFY(journal);
        std::vector<TempDir> dirs(3);
        for (const TempDir& dir : dirs) {
            writeSources(dir, files);
        }
        EngineFixture f(nullptr, static_cast<std::size_t>(bound));
        setUpForManyFolders(f, batchKind == BatchKind::Tidy ? &journal.value() : nullptr, false);
        // The smallest file of the first folder starts last; it ends only after the next
        // folder has begun, and its formatter leaves it (checking: would change it).
        const std::string last = "f" + std::to_string(files - 1) + ".c";
        const std::string firstFolder = dirs[0].path() + "/";
        std::vector<Event> events;
        f.atStep = [&](int) {
            if (f.engine.progress().phase == BatchPhase::Tidying) {
                events.push_back({false, f.list.folder(),
                                  f.list.selectedName(),
                                  f.fakes.processes.live.size()});
            }
            return Then::Go;
        };
        // The folder of each start, by its place among the starts.
        std::vector<std::string> startFolders;
        f.fakes.processes.onStart = [&](const std::vector<std::string>& argv) {
            startFolders.push_back(f.list.folder());
            events.push_back({true, startFolders.back(), startedName(argv),
                              f.fakes.processes.live.size()});
        };
        f.fakes.processes.howItEnds = [&](const std::vector<std::string>& argv) {
            const auto start = static_cast<std::size_t>(&argv - f.fakes.processes.started.data());
            if (startFolders[start] != firstFolder || startedName(argv) != last) {
                return ProcessEnd{0, EndKind::Exited, 0, {"ok - "}};
            }
            return batchKind == BatchKind::Check
                       ? ProcessEnd{0, EndKind::Exited, kFormatterWouldChange, {}}
                       : ProcessEnd{0, EndKind::Exited, 1, {"syntax-error - 2"}};
        };

        std::vector<int> batches;
        for (const TempDir& dir : dirs) {
            auto folder = Folder::open(dir.path() + "/");
            QVERIFY(folder);
            f.runBatchIn(std::move(folder.value()), batchKind);
            QVERIFY(f.engine.lastBatch() != 0);
            batches.push_back(f.engine.lastBatch());
            if (batches.size() == 1) {
                // Its last formatters still run: its report is not complete yet.
                QCOMPARE(f.fakes.processes.live.size(), static_cast<std::size_t>(std::min(bound, files)));
                QVERIFY(!f.engine.takeReport(batches.front()));
            }
        }
        f.finishFormatters();
        QVERIFY(!f.engine.formattersRunning());
        // Every formatter of the run was handed the run's one journal.
        if (batchKind == BatchKind::Tidy) {
            const std::string variable = std::string(kJournalVariable) + "=" + journal.value().path();
            for (const auto& environment : f.fakes.processes.environments) {
                QCOMPARE(environment, std::vector<std::string>{variable});
            }
        }

        QCOMPARE(f.fakes.processes.peakLive, static_cast<std::size_t>(bound));
        QVERIFY(std::all_of(events.begin(), events.end(),
                            [&](const Event& e) { return e.live <= static_cast<std::size_t>(bound); }));
        for (std::size_t d = 0; d < dirs.size(); ++d) {
            const std::string folder = dirs[d].path() + "/";
            const auto firstStart = std::find_if(events.begin(), events.end(), [&](const Event& e) {
                return e.start && e.folder == folder;
            });
            const auto lastTidy = std::find_if(events.rbegin(), events.rend(), [&](const Event& e) {
                return !e.start && e.folder == folder;
            });
            QVERIFY(firstStart != events.end());
            QVERIFY(lastTidy != events.rend());
            // Pass 1 of the folder ended before its first formatter started.
            QVERIFY(lastTidy.base() <= firstStart);
            QCOMPARE(std::count_if(events.begin(), events.end(),
                                   [&](const Event& e) { return e.start && e.folder == folder; }),
                     std::ptrdiff_t(files));
            if (d > 0) {
                // The folder before still had formatters running all through this pass 1.
                QVERIFY(std::all_of(events.begin(), events.end(), [&](const Event& e) {
                    return e.start || e.folder != folder || e.live > 0;
                }));
            }
        }
        for (std::size_t d = 0; d < dirs.size(); ++d) {
            auto report = f.engine.takeReport(batches[d]);
            QVERIFY(report);
            QCOMPARE(report->folder, dirs[d].path() + "/");
            QCOMPARE(report->files.size(), static_cast<std::size_t>(files));
            for (std::size_t i = 0; i < report->files.size(); ++i) {
                const FileOutcome& outcome = report->files[i];
                QCOMPARE(outcome.tidy, TidyOutcome::AlreadyTidy);
                if (d != 0 || report->names[i] != last) {
                    QCOMPARE(outcome.format, FormatOutcome::InStyle);
                    QVERIFY(!outcome.failure);
                } else if (batchKind == BatchKind::Check) {
                    QCOMPARE(outcome.format, FormatOutcome::Formatted);
                } else {
                    QCOMPARE(outcome.format, FormatOutcome::Failed);
                    QVERIFY(outcome.failure);
                    QCOMPARE(outcome.failure->path, firstFolder + last);
                }
            }
            const BatchCounts counts = report->counts();
            QCOMPARE(counts.failed, std::int64_t(d == 0 && batchKind == BatchKind::Tidy ? 1 : 0));
            QCOMPARE(counts.changed, std::int64_t(d == 0 && batchKind == BatchKind::Check ? 1 : 0));
            // Taken once.
            QVERIFY(!f.engine.takeReport(batches[d]));
        }
    }

    void queuedStartsTakeTheLargestOfAllFolders_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("bound");
        QTest::addColumn<QStringList>("folders"); // each "name:size ...", in the order run
        QTest::addColumn<QStringList>("order");   // the starts, "folder/name"
        const QStringList three{"a1:10 a2:300", "b1:500 b2:20", "c1:40"};
        // One turn: the first folder's largest starts at once; the rest wait for the turn and
        // then go largest first, whatever folder they are in.
        QTest::newRow("tidy, one turn")
            << int(BatchKind::Tidy) << 1 << three
            << QStringList{"0/a2", "1/b1", "2/c1", "1/b2", "0/a1"};
        QTest::newRow("check, two turns")
            << int(BatchKind::Check) << 2 << three
            << QStringList{"0/a2", "0/a1", "1/b1", "2/c1", "1/b2"};
        QTest::newRow("ties in the order queued")
            << int(BatchKind::Tidy) << 1 << QStringList{"a:50 b:50", "c:50 d:60"}
            << QStringList{"0/a", "1/d", "0/b", "1/c"};
        QTest::newRow("turns enough for all")
            << int(BatchKind::Tidy) << 8 << three
            << QStringList{"0/a2", "0/a1", "1/b1", "1/b2", "2/c1"};
    }

    // Batches over several folders with queued starts: each folder's pass 1 ends before its
    // first start, never more than the bound run, the starts go largest first over every
    // folder begun, and each folder's report, complete once its last formatter has ended,
    // holds its own files' outcomes.
    void queuedStartsTakeTheLargestOfAllFolders() {
        QFETCH(int, kind);
        QFETCH(int, bound);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, order);
        const auto batchKind = static_cast<BatchKind>(kind);
        TempDir home;
        auto journal = RunJournal::begin(home.path(), "tidy");
        QVERIFY(journal);
        std::vector<TempDir> dirs(static_cast<std::size_t>(folders.size()));
        std::map<std::string, int> folderOf;
        for (std::size_t d = 0; d < dirs.size(); ++d) {
            writeSized(dirs[d], folders[static_cast<int>(d)]);
            folderOf[identityOf(dirs[d])] = static_cast<int>(d);
        }
        EngineFixture f(nullptr, static_cast<std::size_t>(bound));
        setUpForManyFolders(f, batchKind == BatchKind::Tidy ? &journal.value() : nullptr, true);
        // Pass 1's files reached and the starts, in order, as "folder/name".
        std::vector<std::string> events;
        std::size_t mostLive = 0;
        f.atStep = [&](int) {
            if (f.engine.progress().phase == BatchPhase::Tidying) {
                const std::string folder = f.list.folder();
                for (std::size_t d = 0; d < dirs.size(); ++d) {
                    if (dirs[d].path() + "/" == folder) {
                        events.push_back("tidy " + std::to_string(d));
                    }
                }
            }
            return Then::Go;
        };
        QStringList started;
        f.fakes.processes.onStart = [&](const std::vector<std::string>& argv) {
            const int d = folderOf.at(f.fakes.processes.workingFolders.back());
            const std::string name = startedName(argv);
            started << QString::number(d) + "/" +
                           QString::fromStdString(name.substr(0, name.size() - 2));
            events.push_back("start " + started.back().toStdString());
            mostLive = std::max(mostLive, f.fakes.processes.live.size() + 1);
        };
        std::vector<int> batches;
        for (const TempDir& dir : dirs) {
            auto folder = Folder::open(dir.path() + "/");
            QVERIFY(folder);
            f.runBatchIn(std::move(folder.value()), batchKind);
            QVERIFY(f.engine.lastBatch() != 0);
            batches.push_back(f.engine.lastBatch());
            QVERIFY(f.fakes.processes.live.size() <= static_cast<std::size_t>(bound));
        }
        QVERIFY(f.engine.formattersRunning());
        f.finishFormatters();
        QVERIFY(!f.engine.formattersRunning());
        QCOMPARE(started, order);
        QVERIFY(mostLive <= static_cast<std::size_t>(bound));
        if (batchKind == BatchKind::Tidy) {
            const std::string variable = std::string(kJournalVariable) + "=" + journal.value().path();
            for (const auto& environment : f.fakes.processes.environments) {
                QCOMPARE(environment, std::vector<std::string>{variable});
            }
        } else {
            for (const auto& argv : f.fakes.processes.started) {
                QCOMPARE(argv.at(1), std::string(kFormatterCheckOption));
            }
        }
        for (std::size_t d = 0; d < dirs.size(); ++d) {
            const std::string prefix = std::to_string(d) + "/";
            const auto firstStart = std::find_if(events.begin(), events.end(), [&](const std::string& e) {
                return e.starts_with("start " + prefix);
            });
            const auto lastTidy = std::find(events.rbegin(), events.rend(), "tidy " + std::to_string(d));
            QVERIFY(firstStart != events.end());
            QVERIFY(lastTidy != events.rend());
            QVERIFY(lastTidy.base() <= firstStart);
            auto report = f.engine.takeReport(batches[d]);
            QVERIFY(report);
            QCOMPARE(report->folder, dirs[d].path() + "/");
            QVERIFY(!report->interrupted);
            QCOMPARE(report->files.size(),
                     static_cast<std::size_t>(folders[static_cast<int>(d)].split(' ').size()));
            for (const FileOutcome& outcome : report->files) {
                QCOMPARE(outcome.tidy, TidyOutcome::AlreadyTidy);
                QCOMPARE(outcome.format, FormatOutcome::InStyle);
            }
        }
    }

    // A folder whose pass 1 is still to come holds a file bigger than some already queued:
    // those wait, even with a turn free, and the folder's big file starts before them.
    void smallerFilesWaitForALargerFolder_data() {
        QTest::addColumn<bool>("hold");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("held below the next folder's largest")
            << true << QStringList{"0/a1", "1/b1", "0/a2", "1/b2"};
        QTest::newRow("nothing held") << false << QStringList{"0/a1", "0/a2", "1/b1", "1/b2"};
    }

    void smallerFilesWaitForALargerFolder() {
        QFETCH(bool, hold);
        QFETCH(QStringList, order);
        TempDir home;
        auto journal = RunJournal::begin(home.path(), "tidy");
        QVERIFY(journal);
        std::vector<TempDir> dirs(2);
        writeSized(dirs[0], "a1:300 a2:10");
        writeSized(dirs[1], "b1:200 b2:5");
        std::map<std::string, int> folderOf;
        for (std::size_t d = 0; d < dirs.size(); ++d) {
            folderOf[identityOf(dirs[d])] = static_cast<int>(d);
        }
        EngineFixture f(nullptr, 1);
        setUpForManyFolders(f, &journal.value(), true);
        // The formatter of the first folder's largest file ends during the second's pass 1.
        f.atStep = [&](int) {
            if (f.engine.progress().phase == BatchPhase::Tidying &&
                f.list.folder() == dirs[1].path() + "/") {
                f.fakes.processes.endOldest();
            }
            return Then::Go;
        };
        QStringList started;
        f.fakes.processes.onStart = [&](const std::vector<std::string>& argv) {
            const std::string name = startedName(argv);
            started << QString::number(folderOf.at(f.fakes.processes.workingFolders.back())) +
                           "/" + QString::fromStdString(name.substr(0, name.size() - 2));
        };
        for (std::size_t d = 0; d < dirs.size(); ++d) {
            // As a run does: nothing smaller than the largest file of the folder now begun.
            f.engine.holdQueuedBelow(hold ? (d == 0 ? 300 : 200) : 0);
            auto folder = Folder::open(dirs[d].path() + "/");
            QVERIFY(folder);
            f.runBatchIn(std::move(folder.value()), BatchKind::Tidy);
        }
        f.engine.holdQueuedBelow(0);
        f.finishFormatters();
        QCOMPARE(started, order);
        QVERIFY(!f.engine.formattersRunning());
    }

    void queuedStartsEndEarly_data() {
        QTest::addColumn<bool>("swap");
        QTest::newRow("second folder swapped") << true;
        QTest::newRow("the user stops") << false;
    }

    // Files waiting in the queue when their folder's path is swapped for another folder, or
    // when the user stops the run: none of them starts, they stay as pass 1 left them, and
    // their batch's report tells it (the swap, or interrupted) with their outcome not reached.
    // The formatter already running ends as it would have.
    void queuedStartsEndEarly() {
        QFETCH(bool, swap);
        TempDir home;
        auto journal = RunJournal::begin(home.path(), "tidy");
        QVERIFY(journal);
        TempDir top;
        const std::string first = top.path() + "/first";
        const std::string second = top.path() + "/second";
        QVERIFY(::mkdir(first.c_str(), 0700) == 0);
        QVERIFY(::mkdir(second.c_str(), 0700) == 0);
        top.write("first/a1.c", std::string(300, 'x') + ";\n");
        top.write("first/a2.c", std::string(10, 'x') + ";\n");
        top.write("second/b1.c", std::string(100, 'x') + ";\n");
        EngineFixture f(nullptr, 1);
        setUpForManyFolders(f, &journal.value(), true);
        std::vector<int> batches;
        for (const std::string& path : {first, second}) {
            auto folder = Folder::open(path + "/");
            QVERIFY(folder);
            f.runBatchIn(std::move(folder.value()), BatchKind::Tidy);
            batches.push_back(f.engine.lastBatch());
        }
        QCOMPARE(f.fakes.processes.started.size(), std::size_t(1));
        if (swap) {
            // Another folder, holding a file of the same name, now stands at the second's path.
            QVERIFY(::rename(second.c_str(), (top.path() + "/moved").c_str()) == 0);
            QVERIFY(::mkdir(second.c_str(), 0700) == 0);
            top.write("second/b1.c", "int planted;\n");
        } else {
            f.engine.dropQueuedStarts();
        }
        f.finishFormatters();
        QVERIFY(!f.engine.formattersRunning());
        QStringList started;
        for (const auto& argv : f.fakes.processes.started) {
            started << QString::fromStdString(startedName(argv));
        }
        const QStringList expected = swap ? QStringList{"a1.c", "a2.c"} : QStringList{"a1.c"};
        QCOMPARE(started, expected);
        auto firstReport = f.engine.takeReport(batches[0]);
        auto secondReport = f.engine.takeReport(batches[1]);
        QVERIFY(firstReport);
        QVERIFY(secondReport);
        QCOMPARE(firstReport->interrupted, !swap);
        QCOMPARE(firstReport->files[0].format, FormatOutcome::InStyle);
        QCOMPARE(firstReport->files[1].format,
                 swap ? FormatOutcome::InStyle : FormatOutcome::NotReached);
        QCOMPARE(secondReport->files[0].format, FormatOutcome::NotReached);
        QCOMPARE(secondReport->counts().notFormatted, std::int64_t(1));
        if (swap) {
            QVERIFY(!secondReport->interrupted);
            const std::vector<Failure> swapped{Failure{second + "/", Reason::FolderSwapped}};
            QCOMPARE(secondReport->otherFailures, swapped);
            QCOMPARE(readFile(top.file("second/b1.c")), FileContent("int planted;\n"));
        } else {
            QVERIFY(secondReport->interrupted);
            QVERIFY(secondReport->otherFailures.empty());
        }
    }

    // However many folders wait in the queue, only a share of the descriptors the process may
    // hold stays open for them: past it, a batch waits for turns before the next begins.
    void queuedFoldersHoldABoundedShareOfDescriptors() {
        struct rlimit before {};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &before) == 0);
        const std::size_t open = openDescriptors();
        struct rlimit lowered = before;
        lowered.rlim_cur = std::max<rlim_t>(open + 48, 64);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &lowered) == 0);
        const std::size_t share = static_cast<std::size_t>(lowered.rlim_cur / 4);
        TempDir home;
        auto journal = RunJournal::begin(home.path(), "tidy");
        QVERIFY(journal);
        constexpr int kFolders = 40;
        std::vector<TempDir> dirs(kFolders);
        for (const TempDir& dir : dirs) {
            writeSized(dir, "a:20 b:10");
        }
        EngineFixture f(nullptr, 1);
        setUpForManyFolders(f, &journal.value(), true);
        std::size_t mostOpen = 0;
        int waits = 0;
        f.atWait = [&](int) {
            ++waits;
            mostOpen = std::max(mostOpen, openDescriptors());
            f.fakes.processes.endOldest();
            return Then::Go;
        };
        for (const TempDir& dir : dirs) {
            auto folder = Folder::open(dir.path() + "/");
            QVERIFY(folder);
            f.runBatchIn(std::move(folder.value()), BatchKind::Tidy);
            mostOpen = std::max(mostOpen, openDescriptors());
        }
        f.finishFormatters();
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &before) == 0);
        QVERIFY(waits > 0);
        // The folders the queue holds, and a few for the journal and the batch under way.
        QVERIFY2(mostOpen <= open + share + 8,
                 qPrintable(QString("%1 open at most, %2 before").arg(mostOpen).arg(open)));
        QCOMPARE(f.fakes.processes.started.size(), std::size_t(2 * kFolders));
        QVERIFY(!f.engine.formattersRunning());
    }

    void biggestFirst_data() {
        QTest::addColumn<bool>("biggestFirst");
        QTest::addColumn<QStringList>("files"); // name:size (or name:deepLEVELS), in list order
        QTest::addColumn<QStringList>("order"); // the start order
        const QStringList files{"a.c:10", "b.c:300", "c.h:20", "d.c:300", "e.h:5000", "f.c:1"};
        QTest::newRow("largest first, ties in list order")
            << true << files << QStringList{"e.h", "b.c", "d.c", "c.h", "a.c", "f.c"};
        QTest::newRow("off: list order, as the window starts them")
            << false << files << QStringList{"a.c", "b.c", "c.h", "d.c", "e.h", "f.c"};
        // The sizes pass 1 leaves count: empty lines taken out first.
        QTest::newRow("sizes after pass 1")
            << true << QStringList{"a.c:40", "b.c:30+empty200"}
            << QStringList{"a.c", "b.c"};
        // Blocks nested 120 deep, 500 bytes, come out far larger than 5,000 flat bytes.
        QTest::newRow("deep blocks weigh what they will be")
            << true << QStringList{"a.c:5000", "n.c:deep120"} << QStringList{"n.c", "a.c"};
        QTest::newRow("off: deep blocks in list order too")
            << false << QStringList{"a.c:5000", "n.c:deep120"} << QStringList{"a.c", "n.c"};
    }

    void biggestFirst() {
        QFETCH(bool, biggestFirst);
        QFETCH(QStringList, files);
        QFETCH(QStringList, order);
        TempDir dir;
        for (const QString& file : files) {
            const QStringList parts = file.split(':');
            if (parts[1].startsWith("deep")) {
                const int levels = parts[1].mid(4).toInt();
                std::string bytes;
                for (int i = 0; i < levels; ++i) {
                    bytes += "{\n";
                }
                bytes += "x;\n";
                for (int i = 0; i < levels; ++i) {
                    bytes += "}\n";
                }
                dir.write(parts[0].toStdString(), bytes);
                continue;
            }
            const QStringList sizes = parts[1].split("+empty");
            std::string bytes(sizes[0].toULongLong(), 'x');
            bytes += ";\n";
            if (sizes.size() > 1) {
                bytes += std::string(sizes[1].toULongLong(), '\n');
            }
            dir.write(parts[0].toStdString(), bytes);
        }
        EngineFixture f(nullptr, 2);
        f.engine.startBiggestFirst(biggestFirst);
        f.dropFile(dir.file("a.c"));
        f.runBatch();
        f.finishFormatters();
        QStringList started;
        for (const auto& argv : f.fakes.processes.started) {
            started << QString::fromStdString(startedName(argv));
        }
        QCOMPARE(started, order);
        // Each outcome is its own file's, in list order, whatever the start order.
        QCOMPARE(f.engine.report().files.size(), static_cast<std::size_t>(files.size()));
        for (const FileOutcome& outcome : f.engine.report().files) {
            QCOMPARE(outcome.format, FormatOutcome::InStyle);
        }
    }
};

QTEST_GUILESS_MAIN(TestBatchPool)
#include "test_batch_pool.moc"
