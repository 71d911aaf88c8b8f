// code.exe under faults and hostile input: killed at any moment, with writes that fail or a
// folder it may not write, and with sources that are not what a C formatter expects. Whatever
// happens, the file keeps its bytes or gets the formatted ones, and nothing but hidden
// temporaries is ever left beside it.
#include "tests/support/c_tokens.h"
#include "tests/support/code_exe.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

#include <QtTest>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fcntl.h>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tarvelin::testing;
using namespace std::chrono_literals;

namespace {

// The batch's options, as the program passes them before the file.
const std::vector<std::string> kBatch{"-A1", "-a", "-c", "-x", "-j", "-n"};

// The batch's options keeping the original as FILE.orig.
const std::vector<std::string> kBatchWithBackup{"-A1", "-a", "-c", "-x", "-j"};

// The seed of the moments at which formatters are killed; fixed, so that a failing run can
// be repeated.
constexpr unsigned kKillSeed = 20261222;

#if defined(__SANITIZE_ADDRESS__)
// The size of the source killed while it is formatted: large enough that formatting takes
// about a second, in the sanitizer build some ten times slower.
constexpr std::size_t kKillSourceSize = 64 << 10;
// How long one hostile source may take at most before the formatter counts as hung.
constexpr std::chrono::milliseconds kHostileLimit = 120s;
#else
constexpr std::size_t kKillSourceSize = 192 << 10;
constexpr std::chrono::milliseconds kHostileLimit = 60s;
#endif

// `options` followed by the file.
std::vector<std::string> withFile(std::vector<std::string> options, const std::string& path) {
    options.push_back(path);
    return options;
}

// How many uninterrupted runs measure how long formatting the killed source takes.
constexpr int kUninterruptedRuns = 3;

// A C function in no particular layout, numbered `index`, that every batch option changes.
std::string messyFunction(int index) {
    const std::string n = std::to_string(index);
    std::string text = "/* sums the values above " + n + " and halves the total until small */\n";
    text += "static int sum" + n + "(const int *v,int n){\n";
    text += "  int total=0;   // running sum\n";
    text += "  double ratio=0." + n + ";\n\n\n";
    text += "  for(int i=0;i<n;i++) if(v[i]>" + n + ") total+=v[i]; else total-=1;\n";
    text += "  switch(n){case 0: return 0; case 1: total++; break; default: break;}\n";
    text += "  while(total>1000) total/=2;\n";
    text += "  do total++; while(total<" + n + ");\n";
    text += "  return total+(int)ratio;}\n";
    return text;
}

// A C file of at least `size` bytes made of messy functions.
std::string messySource(std::size_t size) {
    std::string source;
    for (int i = 0; source.size() < size; ++i) {
        source += messyFunction(i);
    }
    return source;
}

// Whether `name` is the hidden temporary of a replace, which a killed run may leave.
bool isTemporary(const std::string& name) {
    return name.starts_with('.') && name.find("tarvelin-") != std::string::npos;
}

// How the runs of one kill test ended.
struct KillTally {
    int runs = 0;
    int killed = 0;
    int original = 0;
    int formatted = 0;
    int backups = 0;
    int temporaries = 0;
    // Runs that left the file original while its backup was already complete.
    int backupBeforeReplace = 0;
};

// What is wrong in `dir` after a formatter of its file `name` was killed or ended: nothing
// when the file holds `original` or `formatted`, the backup is `earlierBackup` (missing when
// there was none) or `original`, and every other name is a hidden temporary. `tally` counts
// what was found.
std::string problemsAfterRun(const TempDir& dir, const std::string& name,
                             const std::string& original, const std::string& formatted,
                             const FileContent& earlierBackup, KillTally& tally) {
    std::string problems;
    const FileContent content = readFile(dir.file(name));
    const bool isOriginal = content == original;
    tally.original += isOriginal;
    tally.formatted += content == formatted;
    if (!isOriginal && content != formatted) {
        problems += name + " is neither the original nor the formatted text (" +
                    (content ? std::to_string(content->size()) + " bytes" : "missing") + "); ";
    }
    const std::string backupName = name + ".orig";
    const FileContent backup = readFile(dir.file(backupName));
    if (backup != earlierBackup && backup != original) {
        problems += backupName + (backup ? " holds " + std::to_string(backup->size()) + " bytes"
                                         : std::string(" is missing")) +
                    ", neither the earlier backup nor the original; ";
    }
    tally.backups += backup == original;
    tally.backupBeforeReplace += isOriginal && backup == original && earlierBackup != original;
    for (const std::string& entry : listNames(dir.path())) {
        if (isTemporary(entry)) {
            ++tally.temporaries;
        } else if (entry != name && entry != backupName) {
            problems += "left " + entry + "; ";
        }
    }
    return problems;
}

// Kills `run` with SIGKILL unless it has ended, counts it in `tally`, and gives what is wrong
// in `dir`, which holds its file "f.c" (see problemsAfterRun).
std::string killAndInspect(Formatter& run, const TempDir& dir, const std::string& original,
                           const std::string& formatted, const FileContent& earlierBackup,
                           KillTally& tally) {
    if (!run.finishedWithin(0ms)) {
        run.kill();
    }
    ++tally.runs;
    tally.killed += run.diedOfSignal();
    return problemsAfterRun(dir, "f.c", original, formatted, earlierBackup, tally);
}

// What readFile() gives for a file that is not there.
const FileContent kMissing;

// Whether system call `number` can change a file or a folder, or ends the process: the
// moments just before such calls are all the different states a kill can leave.
bool mayChangeFiles(long number) {
    switch (number) {
    case SYS_openat:
    case SYS_write:
    case SYS_pwrite64:
    case SYS_writev:
    case SYS_pwritev:
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_linkat:
    case SYS_unlinkat:
    case SYS_fchmod:
    case SYS_fchmodat:
    case SYS_fchown:
    case SYS_fchownat:
    case SYS_ftruncate:
    case SYS_fallocate:
    case SYS_fsetxattr:
    case SYS_fremovexattr:
    case SYS_setxattr:
    case SYS_lsetxattr:
    case SYS_removexattr:
    case SYS_lremovexattr:
    case SYS_close:
    case SYS_exit:
    case SYS_exit_group:
#if defined(SYS_open)
    case SYS_open:
    case SYS_creat:
    case SYS_rename:
    case SYS_link:
    case SYS_unlink:
    case SYS_chmod:
    case SYS_chown:
#endif
        return true;
    default:
        return false;
    }
}

// Lets traced formatter `run` go on until it is about to make its `stop`-th system call that
// may change files after opening `path` (by that path, or by its name in its open folder),
// and gives the number of such calls it reached (fewer when it ended first).
int runToChange(Formatter& run, const std::string& path, int stop) {
    const std::string name = path.substr(path.rfind('/') + 1);
    bool opened = false;
    int changes = 0;
    while (changes < stop) {
        const std::optional<SystemCall> call = run.nextSystemCall();
        if (!call) {
            break;
        }
        if (!opened) {
            const std::string opening =
                call->number == SYS_openat ? run.tracedString(call->args[1]) : std::string();
            opened = opening == path || opening == name;
        } else if (mayChangeFiles(call->number)) {
            ++changes;
        }
    }
    return changes;
}

// The figures of a kill test, for the log.
void reportKills(const char* what, const KillTally& tally) {
    qInfo("%s: %d runs, %d killed, %d ended original, %d formatted, %d with a complete backup "
          "(%d of them before the file was replaced), %d temporaries left",
          what, tally.runs, tally.killed, tally.original, tally.formatted, tally.backups,
          tally.backupBeforeReplace, tally.temporaries);
}

// A C file of 5 MiB: messy functions between long string literals.
std::string fiveMiBSource() {
    std::string source;
    for (int i = 0; source.size() < (5 << 20); ++i) {
        source += messyFunction(i);
        source += "static const char *table" + std::to_string(i) + "=\"" +
                  std::string(32 << 10, static_cast<char>('a' + i % 26)) + "\";\n";
    }
    return source;
}

// `count` words of `word`, separated by spaces.
std::string words(std::string_view word, std::size_t count) {
    std::string text;
    text.reserve(count * (word.size() + 1));
    for (std::size_t i = 0; i < count; ++i) {
        text += word;
        text += ' ';
    }
    return text;
}

// `text` repeated `count` times.
std::string repeated(std::string_view text, std::size_t count) {
    std::string result;
    result.reserve(text.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        result += text;
    }
    return result;
}

// The bytes of `text` outside ASCII, in their order: text in another encoding.
std::string highBytes(std::string_view text) {
    std::string bytes;
    std::copy_if(text.begin(), text.end(), std::back_inserter(bytes),
                 [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    return bytes;
}

// Text in GBK: a comment, a file name, string and character literals, a long comment that
// gets re-wrapped, all outside UTF-8.
std::string gbkSource() {
    const std::string sentence = "\xC4\xA3\xBF\xE9 \xCB\xB5\xC3\xF7 \xB6\xC1\xC8\xA1 "; // 3 words
    return "/* \xC4\xA3\xBF\xE9\xCB\xB5\xC3\xF7\xA3\xBA\xB6\xC1\xC8\xA1\xC5\xE4\xD6\xC3 */\n"
           "#include \"\xC5\xE4\xD6\xC3.h\"\n"
           "static const char *names[]={\"\xD5\xC5\xC8\xFD\",\"\xC0\xEE\xCB\xC4\","
           "  \"\xCD\xF5\xCE\xE5\"};\n"
           "// " +
           repeated(sentence, 20) +
           "\n"
           "int lookup(const char*key){ // \xB2\xE9\xD5\xD2\n"
           "  int i; char mark='\xB0'; char wide[]={'\xB0','\xA1',0};\n"
           "  for(i=0;i<3;i++) if(names[i][0]==key[0]) return i; /* \xD5\xD2\xB5\xBD */\n"
           "  return mark+wide[0]-1;}\n";
}

// GBK characters whose second byte is a backslash: it escapes the closing quote of a
// literal, and at a line end it joins the next line to a comment.
std::string gbkBackslashSource() {
    return "const char *path = \"\x95\x5C\";\n"
           "int after_string;\n"
           "// \xB1\x5C\n"
           "int joined_to_the_comment;\n"
           "char c = '\xD7\x5C';\n"
           "int f(void){return 1;}\n";
}

// Lines ending in CR LF and LF by turns, a lone CR, a macro continued over CR LF, and a CR
// LF inside a block comment.
std::string mixedLineEndings() {
    return "int f(int a){\r\n"
           "  int b=a*2;\n"
           "  if(b>3) b--;\r\n"
           "  return b;}\n"
           "int g;\rint h;\r\n"
           "#define TWICE(x) \\\r\n"
           "  ((x)*2)\n"
           "/* one\r\n"
           "   two */\n"
           "int k=TWICE(3);\r\n";
}

// More braces open than closed.
const char kMoreOpening[] = "int f(int a){\n"
                            "  if(a){\n"
                            "    while(a--){ g(a);\n"
                            "  for(;;){ if(a) break;\n"
                            "struct s { int x;\n";

// More braces closed than opened.
const char kMoreClosing[] = "int f(void){ return 1; }\n"
                            "}\n"
                            "} int g; }\n"
                            "void h(void){ if(g) g++; }}\n"
                            "int after;\n";

// Macros in every shape: continued lines, pasting and stringizing, X-macros, macros that
// open and close braces, a function split over #if branches, and deep #if nests.
const char kMacros[] = "#define SWAP(a,b) do{ int t_=(a);\\\n"
                       "   (a)=(b);(b)=t_; }while(0)\n"
                       "#define CAT(a,b) a##b\n"
                       "#define STR(x) #x\n"
                       "#define XSTR(x) STR(x)\n"
                       "#define LIST(X) \\\n"
                       "  X(one,1) \\\n"
                       "  X(two,2)   \\\n"
                       "  X(three,3)\n"
                       "#define AS_ENUM(n,v) CAT(K_,n)=v,\n"
                       "enum keys{ LIST(AS_ENUM) };\n"
                       "#define BEGIN {\n"
                       "#define END }\n"
                       "#if defined(A)\n"
                       "# if B>1\n"
                       "#  define C 1\n"
                       "# elif defined(D) && (E||F)\n"
                       "#  define C 2\n"
                       "# else\n"
                       "#  define C 3\n"
                       "# endif\n"
                       "#elif 0\n"
                       "#error never, and don't mind the apostrophe\n"
                       "#else\n"
                       "#if X\n"
                       "int x_in_if;\n"
                       "#endif\n"
                       "#endif\n"
                       "int split(void)\n"
                       "#if A\n"
                       "{ return 1;\n"
                       "#else\n"
                       "{ return 2;\n"
                       "#endif\n"
                       "}\n"
                       "int main(void) BEGIN int CAT(va,lue)=C; if(value) SWAP(value,value);"
                       " return XSTR(C)[0]; END\n"
                       "#define LONG_MACRO(a, b, c) ((a) + (b) * (c) - ((a) << (b)) + ((c) >> "
                       "(a)) + ((a) & (b)) | ((b) ^ (c)) + some_function_name(a, b, c))\n"
                       "#define EMPTY\n"
                       "#define  SPACED( x )  ( x )\n";

} // namespace

class TestCodeExeFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(formatterBuilt(), "TARVELIN_BIN_DIR must name the folder holding code.exe");
    }

