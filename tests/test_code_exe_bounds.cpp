// code.exe's bounds, seen from outside: a file larger than it takes, one that needs more
// memory than its budget or more time than its bound is left as it is and said to be; a table
// larger than is laid out whole comes out as the whole would.
#include "tests/support/code_exe.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/report_channel.h"
#include "tests/support/sample_sources.h"
#include "tests/support/temp_dir.h"
#include "tests/support/verify_format.h"

#include <QtTest>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace tarvelin::testing;
using namespace std::chrono_literals;

namespace {

// The batch's arguments, as the program passes them, before the file.
const std::vector<std::string> kBatch{"-A1", "-a", "-c", "-x", "-j", "-n"};

// The batch's arguments with the file `path` last.
std::vector<std::string> batchOn(const std::string& path) {
    std::vector<std::string> args = kBatch;
    args.push_back(path);
    return args;
}

// A table of 5,000 rows of eight pseudo-random numbers (about 290 KB): lining up its columns
// takes the formatting library more than a GiB and several seconds of processor time.
std::string randomTable() {
    std::string source = "static const int t[5000][8] = {\n";
    std::uint32_t state = 12345;
    for (int row = 0; row < 5000; ++row) {
        source += "{";
        for (int column = 0; column < 8; ++column) {
            state = state * 1103515245u + 12345u;
            source += (column ? ", " : "") + std::to_string((state >> 8) % 100000);
        }
        source += "},\n";
    }
    return source + "};\n";
}

// A table of names of varying widths, each followed by a comment, as a generated table of
// strings is; more than is laid out whole (115 KB), so code.exe lays it out by runs of its
// rows. A stretch of ten names in the middle is wider than all the others: the whole list
// lines every comment up past them, where a run without them would line its own up sooner.
struct CommentedTable {
    std::string source;
    // In the house style with the batch's options: every comment in one column.
    std::string formatted;
};

CommentedTable commentedTable() {
    constexpr int kRows = 4000;
    std::vector<std::string> names;
    for (int row = 0; row < kRows; ++row) {
        const int width = 3 + row * 7 % 13 + (row >= 2500 && row < 2510 ? 20 : 0);
        std::string name;
        for (int k = 0; k < width; ++k) {
            name += static_cast<char>('a' + (row + k) % 26);
        }
        names.push_back(name);
    }
    const std::size_t widest =
        std::max_element(names.begin(), names.end(), [](const auto& a, const auto& b) {
            return a.size() < b.size();
        })->size();
    const std::string head = "static const char *const names[] = {\n";
    CommentedTable table{head, head};
    for (int row = 0; row < kRows; ++row) {
        const std::string element = "    \"" + names[row] + "\",";
        const std::string comment = "// row " + std::to_string(row) + "\n";
        table.source += element + " " + comment;
        table.formatted += element + std::string(widest - names[row].size() + 1, ' ') + comment;
    }
    table.source += "};\n";
    table.formatted += "};\n";
    return table;
}

} // namespace

class TestCodeExeBounds : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(formatterBuilt(), "TARVELIN_BIN_DIR must name the folder holding code.exe");
    }

    // A file larger than the largest code.exe takes (32 MiB) is refused in one line and left
    // as it is, its status too; nothing is made beside it.
    void fileLargerThanTheBoundIsRefused() {
        TempDir runtime;
        TempDir dir;
        std::string source;
        for (std::size_t i = 0; i < (32 << 20) / 8 + 1; ++i) {
            source += "int  a;\n";
        }
        const std::string path = dir.write("f.c", source);
        const timespec aged[2] = {{1000000000, 0}, {1000000000, 0}};
        QVERIFY(::utimensat(AT_FDCWD, path.c_str(), aged, 0) == 0);
        const struct stat before = statusOf(path);
        std::optional<Formatter> run;
        QCOMPARE(runCodeExe(batchOn(path), {runtime.path()}, run), 1);
        QCOMPARE(run->errors(), "code.exe: " + path +
                                    ": larger than 32 MiB, too large to format; left as it is\n");
        QCOMPARE(run->output(), std::string());
        const struct stat after = statusOf(path);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QVERIFY(readFile(path) == source);
        QCOMPARE(listNames(dir.path()), std::vector<std::string>{"f.c"});
    }

    // A file that needs more memory than the budget is refused, byte for byte, and the worker
    // never holds more than the budget meanwhile. On one processor there is one turn, whose
    // budget is all a file can have.
    void fileNeedingMoreThanTheBudgetIsRefused() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizers' shadow memory leaves no room for an address-space budget");
