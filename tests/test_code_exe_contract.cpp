// code.exe's contract, seen from outside and started with an argument vector like the batch
// starts it: what each option does to the bytes, what it refuses to touch and with which exit
// status, and what it says.
#include "core/folder.h"
#include "core/programs.h"
#include "core/run_journal.h"
#include "tests/support/code_exe.h"
#include "tests/support/files.h"
#include "tests/support/sample_sources.h"
#include "tests/support/temp_dir.h"
#include "tests/support/verify_format.h"

#include <QtTest>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

using namespace tarvelin::testing;
using namespace std::chrono_literals;

namespace {

// The argument that stands for the file being formatted in a table's argument list.
const QString kFile = QString::fromStdString(std::string(kFileArgument));

// The table's arguments with kFile replaced by `path`.
std::vector<std::string> argumentsFor(const QStringList& table, const std::string& path) {
    std::vector<std::string> args;
    for (const QString& arg : table) {
        args.push_back(arg == kFile ? path : arg.toStdString());
    }
    return args;
}

// The table's arguments as verifyFormat takes them, kFile standing for the file.
std::vector<std::string> optionsOf(const QStringList& table) {
    return argumentsFor(table, std::string(kFileArgument));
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

// The text of the current row's column "input", formatted with `options` in a file named
// `name`, comes out as its column "expected" says (see verifyFormat).
void verifyRow(const QStringList& options, const std::string& name = "f.c") {
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    verifyFormat(bytesOf(expected), bytesOf(input), optionsOf(options),
                 FormatExpectation::inFile(name));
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

// How the thing handed to code.exe is made.
enum class Setup { Regular, Fifo, Symlink, Folder, Missing, BackupIsFolder };

} // namespace

Q_DECLARE_METATYPE(Setup)

class TestCodeExeContract : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(formatterBuilt(), "TARVELIN_BIN_DIR must name the folder holding code.exe");
    }

    // Each option alone, and the batch's six in any order: the bytes they make of kMessy, and a
    // second run changes nothing.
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
        QTest::newRow("-j braces added")
            << QStringList{"-n", "-j", kFile}
            << QByteArray(kHouse)
                   .replace("i++)\n\t\ttotal += v[i];\n", "i++) {\n\t\ttotal += v[i];\n\t}\n")
                   .replace("10)\n\t\treturn total;\n\telse\n\t\ttotal = 0;\n",
                            "10) {\n\t\treturn total;\n\t} else {\n\t\ttotal = 0;\n\t}\n")
                   .replace("(n--)\n\t\ttotal++;\n", "(n--) {\n\t\ttotal++;\n\t}\n")
                   .replace("\tdo\n\t\ttotal--;\n\twhile", "\tdo {\n\t\ttotal--;\n\t} while");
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
        verifyFormat(bytesOf(expected), kMessy, optionsOf(args));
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

    void onlyLayoutChanges() { verifyRow(kBatch, "f.h"); }

    // A comment line of only blanks comes out of the layout empty. With -x it goes, as the
    // next run's blank-line pass would drop it; an empty line that ends a continued line, and
    // without -x every emptied line, stays.
    void blankCommentLinesWithNoEmptyLines_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray blanks("/*\n * a\n\t\n * b\n */\nint x;   /* c\n  \n */\n");
        QTest::newRow("the batch's six")
            << kBatch << blanks << QByteArray("/*\n * a\n * b\n */\nint x; /* c\n        */\n");
        QTest::newRow("-x alone") << QStringList{"-n", "-x", kFile} << blanks
                                  << QByteArray("/*\n * a\n * b\n */\nint x; /* c\n        */\n");
        // The library moves the comment's lines with its start; a line of blanks keeps the
        // closing line from being aligned under it.
        QTest::newRow("without -x") << QStringList{"-n", kFile} << blanks
                                    << QByteArray("/*\n * a\n\n * b\n */\nint x; /* c\n\n*/\n");
        QTest::newRow("CR LF") << kBatch << QByteArray("/*\r\n * a\r\n \t\r\n */\r\nint x;\r\n")
                               << QByteArray("/*\r\n * a\r\n */\r\nint x;\r\n");
        QTest::newRow("after a backslash") << kBatch << QByteArray("/* a \\\n\t\n */\nint x;\n")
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
        verifyRow(args);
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

    // A wrong command line is told in one line that spells the option as the user wrote it,
    // with exit status 2; the file is not touched.
    void wrongCommandLineIsTold_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("told");
        QTest::newRow("unknown long option")
            << QStringList{"--quiet", kFile} << "unknown option '--quiet'";
        QTest::newRow("a value for an option that takes none")
            << QStringList{"--check=yes", kFile} << "unknown option '--check'";
        QTest::newRow("--help given a value")
            << QStringList{"--help=1", kFile} << "unknown option '--help'";
        QTest::newRow("unknown letter in a group")
            << QStringList{"-nq", kFile} << "unknown option '-q'";
        QTest::newRow("-A last, without its value")
            << QStringList{kFile, "-A"} << "option '-A' needs a value";
        QTest::newRow("another brace style")
            << QStringList{"-A2", kFile} << "unsupported brace style '-A2'";
        QTest::newRow("no file") << QStringList{"-n"} << "no file given";
    }

    void wrongCommandLineIsTold() {
        QFETCH(QStringList, args);
        QFETCH(QString, told);
        TempDir runtime;
        TempDir dir;
        const std::string path = dir.write("f.c", kMessy);
        std::optional<Formatter> run;
        QCOMPARE(runCodeExe(argumentsFor(args, path), {runtime.path()}, run), 2);
        QCOMPARE(QString::fromStdString(run->errors()),
                 "code.exe: " + told + " (usage: code.exe [OPTION]... FILE; see --help)\n");
        QCOMPARE(run->output(), std::string());
        QCOMPARE(readFile(path), FileContent(kMessy));
    }

    // Bytes that are not UTF-8 (GBK, Latin-1) in comments, strings and characters come out as
    // they went in.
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

    void keepsBytesThatAreNotUtf8() { verifyRow(kBatch, "gbk.c"); }

    // The file keeps the line end most of its lines have.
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

    void keepsDominantLineEnding() { verifyRow({"-c", "-n"}); }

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
        QTest::newRow("syntax error") << batchCheck << QByteArray("int a  = 1);\n") << 0644 << 1;
        QTest::newRow("no file") << QStringList{"--check", "-n"} << QByteArray(kMessy) << 0644 << 2;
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
        QCOMPARE(
            runCodeExe(argumentsFor(QStringList{"--check"} + kBatch, path), {runtime.path()}, run),
            3);
        QCOMPARE(runCodeExe(argumentsFor(kBatch, path), {runtime.path()}, run), 0);
        QCOMPARE(
            runCodeExe(argumentsFor(QStringList{"--check"} + kBatch, path), {runtime.path()}, run),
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
        launch.environment.push_back(
            std::string(tarvelin::kWorkingFolderVariable) + "=" +
            tarvelin::folderIdentity(statusOf(sameFolder ? dir.path() : other.path())));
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
        const std::string path = dir.write("f.c", "#include \"h1.h\"\nint f(int a){return a+1;}\n");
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

QTEST_GUILESS_MAIN(TestCodeExeContract)
#include "test_code_exe_contract.moc"