    // A formatter killed with SIGKILL at a moment drawn over its whole run and a little past
    // it. Formatting takes nearly all of that time, so most kills find it formatting.
    void killedAtAnyMoment_data() {
        QTest::addColumn<bool>("backup");
        QTest::addColumn<int>("trials");
        QTest::newRow("batch options") << false << 30;
        QTest::newRow("batch options keeping a backup") << true << 15;
    }

    void killedAtAnyMoment() {
        QFETCH(bool, backup);
        QFETCH(int, trials);
        const std::string source = messySource(kKillSourceSize);
        const std::vector<std::string>& options = backup ? kBatchWithBackup : kBatch;
        TempDir runtime;
        std::string formatted;
        std::chrono::microseconds took{};
        // The longest of a few uninterrupted runs, since a busy machine slows some of them.
        for (int run = 0; run < kUninterruptedRuns; ++run) {
            TempDir dir;
            const std::string path = dir.write("f.c", source);
            const auto start = std::chrono::steady_clock::now();
            std::optional<Formatter> formatter;
            QCOMPARE(runCodeExe(withFile(options, path), {runtime.path()}, formatter), 0);
            took = std::max(took, std::chrono::duration_cast<std::chrono::microseconds>(
                                      std::chrono::steady_clock::now() - start));
            const FileContent made = readFile(path);
            QVERIFY(made);
            formatted = *made;
            QVERIFY(formatted != source);
            QVERIFY(readFile(path + ".orig") == (backup ? source : kMissing));
        }
        qInfo("seed %u; %zu bytes formatted in %lld ms", kKillSeed, source.size(),
              static_cast<long long>(took.count() / 1000));
        std::mt19937 random(kKillSeed + (backup ? 1 : 0));
        std::uniform_real_distribution<double> within(0.0, 1.0);
        KillTally tally;
        for (int trial = 0; trial < trials; ++trial) {
            // Each trial draws its moment from its own slice of [0, 1.1 T].
            const auto delay = std::chrono::microseconds(std::llround(
                (trial + within(random)) / trials * 1.1 * static_cast<double>(took.count())));
            TempDir dir;
            const std::string path = dir.write("f.c", source);
            Formatter run(withFile(options, path), {runtime.path()});
            std::this_thread::sleep_for(delay);
            const std::string problems =
                killAndInspect(run, dir, source, formatted, kMissing, tally);
            QVERIFY2(problems.empty(),
                     ("after " + std::to_string(delay.count()) + " us: " + problems).c_str());
        }
        reportKills(backup ? "killed keeping a backup" : "killed", tally);
        QVERIFY(tally.killed > 0);
    }