#endif
        constexpr long kBudgetMiB = 64;
        TempDir runtime;
        TempDir dir;
        const std::string source = randomTable();
        const std::string path = dir.write("table.c", source);
        Launch launch{runtime.path(), ownProcessors(1)};
        launch.environment.push_back("TARVELIN_MEMORY_BUDGET_MIB=" + std::to_string(kBudgetMiB));
        ReportChannel channel;
        launch.environment.push_back(channel.variable());
        Formatter run(std::vector<std::string>{"-A1", "-a", "-c", "-x", "-j", "-n", path}, launch);
        QCOMPARE(run.exitCode(), 1);
        QCOMPARE(channel.records(), std::to_string(run.pid()) + " too-large-for-budget - 64\n");
        QCOMPARE(readFile(path), source);
        QVERIFY2(run.errors().find(path + ": too large to format within 64 MiB") !=
                     std::string::npos,
                 run.errors().c_str());
        QCOMPARE(std::count(run.errors().begin(), run.errors().end(), '\n'), 1);
        QVERIFY2(run.peakResidentKiB() > 0 && run.peakResidentKiB() <= kBudgetMiB << 10,
                 std::to_string(run.peakResidentKiB()).c_str());
        QCOMPARE(listNames(dir.path()), std::vector<std::string>{"table.c"});
    }

    // A file that needs about three turns' budget (randomTable needs some 195 MiB of address
    // space; a turn here has 70) takes them, waited for while small files format beside it:
    // it starts again with more as each budget runs out (one turn, two, three) and comes out
    // as it does alone with room to spare. Two such files at once both finish: one gathers
    // at a time, and the other waits without holding a turn.
    void fileNeedingSeveralTurnsTakesThem_data() {
        QTest::addColumn<int>("bigFiles");
        QTest::newRow("one among small files") << 1;
        QTest::newRow("two waiting at once") << 2;
    }

    void fileNeedingSeveralTurnsTakesThem() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizers' shadow memory leaves no room for an address-space budget");
