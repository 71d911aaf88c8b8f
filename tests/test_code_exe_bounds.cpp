// code.exe's bounds, seen from outside: a file larger than it takes, one that needs more
// memory than its budget or more time than its bound is left as it is and said to be; a table
// larger than is laid out whole comes out as the whole would.
#include "tests/support/code_exe.h"
#include "tests/support/files.h"
#include "tests/support/report_channel.h"
#include "tests/support/temp_dir.h"
#include "tests/support/verify_format.h"

#include <QtTest>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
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
    // never holds more than the budget meanwhile.
    void fileNeedingMoreThanTheBudgetIsRefused() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizers' shadow memory leaves no room for an address-space budget");
#endif
        constexpr long kBudgetMiB = 64;
        TempDir runtime;
        TempDir dir;
        const std::string source = randomTable();
        const std::string path = dir.write("table.c", source);
        Launch launch{runtime.path()};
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