    // Killed just before each system call that could change a file, from the moment it opens
    // its file to its end: every state it can leave behind, the ones while it writes too.
    void killedBeforeEachChange_data() {
        QTest::addColumn<bool>("backup");
        QTest::addColumn<QByteArray>("earlierBackup");
        QTest::newRow("no backup") << false << QByteArray();
        QTest::newRow("new backup") << true << QByteArray();
        QTest::newRow("earlier backup replaced") << true << QByteArray("the earlier backup\n");
    }

    void killedBeforeEachChange() {
        QFETCH(bool, backup);
        QFETCH(QByteArray, earlierBackup);
        const std::string source = messySource(2 << 10);
        const FileContent earlier = earlierBackup.isNull() ? kMissing : earlierBackup.toStdString();
        const std::vector<std::string>& options = backup ? kBatchWithBackup : kBatch;
        TempDir runtime;
        Launch traced{runtime.path()};
        traced.traced = true;
        // A fresh folder holding the source, and the earlier backup where there is one.
        auto freshFolder = [&](TempDir& dir) {
            dir.write("f.c", source);
            if (!earlierBackup.isNull()) {
                dir.write("f.c.orig", *earlier);
            }
            return dir.file("f.c");
        };
        std::string formatted;
        int changes = 0;
        {
            TempDir dir;
            const std::string path = freshFolder(dir);
            Formatter run(withFile(options, path), traced);
            changes = runToChange(run, path, INT_MAX);
            QCOMPARE(run.exitCode(), 0);
            const FileContent made = readFile(path);
            QVERIFY(made);
            formatted = *made;
            QVERIFY(formatted != source);
        }
        QVERIFY(changes > 0);
        KillTally tally;
        for (int stop = 1; stop <= changes; ++stop) {
            TempDir dir;
            const std::string path = freshFolder(dir);
            Formatter run(withFile(options, path), traced);
            runToChange(run, path, stop);
            const std::string problems =
                killAndInspect(run, dir, source, formatted, earlier, tally);
            QVERIFY2(problems.empty(),
                     ("killed before change " + std::to_string(stop) + ": " + problems).c_str());
        }
        reportKills("killed before each change", tally);
        QCOMPARE(tally.killed, changes);
        QVERIFY(tally.original > 0);
        QVERIFY(tally.formatted > 0);
        QVERIFY(tally.temporaries > 0);
        if (backup) {
            QVERIFY(tally.backupBeforeReplace > 0);
        }
    }