#endif
        QFETCH(int, bigFiles);
        const std::vector<int> cpus = ownProcessors(4);
        if (cpus.size() < 4) {
            QSKIP("needs four processors");
        }
        TempDir runtime;
        TempDir dir;
        const std::string source = randomTable();
        const std::string alone = dir.write("alone.c", source);
        Formatter first(batchOn(alone), Launch{runtime.path(), cpus});
        QCOMPARE(first.exitCode(), 0);
        const std::string trace = dir.file("trace");
        const int traceFd = ::open(trace.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        QVERIFY(traceFd >= 0);
        Launch launch{runtime.path(), cpus, traceFd};
        launch.environment.push_back("TARVELIN_MEMORY_BUDGET_MIB=70");
        std::vector<std::string> big;
        std::vector<std::string> small;
        std::vector<std::unique_ptr<Formatter>> formatters;
        for (int i = 0; i < bigFiles; ++i) {
            big.push_back(dir.write("table" + std::to_string(i) + ".c", source));
            formatters.push_back(std::make_unique<Formatter>(batchOn(big.back()), launch));
        }
        for (int i = 0; i < 12; ++i) {
            small.push_back(dir.write("small" + std::to_string(i) + ".c", kMessy));
            formatters.push_back(std::make_unique<Formatter>(
                std::vector<std::string>{"-c", "-n", small.back()}, launch));
        }
        for (auto& formatter : formatters) {
            QVERIFY2(formatter->finishedWithin(120s), "a formatter never ended");
            QVERIFY2(formatter->exitCode() == 0, formatter->errors().c_str());
        }
        ::close(traceFd);
        for (const std::string& path : big) {
            QCOMPARE(readFile(path), readFile(alone));
        }
        for (const std::string& path : small) {
            QCOMPARE(readFile(path), houseWithSpaces());
        }
        // Each big file's worker took two turns, then three; the small files one each.
        const std::string events = readFile(trace).value_or(std::string());
        for (std::size_t i = 0; i < big.size(); ++i) {
            const std::string pid = std::to_string(formatters[i]->pid());
            QVERIFY2(events.find("turns " + pid + " 2\n") != std::string::npos, events.c_str());
            QVERIFY2(events.find("turns " + pid + " 3\n") != std::string::npos, events.c_str());
        }
        QCOMPARE(int(std::count(events.begin(), events.end(), 'u')), 2 * bigFiles);
    }

    // A file that needs more memory than every turn together gives is refused, and the reason
    // says how much it needed and how much there was.
    void fileNeedingMoreThanAllTurnsIsRefused() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizers' shadow memory leaves no room for an address-space budget");
#endif
        const std::vector<int> cpus = ownProcessors(2);
        if (cpus.size() < 2) {
            QSKIP("needs two processors");
        }
        TempDir runtime;
        TempDir dir;
        const std::string source = randomTable();
        const std::string path = dir.write("table.c", source);
        Launch launch{runtime.path(), cpus};
        launch.environment.push_back("TARVELIN_MEMORY_BUDGET_MIB=40");
        ReportChannel channel;
        launch.environment.push_back(channel.variable());
        Formatter run(batchOn(path), launch);
        QCOMPARE(run.exitCode(), 1);
        QCOMPARE(readFile(path), source);
        QCOMPARE(channel.records(),
                 std::to_string(run.pid()) + " too-large-for-memory - 120\\x0980\n");
        QVERIFY2(run.errors().find(path + ": needs about 120 MiB of memory to format, but only "
                                          "80 MiB are available; left as it is") !=
                     std::string::npos,
                 run.errors().c_str());
    }

    // A file the library takes longer to format than the time bound is left as it was, and
    // the formatter ends soon after the bound.
    void formattingOverTheTimeBoundStops() {
        TempDir runtime;
        TempDir dir;
        const std::string source = randomTable();
        const std::string path = dir.write("table.c", source);
        Launch launch{runtime.path()};
        launch.environment.push_back("TARVELIN_TIME_BOUND_MS=100");
        ReportChannel channel;
        launch.environment.push_back(channel.variable());
        const auto start = std::chrono::steady_clock::now();
        Formatter run(std::vector<std::string>{"-A1", "-a", "-c", "-x", "-j", "-n", path}, launch);
        QCOMPARE(run.exitCode(), 1);
        QCOMPARE(channel.records(), std::to_string(run.pid()) + " over-time-bound - 0.1\n");
        QVERIFY(std::chrono::steady_clock::now() - start < 10s);
        QCOMPARE(readFile(path), source);
        QVERIFY2(run.errors().find(path + ": not formatted within its time bound of 0.1 s") !=
                     std::string::npos,
                 run.errors().c_str());
        QCOMPARE(listNames(dir.path()), std::vector<std::string>{"table.c"});
    }

    // A table too big to lay out whole comes out as the whole would: each run of its rows that
    // lines its comments up elsewhere than the others is laid out again with them.
    void tableByRunsComesOutAsTheWhole() {
        const CommentedTable table = commentedTable();
        verifyFormat(table.formatted, table.source, kBatch);
    }
};

QTEST_GUILESS_MAIN(TestCodeExeBounds)
#include "test_code_exe_bounds.moc"
