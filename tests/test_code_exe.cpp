// code.exe seen from outside, started with an argument vector like the batch starts it: what
// each option does, what it refuses to touch, and how many formatters work at the same time.
#include "core/folder.h"
#include "core/programs.h"
#include "core/report_record.h"
#include "core/run_journal.h"
#include "tests/support/code_exe.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

#include <QtTest>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <tuple>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tarvelin::testing;
using namespace std::chrono_literals;

namespace {

// The argument that stands for the file being formatted in a table's argument list.
const QString kFile = QStringLiteral("{file}");

// The table's arguments with kFile replaced by `path`.
std::vector<std::string> argumentsFor(const QStringList& table, const std::string& path) {
    std::vector<std::string> args;
    for (const QString& arg : table) {
        args.push_back(arg == kFile ? path : arg.toStdString());
    }
    return args;
}

// The batch's arguments, as the program passes them, before the file.
const QStringList kBatch{"-A1", "-a", "-c", "-x", "-j", "-n", kFile};

// The modification time given to files whose rewrite a test watches for.
constexpr time_t kAgedTime = 1000000000;

// Puts the modification time of `path` far in the past, so that any rewrite shows.
void ageFile(const std::string& path) {
    const timespec times[2] = {{kAgedTime, 0}, {kAgedTime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// All bytes of a string literal, NUL bytes inside it too.
template <std::size_t N> QByteArray literal(const char (&text)[N]) {
    return QByteArray(text, static_cast<qsizetype>(N - 1));
}

std::string bytesOf(const QByteArray& bytes) {
    return bytes.toStdString();
}

// The first `count` processors this process may run on; fewer when it has fewer.
std::vector<int> ownProcessors(int count) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        return cpus;
    }
    for (int cpu = 0; cpu < CPU_SETSIZE && static_cast<int>(cpus.size()) < count; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            cpus.push_back(cpu);
        }
    }
    return cpus;
}

// The most memory a formatter waiting for its turn may hold, in KiB; a process that has
// loaded the formatting library holds more than ten times as much.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kWaitingPssLimitKiB = 8 * 1024; // the sanitizers' own pages come on top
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

// Whether process `pid` has read all `size` bytes of the file at `path` through a descriptor
// it still holds.
bool hasReadWhole(pid_t pid, const std::string& path, std::size_t size) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& name : listNames(fds)) {
        char target[4096];
        const ssize_t length = ::readlink((fds + "/" + name).c_str(), target, sizeof target);
        if (length <= 0 || std::string_view(target, static_cast<std::size_t>(length)) != path) {
            continue;
        }
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + name);
        std::string line;
        while (std::getline(info, line)) {
            if (line.starts_with("pos:")) {
                return std::stoull(line.substr(4)) == size;
            }
        }
    }
    return false;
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

// A small C file that every option changes.
const char kMessy[] = "#define ONE 1\n"
                      "#define LONGER_NAME 22\n"
                      "int count(int *v,int n){\n"
                      "\n"
                      "  int total=0; // running sum\n"
                      "  double ratio=0.5; /* half */\n"
                      "\n"
                      "\n"
                      "  int i;\n"
                      "  for(i=0;i<n;i++) total+=v[i];\n"
                      "  if(total>10) return total;\n"
                      "  else total=0;\n"
                      "  while(n--) total++;\n"
                      "  do total--; while(total>100);\n"
                      "  return total;\n"
                      "}\n";

// kMessy in the house style with no option.
const char kHouse[] = "#define ONE 1\n"
                      "#define LONGER_NAME 22\n"
                      "int count(int *v, int n) {\n"
                      "\n"
                      "\tint total = 0; // running sum\n"
                      "\tdouble ratio = 0.5; /* half */\n"
                      "\n"
                      "\tint i;\n"
                      "\tfor (i = 0; i < n; i++)\n"
                      "\t\ttotal += v[i];\n"
                      "\tif (total > 10)\n"
                      "\t\treturn total;\n"
                      "\telse\n"
                      "\t\ttotal = 0;\n"
                      "\twhile (n--)\n"
                      "\t\ttotal++;\n"
                      "\tdo\n"
                      "\t\ttotal--;\n"
                      "\twhile (total > 100);\n"
                      "\treturn total;\n"
                      "}\n";

// kHouse as -c makes it, indented with spaces.
std::string houseWithSpaces() {
    return QByteArray(kHouse).replace("\t", "    ").toStdString();
}

// `text` with every "\n" made "\r\n".
std::string withCrLf(std::string_view text) {
    std::string result;
    for (char c : text) {
        if (c == '\n') {
            result += '\r';
        }
        result += c;
    }
    return result;
}

// A C file of some thousand lines that takes the worker a while to format.
std::string largeMessySource() {
    const std::string messy(kMessy);
    const std::string function = messy.substr(messy.find("int count("));
    std::string source;
    for (int i = 0; i < 120; ++i) {
        source += "static int count" + std::to_string(i) + function.substr(9);
    }
    return source;
}

// How the thing handed to code.exe is made.
enum class Setup { Regular, Fifo, Symlink, Folder, Missing, BackupIsFolder };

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

// How many lines of `text` hold `part`.
int linesHolding(const std::string& text, std::string_view part) {
    int count = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        count += line.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
}