    // The file removed by its user just before each system call that could change a file,
    // from the moment the formatter opens it to its end: it never comes back, nothing is left
    // beside it, and a formatter that had not yet replaced it says it was removed.
    void removedBeforeEachChangeStaysRemoved() {
        const std::string source = messySource(2 << 10);
        TempDir runtime;
        Launch traced{runtime.path()};
        traced.traced = true;
        int changes = 0;
        {
            TempDir dir;
            const std::string path = dir.write("f.c", source);
            Formatter run(withFile(kBatch, path), traced);
            changes = runToChange(run, path, INT_MAX);
            QCOMPARE(run.exitCode(), 0);
        }
        QVERIFY(changes > 0);
        int toldRemoved = 0;
        for (int stop = 1; stop <= changes; ++stop) {
            TempDir dir;
            const std::string path = dir.write("f.c", source);
            Formatter run(withFile(kBatch, path), traced);
            runToChange(run, path, stop);
            QVERIFY(::unlink(path.c_str()) == 0);
            runToChange(run, path, INT_MAX);
            const int code = run.exitCode();
            const std::string at = "removed before change " + std::to_string(stop) + ": ";
            QVERIFY2(code == 0 || code == 1, (at + run.errors()).c_str());
            QVERIFY2(listNames(dir.path()).empty(), (at + "something is there again").c_str());
            if (code == 1) {
                QVERIFY2(run.errors().find("removed while it was being formatted") != std::string::npos,
                         (at + run.errors()).c_str());
                ++toldRemoved;
            }
        }
        QVERIFY(toldRemoved > 0);
    }

