// Batches over several folders in one run: the formatters of one folder go on while the next
// folder's batch begins, under one bound; and the largest files are started first.
#include "tests/support/engine_fixture.h"
#include "tests/support/temp_dir.h"
#include "engine/tidy_engine.h"

#include "core/folder.h"
#include "core/programs.h"
#include "core/run_journal.h"

#include <QtTest>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace tarvelin;
using namespace tarvelin::testing;

namespace {

// What the fakes saw, in order: a file of pass 1 reached, or a formatter started; with the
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
        f.engine.keepEndedReports(true);
        f.engine.startBiggestFirst(true);
        if (batchKind == BatchKind::Tidy) {
            f.engine.useRunJournal(&journal.value());
        }
        // The smallest file of the first folder starts last; it ends only after the next
        // folder has begun, and its formatter leaves it (checking: would change it).
        const std::string last = "f" + std::to_string(files - 1) + ".c";
        const std::string firstFolder = dirs[0].path() + "/";
        std::vector<Event> events;
        f.fakes.yield.onYield = [&](int) {
            if (f.engine.state().progress.phase == BatchPhase::Tidying) {
                events.push_back({false, f.engine.state().sources.folder(),
                                  f.engine.state().sources.selectedName(),
                                  f.fakes.processes.live.size()});
            }
            return AfterYield::Continue;
        };
        // The folder of each start, by its place among the starts.
        std::vector<std::string> startFolders;
        f.fakes.processes.onStart = [&](const std::vector<std::string>& argv) {
            startFolders.push_back(f.engine.state().sources.folder());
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
            f.engine.runBatchIn(std::move(folder.value()), batchKind);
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

    void biggestFirst_data() {
        QTest::addColumn<bool>("biggestFirst");
        QTest::addColumn<QStringList>("files"); // name:size, in list order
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
    }

    void biggestFirst() {
        QFETCH(bool, biggestFirst);
        QFETCH(QStringList, files);
        QFETCH(QStringList, order);
        TempDir dir;
        for (const QString& file : files) {
            const QStringList parts = file.split(':');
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
        f.engine.dropFile(dir.file("a.c"));
        f.engine.runBatch();
        f.finishFormatters();
        QStringList started;
        for (const auto& argv : f.fakes.processes.started) {
            started << QString::fromStdString(startedName(argv));
        }
        QCOMPARE(started, order);
        // Each outcome is its own file's, in list order, whatever the start order.
        QCOMPARE(f.engine.state().report.files.size(), static_cast<std::size_t>(files.size()));
        for (const FileOutcome& outcome : f.engine.state().report.files) {
            QCOMPARE(outcome.format, FormatOutcome::InStyle);
        }
    }
};

QTEST_GUILESS_MAIN(TestBatchPool)
#include "test_batch_pool.moc"