// A pipe whose write end a formatter inherits as its report channel.
struct ReportChannel {
    ReportChannel() {
        if (::pipe(fds) == 0) {
            ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        }
    }
    ~ReportChannel() {
        for (int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    ReportChannel(const ReportChannel&) = delete;
    ReportChannel& operator=(const ReportChannel&) = delete;

    // The variable that hands the channel to a formatter.
    std::string variable() const {
        return std::string(tarvelin::kReportFdVariable) + "=" + std::to_string(fds[1]);
    }

    // Everything written on it, once every formatter given it has ended.
    std::string records() {
        ::close(std::exchange(fds[1], -1));
        std::string text;
        char buffer[4096];
        for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }

    int fds[2] = {-1, -1};
};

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

Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Squat)

class TestCodeExe : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(formatterBuilt(), "TARVELIN_BIN_DIR must name the folder holding code.exe");
    }

    void eachOption_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("house style alone") << QStringList{"-n", kFile} << QByteArray(kHouse);
        QTest::newRow("-A1 braces on lines of their own")
            << QStringList{"-n", "-A1", kFile}
            << QByteArray(kHouse).replace("int n) {\n", "int n)\n{\n");
        QTest::newRow("-a alignment")
            << QStringList{"-n", "-a", kFile}
            << QByteArray(kHouse)
                   .replace("#define ONE 1", "#define ONE         1")
                   .replace("\tint total = 0; // running sum\n\tdouble ratio = 0.5;",
                            "\tint    total = 0;   // running sum\n\tdouble ratio = 0.5;");
        QTest::newRow("-c spaces")
            << QStringList{"-n", "-c", kFile} << QByteArray(kHouse).replace("\t", "    ");
        QTest::newRow("-x no empty lines")
            << QStringList{"-n", "-x", kFile} << QByteArray(kHouse).replace("\n\n", "\n");
        QTest::newRow("-j braces added") << QStringList{"-n", "-j", kFile}
                                         << QByteArray("#define ONE 1\n"
                                                       "#define LONGER_NAME 22\n"
                                                       "int count(int *v, int n) {\n"
                                                       "\n"
                                                       "\tint total = 0; // running sum\n"
                                                       "\tdouble ratio = 0.5; /* half */\n"
                                                       "\n"
                                                       "\tint i;\n"
                                                       "\tfor (i = 0; i < n; i++) {\n"
                                                       "\t\ttotal += v[i];\n"
                                                       "\t}\n"
                                                       "\tif (total > 10) {\n"
                                                       "\t\treturn total;\n"
                                                       "\t} else {\n"
                                                       "\t\ttotal = 0;\n"
                                                       "\t}\n"
                                                       "\twhile (n--) {\n"
                                                       "\t\ttotal++;\n"
                                                       "\t}\n"
                                                       "\tdo {\n"
                                                       "\t\ttotal--;\n"
                                                       "\t} while (total > 100);\n"
                                                       "\treturn total;\n"
                                                       "}\n");
        const QByteArray batch("#define ONE         1\n"
                               "#define LONGER_NAME 22\n"
                               "int count(int *v, int n)\n"
                               "{\n"
                               "    int    total = 0;   // running sum\n"
                               "    double ratio = 0.5; /* half */\n"
                               "    int    i;\n"
                               "    for (i = 0; i < n; i++)\n"
                               "    {\n"
                               "        total += v[i];\n"
                               "    }\n"
                               "    if (total > 10)\n"
                               "    {\n"
                               "        return total;\n"
                               "    }\n"
                               "    else\n"
                               "    {\n"
                               "        total = 0;\n"
                               "    }\n"
                               "    while (n--)\n"
                               "    {\n"
                               "        total++;\n"
                               "    }\n"
                               "    do\n"
                               "    {\n"
                               "        total--;\n"
                               "    }\n"
                               "    while (total > 100);\n"
                               "    return total;\n"
                               "}\n");
        QTest::newRow("the batch's six") << kBatch << batch;
        QTest::newRow("file before the options")
            << QStringList{kFile, "-n", "-j", "-x", "-c", "-a", "-A1"} << batch;
        QTest::newRow("-A 1 as two arguments")
            << QStringList{"-A", "1", "-a", "-c", "-x", "-j", "-n", kFile} << batch;
    }

    void eachOption() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, expected);
        TempDir runtime;
        TempDir dir;
        const std::string path = dir.write("f.c", kMessy);
        std::optional<Formatter> run;
        QCOMPARE(runCodeExe(argumentsFor(args, path), {runtime.path()}, run), 0);
        QCOMPARE(readFile(path), bytesOf(expected));
        QCOMPARE(run->errors(), std::string());
        QCOMPARE(run->output(), std::string());
        QCOMPARE(listNames(dir.path()), std::vector<std::string>{"f.c"});
    }

    // Apart from the braces of -j, formatting changes only where lines break and how much
    // space there is: no literal is cut, no comment added, nothing reordered.
    void onlyLayoutChanges_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray words = "word0 word1 word2 word3 word4 word5 word6 word7 word8 word9 "
                                 "word10 word11 word12 word13 word14 word15 word16 word17 word18";
        QTest::newRow("string literal longer than a line")
            << "const char *message=\"" + words + "\";\n"
            << "const char *message =\n    \"" + words + "\";\n";
        QTest::newRow("tabs of indentation become spaces, a tab in a literal stays")
            << QByteArray("int f(void)\n{\n\tconst char *s = \"a\tb\";\n\treturn s[0];\n}\n")
            << QByteArray("int f(void)\n{\n    const char *s = \"a\tb\";\n    return s[0];\n}\n");
        QTest::newRow("includes in their order")
            << QByteArray("#include \"z.h\"\n#include <stdio.h>\n#include \"a.h\"\n")
            << QByteArray("#include \"z.h\"\n#include <stdio.h>\n#include \"a.h\"\n");
        QTest::newRow("C++ part of a header")
            << QByteArray("namespace tools {\nusing std::z;\nusing std::a;\nint f();\n}\n")
            << QByteArray("namespace tools\n{\nusing std::z;\nusing std::a;\nint f();\n}\n");
    }

    void onlyLayoutChanges() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        TempDir runtime;
        TempDir dir;
        const std::string path = dir.write("f.h", bytesOf(input));
        std::optional<Formatter> run;
        QCOMPARE(runCodeExe(argumentsFor(kBatch, path), {runtime.path()}, run), 0);
        QCOMPARE(readFile(path), bytesOf(expected));
    }

    // A comment line of only blanks comes out of the layout empty. With -x it goes, as the
    // next run's blank-line pass would drop it; an empty line that ends a continued line, and
    // without -x every emptied line, stays.
    void blankCommentLinesWithNoEmptyLines_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray blanks("/*\n * a\n\t\n * b\n */\nint x;   /* c\n  \n */\n");
        QTest::newRow("the batch's six")
            << kBatch << blanks
            << QByteArray("/*\n * a\n * b\n */\nint x; /* c\n        */\n");
        QTest::newRow("-x alone") << QStringList{"-n", "-x", kFile} << blanks
                                  << QByteArray("/*\n * a\n * b\n */\nint x; /* c\n        */\n");
        // The library moves the comment's lines with its start; a line of blanks keeps the
        // closing line from being aligned under it.
        QTest::newRow("without -x")
            << QStringList{"-n", kFile} << blanks
            << QByteArray("/*\n * a\n\n * b\n */\nint x; /* c\n\n*/\n");
        QTest::newRow("CR LF") << kBatch << QByteArray("/*\r\n * a\r\n \t\r\n */\r\nint x;\r\n")
                               << QByteArray("/*\r\n * a\r\n */\r\nint x;\r\n");
        QTest::newRow("after a backslash")
            << kBatch << QByteArray("/* a \\\n\t\n */\nint x;\n")
            << QByteArray("/* a \\\n\n */\nint x;\n");
        QTest::newRow("a comment with an empty line")
            << kBatch << QByteArray("/*\n\n * a\n\t\n */\nint x;\n")
            << QByteArray("/*\n\n * a\n\n */\nint x;\n");
        QTest::newRow("inside a function, re-indented")
            << kBatch << QByteArray("int f(void) {\n\t/* a\n\t\n\t */\n\treturn 0;\n}\n")
            << QByteArray("int f(void)\n{\n    /* a\n     */\n    return 0;\n}\n");
    }

    void blankCommentLinesWithNoEmptyLines() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        TempDir runtime;
        TempDir dir;
        const std::string path = dir.write("f.c", bytesOf(input));
        std::optional<Formatter> run;
        QCOMPARE(runCodeExe(argumentsFor(args, path), {runtime.path()}, run), 0);
        QCOMPARE(readFile(path), bytesOf(expected));
        QCOMPARE(runCodeExe(argumentsFor(args, path), {runtime.path()}, run), 0);
        QCOMPARE(readFile(path), bytesOf(expected));
    }

    void backup_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("earlierBackup");
        QTest::addColumn<bool>("backupExpected");
        QTest::newRow("without -n") << QStringList{"-c", kFile} << QByteArray() << true;
        QTest::newRow("earlier backup replaced")
            << QStringList{"-c", kFile} << QByteArray("old") << true;
        QTest::newRow("-n none") << QStringList{"-c", "-n", kFile} << QByteArray() << false;
        QTest::newRow("-n leaves an earlier backup")
            << QStringList{"-n", "-c", kFile} << QByteArray("old") << false;
    }

    void backup() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, earlierBackup);
        QFETCH(bool, backupExpected);
        TempDir runtime;
        TempDir dir;
        const std::string path = dir.write("f.c", kMessy, 0640);
        if (!earlierBackup.isNull()) {
            dir.write("f.c.orig", bytesOf(earlierBackup), 0600);
        }
        std::optional<Formatter> run;
        QCOMPARE(runCodeExe(argumentsFor(args, path), {runtime.path()}, run), 0);
        QCOMPARE(readFile(path), houseWithSpaces());
        QCOMPARE(int(statusOf(path).st_mode & 07777), 0640);
        if (backupExpected) {
            QCOMPARE(readFile(path + ".orig"), std::string(kMessy));
            QCOMPARE(int(statusOf(path + ".orig").st_mode & 07777), 0640);
        } else {
            QCOMPARE(readFile(path + ".orig"),
                     earlierBackup.isNull() ? FileContent() : bytesOf(earlierBackup));
        }
        const std::vector<std::string> expectedNames =
            backupExpected || !earlierBackup.isNull() ? std::vector<std::string>{"f.c", "f.c.orig"}
                                                      : std::vector<std::string>{"f.c"};
        QCOMPARE(listNames(dir.path()), expectedNames);
    }

    void refused_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("exitCode");
        const QByteArray messy(kMessy);
        const QStringList& batch = kBatch;
        QTest::newRow("unknown option")
            << QStringList{"-A1", "-q", kFile} << Setup::Regular << messy << 0644 << 2;
        QTest::newRow("unknown long option")
            << QStringList{"--quiet", kFile} << Setup::Regular << messy << 0644 << 2;
        QTest::newRow("unknown brace style")
            << QStringList{"-A2", kFile} << Setup::Regular << messy << 0644 << 2;
        QTest::newRow("brace style without value")
            << QStringList{kFile, "-A"} << Setup::Regular << messy << 0644 << 2;
        QTest::newRow("no file") << QStringList{"-A1", "-a", "-c", "-x", "-j", "-n"}
                                 << Setup::Regular << messy << 0644 << 2;
        QTest::newRow("two files")
            << QStringList{"-n", kFile, kFile} << Setup::Regular << messy << 0644 << 2;
        QTest::newRow("read-only file") << batch << Setup::Regular << messy << 0444 << 1;
        QTest::newRow("read-only file with backup")
            << QStringList{"-c", kFile} << Setup::Regular << messy << 0444 << 1;
        QTest::newRow("NUL byte") << batch << Setup::Regular << literal("int  a;\n\0int b;\n")
                                  << 0644 << 1;
        QTest::newRow("UTF-16 LE mark")
            << batch << Setup::Regular << literal("\xFF\xFEi\0n\0t\0 \0a\0;\0\n\0") << 0644 << 1;
        QTest::newRow("UTF-16 BE mark")
            << batch << Setup::Regular << literal("\xFE\xFF\0i\0n\0t\0 \0a\0;\0\n") << 0644 << 1;
        QTest::newRow("UTF-32 LE mark")
            << batch << Setup::Regular << literal("\xFF\xFE\0\0i\0\0\0;\0\0\0") << 0644 << 1;
        QTest::newRow("syntax error") << batch << Setup::Regular
                                      << QByteArray("int f(void)\n{\n    int a = (1;\n"
                                                    "  return a;\n}\n")
                                      << 0644 << 1;
        QTest::newRow("syntax error, braces on their own lines")
            << QStringList{"-A1", "-n", kFile} << Setup::Regular
            << QByteArray("int f(void)\n{\n    int a = (1;\n    return a;\n}\n") << 0644 << 1;
        QTest::newRow("syntax error, backup asked") << QStringList{"-c", kFile} << Setup::Regular
                                                    << QByteArray("int a  = 1);\n") << 0644 << 1;
        const QByteArray huge = QByteArray("int  a;\n").repeated((32 << 20) / 8 + 1);
        QTest::newRow("larger than 32 MiB") << batch << Setup::Regular << huge << 0644 << 1;
        QTest::newRow("FIFO") << batch << Setup::Fifo << QByteArray() << 0644 << 1;
        QTest::newRow("symbolic link") << batch << Setup::Symlink << messy << 0644 << 1;
        QTest::newRow("folder") << batch << Setup::Folder << QByteArray() << 0755 << 1;
        QTest::newRow("missing file") << batch << Setup::Missing << QByteArray() << 0644 << 1;
        QTest::newRow("backup name taken by a folder")
            << QStringList{"-c", kFile} << Setup::BackupIsFolder << messy << 0644 << 1;
    }

    void refused() {
        QFETCH(QStringList, args);
        QFETCH(Setup, setup);
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(int, exitCode);
        TempDir runtime;
        TempDir dir;
        const std::string path = dir.file("f.c");
        // The file whose bytes must stay, none for a FIFO (reading would block) or a folder.
        std::string inspected = path;
        switch (setup) {
        case Setup::Regular:
            dir.write("f.c", bytesOf(content), static_cast<mode_t>(mode));
            break;
        case Setup::BackupIsFolder:
            dir.write("f.c", bytesOf(content), static_cast<mode_t>(mode));
            QVERIFY(::mkdir((path + ".orig").c_str(), 0755) == 0);
            break;
        case Setup::Fifo:
            QVERIFY(::mkfifo(path.c_str(), static_cast<mode_t>(mode)) == 0);
            inspected.clear();
            break;
        case Setup::Symlink:
            inspected = dir.write("target.c", bytesOf(content), static_cast<mode_t>(mode));
            QVERIFY(::symlink("target.c", path.c_str()) == 0);
            break;
        case Setup::Folder:
            QVERIFY(::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0);
            inspected.clear();
            break;
        case Setup::Missing:
            inspected.clear();
            break;
        }
        ageFile(path);
        ageFile(inspected);
        const struct stat before = statusOf(path);
        const FileContent bytesBefore = inspected.empty() ? FileContent() : readFile(inspected);
        const std::vector<std::string> namesBefore = listNames(dir.path());

        std::optional<Formatter> run;
        QCOMPARE(runCodeExe(argumentsFor(args, path), {runtime.path()}, run), exitCode);

        const std::string& errors = run->errors();
        QVERIFY2(!errors.empty() && errors.back() == '\n' &&
                     std::count(errors.begin(), errors.end(), '\n') == 1,
                 errors.c_str());
        QCOMPARE(run->output(), std::string());
        const struct stat after = statusOf(path);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        if (!inspected.empty()) {
            QCOMPARE(readFile(inspected), bytesBefore);
            QCOMPARE(statusOf(inspected).st_mtim.tv_sec, kAgedTime);
        }
        QCOMPARE(listNames(dir.path()), namesBefore);
    }

    void keepsBytesThatAreNotUtf8_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("GBK comment and string")
            << QByteArray("/* \xD6\xD0\xCE\xC4\xD7\xA2\xCA\xCD */\n"
                          "int main(void){\n"
                          "const char *s=\"\xC4\xE3\xBA\xC3\";\n"
                          "  return s[0]; // \xBD\xE1\xCA\xF8\n"
                          "}\n")
            << QByteArray("/* \xD6\xD0\xCE\xC4\xD7\xA2\xCA\xCD */\n"
                          "int main(void)\n"
                          "{\n"
                          "    const char *s = \"\xC4\xE3\xBA\xC3\";\n"
                          "    return s[0]; // \xBD\xE1\xCA\xF8\n"
                          "}\n");
        QTest::newRow("GBK in a macro and a character array")
            << QByteArray("#define GREETING \"\xC4\xE3\xBA\xC3\"\n"
                          "char name[]={'\xB0','\xA1',0};\n")
            << QByteArray("#define GREETING \"\xC4\xE3\xBA\xC3\"\n"
                          "char name[] = {'\xB0', '\xA1', 0};\n");
        QTest::newRow("Latin-1 comment") << QByteArray("int x=1; /* caf\xE9 cr\xE8me */\n")
                                         << QByteArray("int x = 1; /* caf\xE9 cr\xE8me */\n");
    }

    void keepsBytesThatAreNotUtf8() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        TempDir runtime;
        TempDir dir;
        const std::string path = dir.write("gbk.c", bytesOf(input));
        std::optional<Formatter> run;
        QCOMPARE(runCodeExe({"-A1", "-a", "-c", "-x", "-j", "-n", path}, {runtime.path()}, run), 0);
        QCOMPARE(readFile(path), bytesOf(expected));
    }

    void keepsDominantLineEnding_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        const std::string spaces = houseWithSpaces();
        QTest::newRow("LF") << QByteArray(kMessy) << QByteArray::fromStdString(spaces);
        QTest::newRow("CR LF") << QByteArray::fromStdString(withCrLf(kMessy))
                               << QByteArray::fromStdString(withCrLf(spaces));
        QTest::newRow("mostly CR LF")
            << QByteArray::fromStdString(withCrLf(kMessy)).replace("  int i;\r\n", "  int i;\n")
            << QByteArray::fromStdString(withCrLf(spaces));
        QTest::newRow("mostly LF") << QByteArray(kMessy).replace("  int i;\n", "  int i;\r\n")
                                   << QByteArray::fromStdString(spaces);
    }

    void keepsDominantLineEnding() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        TempDir runtime;
        TempDir dir;
        const std::string path = dir.write("f.c", bytesOf(input));
        std::optional<Formatter> run;
        QCOMPARE(runCodeExe({"-c", "-n", path}, {runtime.path()}, run), 0);
        QCOMPARE(readFile(path), bytesOf(expected));
    }

    void secondRunChangesNothing_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("the batch's six") << kBatch << QByteArray(kMessy);
        QTest::newRow("house style alone") << QStringList{"-n", kFile} << QByteArray(kMessy);
        QTest::newRow("with backup") << QStringList{"-a", "-j", kFile} << QByteArray(kMessy);
        QTest::newRow("CR LF") << kBatch << QByteArray::fromStdString(withCrLf(kMessy));
        QTest::newRow("long lines and comments")
            << kBatch
            << QByteArray("int f(int alpha, int beta, int gamma, int delta, int epsilon, int "
                          "zeta, int eta, int theta) { return alpha+beta+gamma+delta+epsilon+"
                          "zeta+eta+theta; } // a trailing comment that is long enough to go "
                          "past the column limit of one hundred\n"
                          "int g; // one\nint longer = 2; // two\n"
                          "#define A(x) ((x)+1) /* a */\n#define BEE 2 /* b */\n");
        QTest::newRow("comment lines of blanks")
            << kBatch << QByteArray("/*\n * a\n\t\n */\nint f(void) {\n\t/* b\n  \n */\n}\n");
    }

    void secondRunChangesNothing() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        TempDir runtime;
        TempDir dir;
        const std::string path = dir.write("f.c", bytesOf(input));
        std::optional<Formatter> run;
        QCOMPARE(runCodeExe(argumentsFor(args, path), {runtime.path()}, run), 0);
        const FileContent once = readFile(path);
        QVERIFY(once != bytesOf(input));
        const std::vector<std::string> names = listNames(dir.path());
        ageFile(path);
        ageFile(path + ".orig");
        const struct stat before = statusOf(path);
        const FileContent backup = readFile(path + ".orig");

        QCOMPARE(runCodeExe(argumentsFor(args, path), {runtime.path()}, run), 0);
        QCOMPARE(readFile(path), once);
        QCOMPARE(statusOf(path).st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(statusOf(path).st_ino, before.st_ino);
        QCOMPARE(readFile(path + ".orig"), backup);
        QCOMPARE(listNames(dir.path()), names);
    }

    // --check formats in memory only: the exit status tells whether a run would change the
    // file (3), would leave it (0) or could not format it (1), and nothing on disk changes.
    void checkWritesNothing_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("exitCode");
        const QStringList batchCheck = QStringList{"--check"} + kBatch;
        QTest::newRow("would change") << batchCheck << QByteArray(kMessy) << 0644 << 3;
        QTest::newRow("would change, backup asked")
            << QStringList{"--check", kFile} << QByteArray(kMessy) << 0644 << 3;
        QTest::newRow("already in the house style")
            << QStringList{"--check", "-n", kFile} << QByteArray(kHouse) << 0644 << 0;
        QTest::newRow("read-only, would change") << batchCheck << QByteArray(kMessy) << 0444 << 3;
        QTest::newRow("option after the file")
            << QStringList{"-n", kFile, "--check"} << QByteArray(kMessy) << 0644 << 3;
        QTest::newRow("NUL byte") << batchCheck << literal("int  a;\n\0int b;\n") << 0644 << 1;
        QTest::newRow("syntax error")
            << batchCheck << QByteArray("int a  = 1);\n") << 0644 << 1;
        QTest::newRow("no file") << QStringList{"--check", "-n"} << QByteArray(kMessy) << 0644
                                 << 2;
    }

    void checkWritesNothing() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        QFETCH(int, exitCode);
        TempDir runtime;
        TempDir dir;
        const std::string path = dir.write("f.c", bytesOf(content), static_cast<mode_t>(mode));
        ageFile(path);
        const struct stat before = statusOf(path);
        std::optional<Formatter> run;
        QCOMPARE(runCodeExe(argumentsFor(args, path), {runtime.path()}, run), exitCode);
        QCOMPARE(readFile(path), bytesOf(content));
        const struct stat after = statusOf(path);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        QCOMPARE(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
        QCOMPARE(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
        QCOMPARE(listNames(dir.path()), std::vector<std::string>{"f.c"});
        QCOMPARE(run->output(), std::string());
        // Only a file that could not be checked, or a wrong command line, is told about.
        QCOMPARE(run->errors().empty(), exitCode == 0 || exitCode == 3);
    }

    // After a run, --check finds nothing left to change.
    void checkAfterRunFindsNothing() {
        TempDir runtime;
        TempDir dir;
        const std::string path = dir.write("f.c", kMessy);
        std::optional<Formatter> run;
        QCOMPARE(runCodeExe(argumentsFor(QStringList{"--check"} + kBatch, path), {runtime.path()},
                            run),
                 3);
        QCOMPARE(runCodeExe(argumentsFor(kBatch, path), {runtime.path()}, run), 0);
        QCOMPARE(runCodeExe(argumentsFor(QStringList{"--check"} + kBatch, path), {runtime.path()},
                            run),
                 0);
    }

    // Someone saving the file while it is formatted wins: the formatted old bytes are thrown
    // away. The file is large enough to take the worker a good while after reading it.
    void fileChangedWhileFormattedIsLeftAlone() {
        TempDir runtime;
        TempDir dir;
        std::string source;
        while (source.size() < (128 << 10)) {
            source += largeMessySource();
        }
        const std::string path = dir.write("f.c", source);
        Formatter run(argumentsFor(kBatch, path), {runtime.path()});
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!hasReadWhole(run.pid(), path, source.size()) && run.running() &&
               std::chrono::steady_clock::now() < deadline) {
            run.finishedWithin(1ms);
        }
        QVERIFY(run.running());
        const std::string saved = source + "int saved;\n";
        TempDir::writeTo(path, saved);
        QCOMPARE(run.exitCode(), 1);
        QCOMPARE(readFile(path), saved);
        QVERIFY(!run.errors().empty());
        QCOMPARE(listNames(dir.path()), std::vector<std::string>{"f.c"});
    }

    void startedInItsFolder_data() {
        QTest::addColumn<bool>("sameFolder");
        QTest::newRow("the folder named in its environment") << true;
        QTest::newRow("another folder than the one named") << false;
    }

    // Started as the batch starts it: in the open folder, with "./NAME" and the folder's
    // identity in its environment. A name starting with "-" is a path; a run whose folder is
    // not the one named writes nothing.
    void startedInItsFolder() {
        QFETCH(bool, sameFolder);
        TempDir runtime;
        TempDir dir;
        TempDir other;
        const std::string path = dir.write("-n.c", kMessy);
        const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(folder >= 0);
        Launch launch{runtime.path()};
        launch.workingFolderFd = folder;
        launch.environment.push_back(std::string(tarvelin::kWorkingFolderVariable) + "=" +
                                     tarvelin::folderIdentity(
                                         statusOf(sameFolder ? dir.path() : other.path())));
        Formatter run(argumentsFor(kBatch, "./-n.c"), launch);
        const int exit = run.exitCode();
        ::close(folder);
        if (sameFolder) {
            QCOMPARE(exit, 0);
            // What the same options make of the same text by its full path.
            const std::string reference = other.write("reference.c", kMessy);
            std::optional<Formatter> referenceRun;
            QCOMPARE(runCodeExe(argumentsFor(kBatch, reference), {runtime.path()}, referenceRun),
                     0);
            QCOMPARE(readFile(path), readFile(reference));
            QVERIFY(readFile(path) != std::optional<std::string>(kMessy));
        } else {
            QCOMPARE(exit, 1);
            QCOMPARE(readFile(path), std::optional<std::string>(kMessy));
            QVERIFY2(run.errors().find("not the folder this run was started in") !=
                         std::string::npos,
                     run.errors().c_str());
        }
        QCOMPARE(listNames(dir.path()), std::vector<std::string>{"-n.c"});
    }

    // The formatter's replace keeps the file's extended attributes, its backup gets them
    // too, and a file with a second name is left as it is.
    void keepsAttributesAndLeavesHardLinks() {
        TempDir runtime;
        TempDir dir;
        const std::string path = dir.write("f.c", kMessy, 0640);
        const std::string value = "kept with the file";
        if (::setxattr(path.c_str(), "user.origin", value.data(), value.size(), 0) != 0) {
            QSKIP(qPrintable(QString("the file system of %1 refuses user attributes: %2")
                                 .arg(QString::fromStdString(dir.path()), std::strerror(errno))));
        }
        std::optional<Formatter> run;
        QCOMPARE(runCodeExe({"-c", path}, {runtime.path()}, run), 0);
        QVERIFY(readFile(path) != std::optional<std::string>(kMessy));
        for (const std::string& kept : {path, path + ".orig"}) {
            char got[64] = {};
            QCOMPARE(::getxattr(kept.c_str(), "user.origin", got, sizeof got),
                     ssize_t(value.size()));
            QCOMPARE(std::string(got), value);
            QCOMPARE(int(statusOf(kept).st_mode & 07777), 0640);
        }

        const std::string linked = dir.write("g.c", kMessy);
        QVERIFY(::link(linked.c_str(), dir.file("g-too.c").c_str()) == 0);
        QCOMPARE(runCodeExe(argumentsFor(kBatch, linked), {runtime.path()}, run), 1);
        QCOMPARE(readFile(linked), std::optional<std::string>(kMessy));
        QVERIFY2(run->errors().find("has 2 hard links") != std::string::npos,
                 run->errors().c_str());
    }

    void journalOnlyInTheHome_data() {
        QTest::addColumn<QString>("journal"); // where TARVELIN_JOURNAL points
        QTest::addColumn<bool>("kept");
        QTest::newRow("a run of the journal home") << "home" << true;
        QTest::newRow("a folder elsewhere") << "elsewhere" << false;
        QTest::newRow("a run reached through the home's parent") << "up" << false;
    }

    // code.exe adds what it replaces to the journal named in TARVELIN_JOURNAL only when that
    // is a run folder right in the user's journal home: named anywhere else (inherited, or
    // set by hand) it writes no copy of the source there, and formats the file all the same.
    void journalOnlyInTheHome() {
        QFETCH(QString, journal);
        QFETCH(bool, kept);
        TempDir runtime;
        TempDir elsewhere;
        TempDir dir;
        const std::string path = dir.write("f.c", kMessy);
        // The journal home of the test's environment, which the formatter inherits.
        const auto home = tarvelin::journalHome();
        QVERIFY(home);
        auto run = tarvelin::RunJournal::begin(home.value(), "tidy");
        QVERIFY(run);
        auto folder = tarvelin::Folder::open(dir.path() + "/");
        QVERIFY(folder && run.value().addFolder(folder.value()).ok());
        const std::string name = run.value().path().substr(home.value().size() + 1);
        std::string named = run.value().path();
        if (journal == "elsewhere") {
            named = elsewhere.path() + "/" + name;
            QVERIFY(::mkdir(named.c_str(), 0700) == 0);
        } else if (journal == "up") {
            named = home.value() + "/../tarvelin/" + name;
        }
        Launch launch{runtime.path()};
        launch.environment = {std::string(tarvelin::kJournalVariable) + "=" + named};
        std::optional<Formatter> formatted;
        QCOMPARE(runCodeExe(argumentsFor(kBatch, path), launch, formatted), 0);
        QVERIFY(readFile(path) != FileContent(kMessy));
        QCOMPARE(listNames(elsewhere.path() + "/" + name), std::vector<std::string>{});
        const std::vector<std::string> journaled = listNames(run.value().path());
        QCOMPARE(std::count_if(journaled.begin(), journaled.end(),
                               [](const std::string& file) { return file.ends_with(".old"); }),
                 kept ? 1L : 0L);
    }

    void helpAndVersion_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("shows");
        QTest::newRow("--help") << QStringList{"--help"} << "Usage: code.exe [OPTION]... FILE";
        QTest::newRow("--help with a file")
            << QStringList{"-n", "--help", kFile} << "Usage: code.exe [OPTION]... FILE";
        QTest::newRow("--version") << QStringList{"--version"} << "code.exe (Tarvelin)";
    }

    void helpAndVersion() {
        QFETCH(QStringList, args);
        QFETCH(QString, shows);
        TempDir runtime;
        TempDir dir;
        const std::string path = dir.write("f.c", kMessy);
        std::optional<Formatter> run;
        QCOMPARE(runCodeExe(argumentsFor(args, path), {runtime.path()}, run), 0);
        QVERIFY2(run->output().find(shows.toStdString()) != std::string::npos,
                 run->output().c_str());
        QCOMPARE(run->errors(), std::string());
        QCOMPARE(readFile(path), std::string(kMessy));
    }

    // --verbose tells, in one line on standard error, where the search for the file's headers
    // reached a bound (here: a chain of more of the tree's headers than are read); the file
    // is formatted all the same. Without it, nothing is said.
    void verboseTellsWhereTheHeaderSearchWasCut_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("said");
        QTest::newRow("--verbose")
            << QStringList{"-n", "--verbose", kFile}
            << "code.exe: {file}: header search cut (64 of the tree's headers read); calls of "
               "macros it did not see count as unknown calls\n";
        QTest::newRow("without it") << QStringList{"-n", kFile} << "";
    }
    void verboseTellsWhereTheHeaderSearchWasCut() {
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        TempDir runtime;
        TempDir dir;
        for (int k = 1; k <= 70; ++k) {
            dir.write("h" + std::to_string(k) + ".h",
                      "#include \"h" + std::to_string(k + 1) + ".h\"\n");
        }
        const std::string path =
            dir.write("f.c", "#include \"h1.h\"\nint f(int a){return a+1;}\n");
        std::optional<Formatter> run;
        QCOMPARE(runCodeExe(argumentsFor(args, path), {runtime.path()}, run), 0);
        QCOMPARE(QString::fromStdString(run->errors()),
                 said.replace(kFile, QString::fromStdString(path)));
        QVERIFY(readFile(path).value_or("").find("return a + 1;") != std::string::npos);
    }

    // --verbose names the lines kept as written, and why, so that what was not laid out can
    // be seen; the rest of the file is laid out.
    void verboseTellsTheLinesKeptAsWritten_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QString>("said");
        QTest::newRow("a directive after a comment on its line")
            << QByteArray("/* types */ #include <sys/types.h>\nint f(int a){return a+1;}\n")
            << "code.exe: {file}: line 1 kept as written: their layout would change the code's "
               "tokens\n";
        QTest::newRow("nothing kept") << QByteArray("int f(int a){return a+1;}\n") << "";
    }
    void verboseTellsTheLinesKeptAsWritten() {
        QFETCH(QByteArray, source);
        QFETCH(QString, said);
        TempDir runtime;
        TempDir dir;
        const std::string path = dir.write("f.c", source.toStdString());
        std::optional<Formatter> run;
        QCOMPARE(runCodeExe({"-n", "--verbose", path}, {runtime.path()}, run), 0);
        QCOMPARE(QString::fromStdString(run->errors()),
                 said.replace(kFile, QString::fromStdString(path)));
        QVERIFY(readFile(path).value_or("").find("return a + 1;") != std::string::npos);
    }

    void doubleDashEndsOptions() {
        TempDir runtime;
        TempDir dir;
        const std::string path = dir.write("-x.c", kMessy);
        Launch launch{runtime.path()};
        launch.workingDir = dir.path();
        std::optional<Formatter> run;
        QCOMPARE(runCodeExe({"-n", "-x.c"}, launch, run), 2);
        QCOMPARE(readFile(path), std::string(kMessy));
        QCOMPARE(runCodeExe({"-n", "-c", "--", "-x.c"}, launch, run), 0);
        QCOMPARE(readFile(path), houseWithSpaces());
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
                                 std::to_string(holder.pid()) + ", which is stopped or makes no progress";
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
        Formatter first({"-A1", "-a", "-c", "-x", "-j", "-n", alone}, Launch{runtime.path(), cpus});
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
            formatters.push_back(std::make_unique<Formatter>(
                std::vector<std::string>{"-A1", "-a", "-c", "-x", "-j", "-n", big.back()}, launch));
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
        Formatter run(std::vector<std::string>{"-A1", "-a", "-c", "-x", "-j", "-n", path}, launch);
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
                source += "  { \"test " + n + "\", { INSN(OP_MOV,  " + n + "), INSN(OP_EXIT, 0) },\n"
                          "    " + std::to_string(i % 3) + " },\n";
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

    // A file that grows while the worker reads it is left as it is now and said to have
    // changed; no more than the opened size is read.
    void fileGrowingWhileReadIsLeftAlone() {
        TempDir runtime;
        TempDir dir;
        const std::string path = dir.write("f.c", kMessy);
        const std::string grown = std::string(kMessy) + std::string(1 << 20, ' ') + "int more;\n";
        Launch traced{runtime.path()};
        traced.traced = true;
        Formatter run({"-c", "-n", path}, traced);
        bool opened = false;
        bool appended = false;
        while (const std::optional<SystemCall> call = run.nextSystemCall()) {
            if (!opened) {
                // By its path, or by its name in its open folder.
                const std::string name =
                    call->number == SYS_openat ? run.tracedString(call->args[1]) : std::string();
                opened = name == path || name == "f.c";
            } else if (call->number == SYS_read && !appended) {
                TempDir::writeTo(path, grown);
                appended = true;
            }
        }
        QVERIFY(appended);
        QCOMPARE(run.exitCode(), 1);
        QVERIFY2(run.errors().find(path + ": changed while it was being formatted") !=
                     std::string::npos,
                 run.errors().c_str());
        QCOMPARE(readFile(path), grown);
    }
};

QTEST_GUILESS_MAIN(TestCodeExe)
#include "test_code_exe.moc"