    // Writes past RLIMIT_FSIZE fail with EFBIG; with SIGXFSZ at its default, as a shell's
    // `ulimit -f` leaves it, the formatter must still live to clean up and report.
    void writesThatFail_data() {
        QTest::addColumn<bool>("backup");
        QTest::addColumn<int>("limitKiB");
        QTest::addColumn<bool>("backupLeft");
        // The source is 16 KiB and grows to about 21 KiB when formatted.
        QTest::newRow("nothing may be written") << false << 0 << false;
        QTest::newRow("half the formatted text fits") << false << 10 << false;
        QTest::newRow("backup cannot be written") << true << 0 << false;
        QTest::newRow("backup written, formatted text too large") << true << 17 << true;
    }

    void writesThatFail() {
        QFETCH(bool, backup);
        QFETCH(int, limitKiB);
        QFETCH(bool, backupLeft);
        const std::string source = messySource(16 << 10);
        QVERIFY(source.size() < (17 << 10));
        TempDir runtime;
        TempDir dir;
        const std::string path = dir.write("f.c", source);
        Launch launch{runtime.path()};
        launch.fileSizeLimit = static_cast<rlim_t>(limitKiB) << 10;
        std::optional<Formatter> run;
        QCOMPARE(runCodeExe(withFile(backup ? kBatchWithBackup : kBatch, path), launch, run), 1);
        QVERIFY2(run->errors().find(path) != std::string::npos, run->errors().c_str());
        QVERIFY(readFile(path) == source);
        QVERIFY(readFile(path + ".orig") == (backupLeft ? source : kMissing));
        const std::vector<std::string> names = backupLeft
                                                   ? std::vector<std::string>{"f.c", "f.c.orig"}
                                                   : std::vector<std::string>{"f.c"};
        QCOMPARE(listNames(dir.path()), names);
    }

    // A file the user may write in a folder the user may not: no temporary can be made, so
    // nothing is replaced.
    void folderNotWritable_data() {
        QTest::addColumn<bool>("backup");
        QTest::newRow("batch options") << false;
        QTest::newRow("keeping a backup") << true;
    }

    void folderNotWritable() {
        QFETCH(bool, backup);
        const std::string source = messySource(4 << 10);
        TempDir runtime;
        TempDir dir;
        const std::string path = dir.write("f.c", source);
        if (::geteuid() == 0) {
            // runInChildAsUser runs the formatter as nobody; the fixture becomes theirs.
            for (const std::string& owned : {runtime.path(), dir.path(), path}) {
                QVERIFY(::chown(owned.c_str(), 65534, 65534) == 0);
            }
        }
        // The build folder may lie below one that only its owner may enter: the formatter
        // runs from a copy that nobody can reach.
        TempDir programs;
        QVERIFY(copyFormatterForAnyUser(programs.path()));
        QVERIFY(::chmod(dir.path().c_str(), 0555) == 0);
        const std::vector<std::string> args = withFile(backup ? kBatchWithBackup : kBatch, path);
        // The exit status, or 10 when the message does not name the file.
        const int status = runInChildAsUser([&] {
            ::setenv("TARVELIN_BIN_DIR", programs.path().c_str(), 1);
            std::optional<Formatter> run;
            const int code = runCodeExe(args, {runtime.path()}, run);
            return run->errors().find(path) == std::string::npos ? 10 : code;
        });
        QCOMPARE(status, 1);
        QVERIFY(readFile(path) == source);
        QCOMPARE(listNames(dir.path()), std::vector<std::string>{"f.c"});
    }

    // A source whose formatted text would be out of all proportion to it (or larger than the
    // largest source a run takes) is left byte for byte, so a second run never meets a file the
    // first one made and it refuses.
    void resultOutOfProportionRefused() {
        const std::string original =
            "void f(void) " + std::string(20000, '{') + std::string(20000, '}') + "\n";
        TempDir runtime;
        TempDir dir;
        const std::string path = dir.write("f.c", original);
        Formatter run(withFile(kBatch, path), {runtime.path()});
        QCOMPARE(run.exitCode(kHostileLimit), 1);
        QVERIFY2(run.errors().find("formatted, it would be larger than 2 MiB") != std::string::npos,
                 run.errors().c_str());
        QVERIFY(readFile(path) == original);
        QCOMPARE(listNames(dir.path()), std::vector<std::string>{"f.c"});
    }

    // Sources that are not what a C formatter expects: either they are formatted without a
    // token changing, or they are refused and left byte for byte; never a hang or a crash.
    void hostileSource_data() {
        QTest::addColumn<QByteArray>("source");
        auto row = [](const char* name, const std::string& source) {
            QTest::newRow(name) << QByteArray::fromStdString(source);
        };
        row("GBK in strings and comments", gbkSource());
        row("GBK with a backslash as second byte", gbkBackslashSource());
        row("GBK in identifiers",
            "int \xC4\xA3\xBF\xE9=1; int f(void){return \xC4\xA3\xBF\xE9;}\n");
        row("CR LF and LF mixed", mixedLineEndings());
        row("more braces opened than closed", kMoreOpening);
        row("more braces closed than opened", kMoreClosing);
        row("macros", kMacros);
        row("block comment never closed", "int a;\n/* never closed\nint b;\n");
        row("string never closed", "const char *s = \"never closed;\nint b;\n");
        row("ends in a backslash", "int a;\n#define M 1 \\");
        row("empty", "");
        row("blank lines only", "\n\n\r\n  \t\n");
        row("parentheses 100000 deep",
            "int a = " + std::string(100000, '(') + "1" + std::string(100000, ')') + ";\n");
        row("if statements 100000 deep",
            "void f(void) {" + repeated("if (a) ", 100000) + "x++; }\n");
        row("5 MiB", fiveMiBSource());
        row("string literal on one line of 10 MiB",
            "const char *s=\"" + std::string(10 << 20, 'y') + "\";\n");
        row("comment on one line of 10 MiB", "// " + words("word", 2 << 20) + "\nint a;\n");
        row("block comment on one line of 10 MiB",
            "int a; /* " + words("word", 2 << 20) + "*/ int b;\n");
    }

    void hostileSource() {
        QFETCH(QByteArray, source);
        const std::string original = source.toStdString();
        TempDir runtime;
        TempDir dir;
        const std::string path = dir.write("f.c", original);
        const auto start = std::chrono::steady_clock::now();
        Formatter run(withFile(kBatch, path), {runtime.path()});
        const int code = run.exitCode(kHostileLimit);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        qInfo("%zu bytes: exit %d in %lld ms", original.size(), code,
              static_cast<long long>(took.count()));
        QVERIFY2(code == 0 || code == 1, ("hung or crashed: " + run.errors()).c_str());
        QCOMPARE(listNames(dir.path()), std::vector<std::string>{"f.c"});
        const std::string after = readFile(path).value_or(std::string());
        if (code == 1) {
            QVERIFY(!run.errors().empty());
            QVERIFY(after == original);
            return;
        }
        const Lexed before = lex(original);
        const Lexed formatted = lex(after);
        const std::string tokens =
            firstDifference(withoutBraces(before.tokens), withoutBraces(formatted.tokens));
        QVERIFY2(tokens.empty(), tokens.c_str());
        // -j adds braces in pairs and never takes any away.
        const long opened = countOf(formatted.tokens, "{") - countOf(before.tokens, "{");
        const long closed = countOf(formatted.tokens, "}") - countOf(before.tokens, "}");
        QVERIFY(opened >= 0);
        QCOMPARE(closed, opened);
        const std::string comments = firstDifference(before.commentWords, formatted.commentWords);
        QVERIFY2(comments.empty(), comments.c_str());
        QVERIFY(highBytes(after) == highBytes(original));
    }
};

QTEST_GUILESS_MAIN(TestCodeExeFaults)
#include "test_code_exe_faults.moc"
