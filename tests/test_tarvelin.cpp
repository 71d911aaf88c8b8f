// The program `tarvelin` from outside: help and version, wrong command lines, the window
// program it becomes, that it never loads a window library, and --tidy and --check over real
// folders with the real code.exe, as a terminal, a script or a CI log sees them.
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"

#include <QtTest>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tarvelin::testing;

namespace {

// Where the build put the programs (TARVELIN_BIN_DIR).
std::string bin() {
    const char* folder = std::getenv("TARVELIN_BIN_DIR");
    return folder ? folder : "";
}

std::string programPath() {
    return bin() + "/tarvelin";
}

// No display of any kind, and the locale given.
std::vector<std::string> noDisplay(const std::string& lang = "C.UTF-8") {
    return {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LC_ALL", "LC_MESSAGES",
            "LANG=" + lang};
}

// An X display named, as a desktop session has one; nothing here connects to it.
std::vector<std::string> withDisplay() {
    std::vector<std::string> env = noDisplay();
    env.push_back("DISPLAY=:97");
    return env;
}

ProgramResult run(const std::vector<std::string>& args, const std::vector<std::string>& env = noDisplay()) {
    std::vector<std::string> argv{programPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramSetup setup;
    setup.environment = env;
    return runProgram(argv, setup);
}

std::vector<std::string> stringsOf(const QStringList& list) {
    std::vector<std::string> strings;
    for (const QString& item : list) {
        strings.push_back(item.toStdString());
    }
    return strings;
}

// A copy of the program in a folder of its own, with a stand-in window program beside it
// that keeps its arguments in `window.args` and exits with 7.
struct ProgramCopy {
    explicit ProgramCopy(bool withWindow = true) {
        std::filesystem::copy_file(programPath(), dir.file("tarvelin"));
        ::chmod(dir.file("tarvelin").c_str(), 0755);
        if (withWindow) {
            dir.write("tarvelin-window",
                      "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.args\"\nexit 7\n", 0755);
        }
    }
    std::string program() const { return dir.file("tarvelin"); }
    FileContent windowArgs() const { return readFile(dir.file("tarvelin-window.args")); }
    TempDir dir;
};

// A folder of the cases that matter to the two passes, with what each becomes: line ends of
// every kind, continued lines, files that are no C text, a file the formatter refuses, a link,
// and files already tidy.
struct ByteCases {
    ByteCases() {
        for (const Case& c : cases()) {
            dir.write(c.name, c.before);
        }
        ::symlink("crlf.c", dir.file("link.c").c_str());
        dir.write("notes.txt", "not\n\nC\n");
    }

    struct Case {
        const char* name;
        std::string before;
        // What --tidy leaves; empty for a file it leaves as it was.
        std::string after;
        // Whether --check lists it.
        bool changes;
    };

    static std::vector<Case> cases() {
        return {
            {"crlf.c", "int a;\r\n\r\nint b;\r\n", "int a;\r\nint b;\r\n", true},
            {"lf.c", "int a;\n\n\nint b;\n", "int a;\nint b;\n", true},
            {"lone_cr.c", "int a;\r\rint b;\r", "int a;\r\nint b;\r\n", true},
            {"layout.c", "int  main( ) { return 0; }\n", "int main()\n{\n    return 0;\n}\n", true},
            {"continued.h", "#define TWO \\\n\n", "#define TWO\n", true},
            {"tidy.h", "int tidy;\n", "int tidy;\n", false},
            // The blank-line pass keeps a comment line of blanks, which formatting empties.
            {"blanks.c", "/*\n * a\n\t\n */\nint b;\n", "/*\n * a\n */\nint b;\n", true},
            {"nul.c", std::string("int\0a;\n\n", 9), "", false},
            {"wide.c", std::string("\xff\xfei\0\n\0\n\0", 8), "", false},
            {"syntax.c", "int f(;\n", "", false},
        };
    }

    // The files left alone, each with the words its failure line ends with.
    static std::vector<std::pair<std::string, std::string>> failures() {
        return {{"nul.c", "holds a NUL byte, so it is not C text; left as it is"},
                {"syntax.c", "syntax error near line 1"},
                {"wide.c", "UTF-16 or UTF-32 text; left as it is"}};
    }

    std::string folder() const { return dir.path() + "/"; }
    TempDir dir;
};

// A private runtime folder for the formatting slots of one test's formatters.
struct Runtime {
    Runtime() { ::chmod(dir.path().c_str(), 0700); }
    std::string variable() const { return "XDG_RUNTIME_DIR=" + dir.path(); }
    TempDir dir;
};

// The environment of a run without a display, its slots in `runtime`.
std::vector<std::string> runEnvironment(const Runtime& runtime, const std::string& lang = "C.UTF-8") {
    std::vector<std::string> env = noDisplay(lang);
    env.push_back(runtime.variable());
    return env;
}

// Whether some line of `lines` starts with `start` and ends with `end`.
bool hasLine(const std::vector<std::string>& lines, const std::string& start, const std::string& end = {}) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.starts_with(start) && line.find(end, start.size()) != std::string::npos;
    });
}

// A process that holds formatting slot `index` of `runtime` and is stopped, as a formatter
// suspended with Ctrl-Z is; -1 when it could not be made so.
pid_t stoppedSlotHolder(const Runtime& runtime, int index) {
    const std::string folder = runtime.dir.path() + "/tarvelin-slots";
    const std::string slot = folder + "/slot-" + std::to_string(index);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::mkdir(folder.c_str(), 0700);
        const int fd = ::open(slot.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
            ::_exit(1);
        }
        ::raise(SIGSTOP);
        ::_exit(0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) {
        return -1;
    }
    return pid;
}

// How many processors this test may run on, as its formatters count them.
int usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// How many lines of `lines` hold `part`.
long linesHolding(const std::vector<std::string>& lines, const std::string& part) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    });
}

// Each file of `folder` as a user sees it: its bytes and permission bits (not its inode,
// which a replace changes), and whether its modification time is `since` or later.
std::map<std::string, std::string> filesAsSeen(const std::string& folder, time_t since) {
    std::map<std::string, std::string> seen;
    for (const std::string& name : listNames(folder)) {
        const struct stat info = statusOf(folder + "/" + name);
        seen[name] = readFile(folder + "/" + name).value_or("?") + "|" +
                     std::to_string(info.st_mode) + "|" +
                     (info.st_mtim.tv_sec >= since ? "since" : "before");
    }
    return seen;
}

// The first file in which `a` and `b` differ, with what each holds of it; empty when equal.
std::string firstDifference(const std::map<std::string, std::string>& a,
                            const std::map<std::string, std::string>& b) {
    for (const auto& [name, seen] : a) {
        const auto other = b.find(name);
        if (other == b.end() || other->second != seen) {
            return name + ": " + seen + " / " + (other == b.end() ? "missing" : other->second);
        }
    }
    for (const auto& [name, seen] : b) {
        if (a.count(name) == 0) {
            return name + ": missing / " + seen;
        }
    }
    return {};
}

// Each file below `root` by its path there: its bytes and permission bits.
std::map<std::string, std::string> contentsBelow(const std::string& root) {
    std::map<std::string, std::string> seen;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            const std::string path = entry.path().string();
            seen[path.substr(root.size())] = readFile(path).value_or("?") + "|" +
                                             std::to_string(statusOf(path).st_mode);
        }
    }
    return seen;
}

// A tree of sources to tidy with -r: "tree" in a folder of its own, with files in it and in
// three folders below it, every one with empty lines to remove.
struct SourceTree {
    SourceTree() : root(outer.path() + "/tree") {
        for (const std::string folder : {"", "/a", "/b", "/a/deep"}) {
            ::mkdir((root + folder).c_str(), 0755);
            for (int i = 0; i < 3; ++i) {
                TempDir::writeTo(root + folder + "/f" + std::to_string(i) + ".c",
                                 "int  x" + std::to_string(i) + ";\n\n\nint y;\n");
            }
        }
    }
    TempDir outer;
    std::string root;
};

// A source tree, and the environment of the runs over it: their own journals and slots.
struct TreeRuns {
    TreeRuns() : env(runEnvironment(runtime)), before(contentsBelow(tree.root)) {
        env.push_back("XDG_STATE_HOME=" + state.path());
    }
    // `tarvelin ARGS...` in the environment of the tree's runs.
    ProgramResult operator()(const std::vector<std::string>& args) const { return run(args, env); }
    // The run over the whole tree with -r: the tree's files after it, nothing when it failed.
    std::optional<std::map<std::string, std::string>> tidyAll() const {
        if (run({"--tidy", "-q", "-r", tree.root}, env).exitCode != 0) {
            return std::nullopt;
        }
        return contentsBelow(tree.root);
    }

    TempDir state;
    SourceTree tree;
    Runtime runtime;
    std::vector<std::string> env;
    // The tree's files as made.
    std::map<std::string, std::string> before;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

} // namespace

class TestTarvelin : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(::access(programPath().c_str(), X_OK) == 0,
                 "TARVELIN_BIN_DIR must name the folder holding tarvelin");
    }

    void helpAndVersion_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("starts");
        QTest::newRow("--help") << QStringList{"--help"} << "C.UTF-8" << "Usage: tarvelin [FILE]";
        QTest::newRow("--help in Chinese")
            << QStringList{"--help"} << "zh_CN.UTF-8" << "用法:tarvelin [文件]";
        QTest::newRow("--help with paths") << QStringList{"a.c", "--help", "b.c"} << "en_US.UTF-8"
                                           << "Usage: tarvelin [FILE]";
        QTest::newRow("--version") << QStringList{"--version"} << "C" << "tarvelin (Tarvelin) ";
        QTest::newRow("--version in Chinese")
            << QStringList{"--version"} << "zh_TW.UTF-8" << "tarvelin (Tarvelin) ";
    }

    void helpAndVersion() {
        QFETCH(QStringList, args);
        QFETCH(QString, lang);
        QFETCH(QString, starts);
        const ProgramResult result = run(stringsOf(args), noDisplay(lang.toStdString()));
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.out.starts_with(starts.toStdString()), result.out.c_str());
        QVERIFY(result.out.ends_with('\n'));
        QCOMPARE(result.err, std::string());
    }

    void wrongCommandLine_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("line");
        QTest::newRow("unknown option")
            << QStringList{"--bogus", "a.c"} << "C"
            << "tarvelin: unknown option '--bogus' (usage: tarvelin [--tidy | --check] [-r] [-q] "
               "PATH...; see --help)";
        QTest::newRow("unknown option in Chinese")
            << QStringList{"-x"} << "zh_CN.UTF-8"
            << "tarvelin: 未知选项 '-x'(用法:tarvelin [--tidy | --check] [-r] [-q] 路径...;详见 --help)";
        QTest::newRow("two files")
            << QStringList{"a.c", "b.c"} << "C"
            << "tarvelin: the window opens one file, got 2; --tidy and --check take more (usage: "
               "tarvelin [--tidy | --check] [-r] [-q] PATH...; see --help)";
        QTest::newRow("--undo with --tidy")
            << QStringList{"--undo", "--tidy", "a"} << "C"
            << "tarvelin: --undo goes alone, or with --check and --removed-too (usage: tarvelin "
               "[--tidy | --check] [-r] [-q] PATH...; see --help)";
        QTest::newRow("--undo with -r")
            << QStringList{"-r", "--undo", "a"} << "C"
            << "tarvelin: --undo goes alone, or with --check and --removed-too (usage: tarvelin "
               "[--tidy | --check] [-r] [-q] PATH...; see --help)";
    }

    void wrongCommandLine() {
        QFETCH(QStringList, args);
        QFETCH(QString, lang);
        QFETCH(QString, line);
        const ProgramResult result = run(stringsOf(args), noDisplay(lang.toStdString()));
        QCOMPARE(result.exitCode, 2);
        QCOMPARE(QString::fromStdString(result.err), line + "\n");
        QCOMPARE(result.out, std::string());
    }

    // Without --tidy or --check the program becomes the window program beside it, given the
    // file named and nothing else.
    void becomesTheWindowProgram_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("windowArgs");
        QTest::newRow("no file") << QStringList{} << "0\n";
        QTest::newRow("a file") << QStringList{"/src/main.c"} << "1\n/src/main.c\n";
        QTest::newRow("a file like an option")
            << QStringList{"--", "-platform"} << "1\n-platform\n";
    }

    void becomesTheWindowProgram() {
        QFETCH(QStringList, args);
        QFETCH(QString, windowArgs);
        ProgramCopy copy;
        std::vector<std::string> argv{copy.program()};
        for (const std::string& arg : stringsOf(args)) {
            argv.push_back(arg);
        }
        ProgramSetup setup;
        setup.environment = withDisplay();
        const ProgramResult result = runProgram(argv, setup);
        QCOMPARE(result.exitCode, 7);
        const FileContent started = copy.windowArgs();
        QVERIFY(started);
        QCOMPARE(QString::fromStdString(*started), windowArgs);
    }

    void missingWindowProgramIsTold() {
        ProgramCopy copy(false);
        ProgramSetup setup;
        setup.environment = withDisplay();
        const ProgramResult result = runProgram({copy.program(), "main.c"}, setup);
        QCOMPARE(result.exitCode, 1);
        const std::vector<std::string> lines = linesOf(result.err);
        QCOMPARE(lines.size(), std::size_t(1));
        QVERIFY2(lines[0].starts_with("tarvelin: cannot start the window " + copy.dir.path() +
                                      "/tarvelin-window: "),
                 lines[0].c_str());
    }

    // --check over the byte cases touches nothing and lists what --tidy then changes; --tidy
    // tells each file it left alone and a summary; after it, --check finds nothing to change.
    void tidyAndCheckTheByteCases() {
        ByteCases folder;
        Runtime runtime;
        const TreeSnapshot before = snapshotTree(folder.dir.path());

        const ProgramResult check = run({"--check", folder.folder()}, runEnvironment(runtime));
        QCOMPARE(check.exitCode, 1);
        QCOMPARE(snapshotTree(folder.dir.path()), before);
        std::string listed;
        for (const auto& c : ByteCases::cases()) {
            if (c.changes) {
                listed += folder.folder() + c.name + "\n";
            }
        }
        // In listing order: names without regard to letter case.
        std::vector<std::string> expectedList = linesOf(listed);
        std::sort(expectedList.begin(), expectedList.end());
        QCOMPARE(joined(linesOf(check.out)), joined(expectedList));
        const std::vector<std::string> checkLines = linesOf(check.err);
        for (const auto& [name, words] : ByteCases::failures()) {
            QVERIFY2(hasLine(checkLines, folder.folder() + name + ": ", words), check.err.c_str());
        }
        // The link is a note, not a failure.
        QVERIFY2(hasLine(checkLines, folder.folder() + "link.c: a symbolic link, not followed"),
                 check.err.c_str());
        QVERIFY2(hasLine(checkLines, "files: 10, would change: 6, unchanged: 1, "
                                     "could not be checked: 3, skipped by rule: 1"),
                 check.err.c_str());

        const ProgramResult tidy = run({"--tidy", folder.folder()}, runEnvironment(runtime));
        QCOMPARE(tidy.exitCode, 1);
        QCOMPARE(tidy.out, std::string());
        for (const auto& c : ByteCases::cases()) {
            const std::string expected = c.after.empty() ? c.before : c.after;
            QCOMPARE(readFile(folder.dir.file(c.name)), FileContent(expected));
        }
        QCOMPARE(readFile(folder.dir.file("notes.txt")), FileContent("not\n\nC\n"));
        const std::vector<std::string> tidyLines = linesOf(tidy.err);
        for (const auto& [name, words] : ByteCases::failures()) {
            QVERIFY2(hasLine(tidyLines, folder.folder() + name + ": ", words), tidy.err.c_str());
        }
        QVERIFY2(hasLine(tidyLines, folder.folder() + ": removing empty lines, files: 10"),
                 tidy.err.c_str());
        QVERIFY2(hasLine(tidyLines, folder.folder() + ": formatting, files: 10"), tidy.err.c_str());
        // Every file in one count: formatted, only its empty lines removed, unchanged, failed.
        QVERIFY2(hasLine(tidyLines, "files: 10, formatted: 3, only empty lines removed: 3, "
                                    "unchanged: 1, failed: 3, skipped by rule: 1"),
                 tidy.err.c_str());
        // A pipe gets plain lines: nothing redrawn, no terminal codes.
        QVERIFY(tidy.err.find('\r') == std::string::npos);
        QVERIFY(tidy.err.find('\x1b') == std::string::npos);

        const TreeSnapshot tidied = snapshotTree(folder.dir.path());
        const ProgramResult again = run({"--check", folder.folder()}, runEnvironment(runtime));
        QCOMPARE(again.out, std::string());
        QCOMPARE(again.exitCode, 1); // the three it cannot handle
        QCOMPARE(snapshotTree(folder.dir.path()), tidied);
    }

    void cleanFolderExitsZero_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("--tidy") << "--tidy";
        QTest::newRow("--check") << "--check";
    }

    void cleanFolderExitsZero() {
        QFETCH(QString, mode);
        TempDir dir;
        dir.write("a.c", "int a;\n");
        dir.write("b.h", "int b;\r\n");
        Runtime runtime;
        const TreeSnapshot before = snapshotTree(dir.path());
        const ProgramResult result = run({mode.toStdString(), dir.path()}, runEnvironment(runtime));
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, std::string());
        QCOMPARE(snapshotTree(dir.path()), before);
        const std::vector<std::string> lines = linesOf(result.err);
        QVERIFY2(!lines.empty(), result.err.c_str());
        const std::string summary = mode == "--tidy"
            ? "files: 2, formatted: 0, only empty lines removed: 0, unchanged: 2, failed: 0"
            : "files: 2, would change: 0, unchanged: 2, could not be checked: 0";
        QCOMPARE(lines.back(), summary);
    }

    // The summary and the reasons in Chinese for a Chinese locale.
    void chineseLocale() {
        TempDir dir;
        dir.write("a.c", "int a;\n\n");
        dir.write("n.c", std::string("\0", 1));
        Runtime runtime;
        const ProgramResult result =
            run({"--tidy", dir.path()}, runEnvironment(runtime, "zh_CN.UTF-8"));
        QCOMPARE(result.exitCode, 1);
        const std::vector<std::string> lines = linesOf(result.err);
        QVERIFY2(hasLine(lines, dir.file("n.c") + ": 含有 NUL 字节"), result.err.c_str());
        QVERIFY2(hasLine(lines, "共 2 个文件:0 个已格式化,1 个只删除了空行,0 个无需改动,1 个未能整理"),
                 result.err.c_str());
    }

    // -r tidies the folders below, but never through a link and never in a hidden folder.
    void recursiveSkipsLinksAndHiddenFolders() {
        TempDir tree;
        TempDir outside;
        for (const char* folder : {"src", "src/lib", "src/lib/deep", "src/.git"}) {
            ::mkdir(tree.file(folder).c_str(), 0755);
        }
        const std::string messy = "int x;\n\nint y;\n";
        for (const char* file : {"src/a.c", "src/lib/b.c", "src/lib/deep/c.h", "src/.git/d.c"}) {
            tree.write(file, messy);
        }
        outside.write("e.c", messy);
        ::symlink(outside.path().c_str(), tree.file("src/linked").c_str());
        Runtime runtime;
        const ProgramResult result = run({"--tidy", "-r", tree.file("src")}, runEnvironment(runtime));
        QCOMPARE(result.exitCode, 0);
        for (const char* file : {"src/a.c", "src/lib/b.c", "src/lib/deep/c.h"}) {
            QCOMPARE(readFile(tree.file(file)), FileContent("int x;\nint y;\n"));
        }
        QCOMPARE(readFile(tree.file("src/.git/d.c")), FileContent(messy));
        QCOMPARE(readFile(outside.file("e.c")), FileContent(messy));
        const std::vector<std::string> lines = linesOf(result.err);
        QCOMPARE(lines.back(), std::string("files: 3, formatted: 0, only empty lines removed: 3, "
                                           "unchanged: 0, failed: 0"));

        // Without -r only the folder named.
        tree.write("src/lib/b.c", messy);
        const ProgramResult flat = run({"--check", tree.file("src")}, runEnvironment(runtime));
        QCOMPARE(flat.exitCode, 0);
        QCOMPARE(flat.out, std::string());
        const ProgramResult deep = run({"--check", "-r", tree.file("src")}, runEnvironment(runtime));
        QCOMPARE(deep.exitCode, 1);
        QCOMPARE(deep.out, tree.file("src/lib/b.c") + "\n");
    }

    // The folders holding the largest files begin first; ties keep the order of the walk, and
    // every file is tidied all the same.
    void foldersWithTheLargestFilesBeginFirst() {
        TempDir tree;
        for (const char* folder : {"src", "src/a", "src/b", "src/c"}) {
            ::mkdir(tree.file(folder).c_str(), 0755);
        }
        const std::string messy = "int x;\n\nint y;\n";
        tree.write("src/top.c", messy);
        tree.write("src/a/small.c", messy);
        tree.write("src/b/big.c", messy + std::string(4000, ' ') + "\n");
        tree.write("src/c/middle.c", messy + std::string(400, ' ') + "\n");
        Runtime runtime;
        const ProgramResult result = run({"--tidy", "-r", tree.file("src")}, runEnvironment(runtime));
        QCOMPARE(result.exitCode, 0);
        std::vector<std::string> begun;
        for (const std::string& line : linesOf(result.err)) {
            if (line.ends_with(": removing empty lines, files: 1")) {
                begun.push_back(line.substr(0, line.find(": removing")));
            }
        }
        QCOMPARE(begun, (std::vector<std::string>{tree.file("src/b/"), tree.file("src/c/"),
                                                  tree.file("src/"), tree.file("src/a/")}));
        QCOMPARE(readFile(tree.file("src/a/small.c")), FileContent("int x;\nint y;\n"));
    }

    // A run over folders whose formatters end at once ends at once too: the files of the
    // last folder start as soon as its pass 1 is done, not after a wait for a formatter to end
    // (with none running, a wait lasts its whole 200 ms). The best of three runs is taken, so
    // that a busy machine does not fail it.
    void theLastFolderStartsWithoutWaiting() {
        ProgramCopy copy;
        copy.dir.write("code.exe", "#!/bin/sh\nexit 0\n", 0755);
        Runtime runtime;
        ProgramSetup setup;
        setup.environment = runEnvironment(runtime);
        auto best = std::chrono::steady_clock::duration::max();
        for (int run = 0; run < 3; ++run) {
            TempDir tree;
            ::mkdir(tree.file("sub").c_str(), 0755);
            tree.write("a.c", "int a;\n\nint b;\n");
            tree.write("sub/b.c", "int c;\n\nint d;\n");
            const auto start = std::chrono::steady_clock::now();
            const ProgramResult result =
                runProgram({copy.program(), "--tidy", "-r", "-q", tree.path()}, setup);
            best = std::min(best, std::chrono::steady_clock::now() - start);
            QCOMPARE(result.exitCode, 0);
            QCOMPARE(readFile(tree.file("sub/b.c")), FileContent("int c;\nint d;\n"));
        }
        QVERIFY2(best < std::chrono::milliseconds(150),
                 qPrintable(QString("best of three: %1 ms")
                                .arg(std::chrono::duration_cast<std::chrono::milliseconds>(best).count())));
    }

    // Another user swaps a folder of the tree for a link to a folder they may not write, once
    // the run has walked the tree and is busy in the folder above: nothing of that folder is
    // ever written, the folder is named with the reason, and the run fails.
    void swappedFolderBelowIsNeverEntered() {
        if (::geteuid() != 0) {
            QSKIP("needs root, to let another user swap the tree of a run as root");
        }
        ProgramCopy copy;
        // So many files in the first folder that its pass 1 takes far longer than the swap:
        // the swap, made as that pass begins, happens while the first folder is in hand.
        copy.dir.write("code.exe", "#!/bin/sh\nexit 0\n", 0755);
        const int firstFolderFiles = 3000;
        TempDir dir;
        ::chmod(dir.path().c_str(), 0755);
        const std::string messy = "int x;\n\nint y;\n";
        const std::string tree = dir.file("tree"), victim = dir.file("victim");
        for (const std::string& folder : {tree, tree + "/sub", victim}) {
            QVERIFY(::mkdir(folder.c_str(), 0755) == 0);
        }
        std::vector<std::string> owned{tree, tree + "/sub", tree + "/sub/inside.c"};
        for (int i = 0; i < firstFolderFiles; ++i) {
            owned.push_back(dir.write("tree/top" + std::to_string(i) + ".c", messy));
        }
        dir.write("tree/sub/inside.c", messy);
        dir.write("victim/kept.c", messy);
        for (const std::string& path : owned) {
            QVERIFY(::chown(path.c_str(), 65534, 65534) == 0);
        }
        const TreeSnapshot before = snapshotTree(victim);
        Runtime runtime;
        ProgramSetup setup;
        setup.environment = runEnvironment(runtime);
        setup.actAt = tree + "/: removing empty lines";
        int swapped = -1;
        setup.action = [&] {
            swapped = runInChildAsUser([&] {
                const std::string sub = tree + "/sub";
                return ::rename(sub.c_str(), (sub + ".x").c_str()) == 0 &&
                               ::symlink(victim.c_str(), sub.c_str()) == 0
                           ? 0
                           : 1;
            });
        };
        const ProgramResult result =
            runProgram({copy.program(), "--tidy", "-r", tree}, setup);
        QCOMPARE(swapped, 0);
        QCOMPARE(snapshotTree(victim), before);
        QCOMPARE(readFile(tree + "/sub.x/inside.c"), FileContent(messy));
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(hasLine(linesOf(result.err), tree + "/sub/: the folder was swapped"),
                 result.err.c_str());
    }

    // Every formatting turn held by a stopped process (jobs suspended with Ctrl-Z): the batch
    // still ends within seconds, formats every file, and says once whose turns it did not
    // wait for.
    void stoppedTurnHoldersDoNotHoldTheBatch() {
        Runtime runtime;
        std::vector<pid_t> holders;
        for (int index = 0; index < usableProcessors(); ++index) {
            holders.push_back(stoppedSlotHolder(runtime, index));
        }
        TempDir dir;
        for (int i = 0; i < 5; ++i) {
            dir.write("f" + std::to_string(i) + ".c", "int  main( ) { return 0; }\n\n");
        }
        ProgramSetup setup;
        setup.environment = runEnvironment(runtime);
        setup.limit = std::chrono::seconds(40);
        const auto start = std::chrono::steady_clock::now();
        const ProgramResult result = runProgram({programPath(), "--tidy", dir.path()}, setup);
        const auto took = std::chrono::steady_clock::now() - start;
        for (const pid_t holder : holders) {
            if (holder > 0) {
                ::kill(holder, SIGKILL);
                ::waitpid(holder, nullptr, 0);
            }
        }
        QVERIFY(std::find(holders.begin(), holders.end(), -1) == holders.end());
        qInfo("5 files beside %zu stopped turn holders in %lld ms", holders.size(),
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        QCOMPARE(result.exitCode, 0);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(readFile(dir.file("f" + std::to_string(i) + ".c")),
                     FileContent("int main()\n{\n    return 0;\n}\n"));
        }
        const std::vector<std::string> lines = linesOf(result.err);
        QCOMPARE(linesHolding(lines, "a formatting turn is held by process "), 1L);
        QCOMPARE(linesHolding(lines, "; formatted without waiting for it"), 1L);
    }

    void stoppedJournalHolderEndsTheRun_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("--tidy") << "--tidy";
        QTest::newRow("--undo") << "--undo";
    }

    // A run stopped (Ctrl-Z) while it holds the journal's lock freezes no other run: a tidy
    // or an undo started then ends within moments, names that process, and touches no file.
    void stoppedJournalHolderEndsTheRun() {
        QFETCH(QString, mode);
        TempDir state;
        TempDir dir;
        const std::string messy = "int  a;\n\nint b;\n";
        dir.write("a.c", messy);
        Runtime runtime;
        std::vector<std::string> environment = runEnvironment(runtime);
        environment.push_back("XDG_STATE_HOME=" + state.path());
        if (mode == "--undo") {
            QCOMPARE(run({"--tidy", dir.path()}, environment).exitCode, 0);
        }
        const TreeSnapshot before = snapshotTree(dir.path());
        ::mkdir((state.path() + "/tarvelin").c_str(), 0700);
        LockHolder holder(state.path() + "/tarvelin/usage", LockHolder::State::Stopped);
        QVERIFY(holder.pid() > 0);
        const auto start = std::chrono::steady_clock::now();
        const ProgramResult result = run({mode.toStdString(), dir.path()}, environment);
        const auto took = std::chrono::steady_clock::now() - start;
        QVERIFY2(took < std::chrono::seconds(5), "waited long on a stopped holder");
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(hasLine(linesOf(result.err),
                         state.path() +
                             "/tarvelin/usage: the journal of the runs is held by process " +
                             std::to_string(holder.pid()) +
                             ", which is stopped or makes no progress; no file was touched"),
                 result.err.c_str());
        QCOMPARE(snapshotTree(dir.path()), before);
    }

    // A holder of the journal's lock that neither stops nor lets go: after 5 s the run says
    // what it waits for, and SIGTERM then ends it at once, with exit 130 and a summary of
    // what it did, which is nothing.
    void waitForTheJournalIsToldAndInterrupted() {
        TempDir state;
        TempDir dir;
        const std::string messy = "int  a;\n\nint b;\n";
        dir.write("a.c", messy);
        Runtime runtime;
        ProgramSetup setup;
        setup.environment = runEnvironment(runtime);
        setup.environment.push_back("XDG_STATE_HOME=" + state.path());
        ::mkdir((state.path() + "/tarvelin").c_str(), 0700);
        LockHolder holder(state.path() + "/tarvelin/usage", LockHolder::State::Asleep);
        QVERIFY(holder.pid() > 0);
        setup.interruptAt = "waiting for the journal";
        setup.interruptWith = SIGTERM;
        setup.limit = std::chrono::seconds(40);
        const auto start = std::chrono::steady_clock::now();
        const ProgramResult result = runProgram({programPath(), "--tidy", dir.path()}, setup);
        const auto took = std::chrono::steady_clock::now() - start;
        QCOMPARE(result.exitCode, 130);
        QVERIFY2(took >= std::chrono::seconds(5) && took < std::chrono::seconds(8),
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count())
                     .c_str());
        const std::vector<std::string> lines = linesOf(result.err);
        QVERIFY2(hasLine(lines, state.path() +
                                    "/tarvelin/usage: waiting for the journal of the runs, "
                                    "held by process " +
                                    std::to_string(holder.pid()) + " (running)"),
                 result.err.c_str());
        QCOMPARE(linesHolding(lines, "waiting for the journal"), 1L);
        QVERIFY2(hasLine(lines, "interrupted: "), result.err.c_str());
        QCOMPARE(
            QString::fromStdString(lines.back()),
            QString("files: 0, formatted: 0, only empty lines removed: 0, unchanged: 0, failed: 0"));
        QCOMPARE(readFile(dir.file("a.c")), FileContent(messy));
    }

    // A folder of turns another user made first is not used; the user of the batch is told
    // once that its files were formatted without waiting for turns.
    void squattedTurnFolderIsTold() {
        Runtime runtime;
        const std::string folder = runtime.dir.path() + "/tarvelin-slots";
        QVERIFY(::chmod(runtime.dir.path().c_str(), 0777) == 0);
        QCOMPARE(runInChildAsUser([&] { return ::mkdir(folder.c_str(), 0700) == 0 ? 0 : 1; }), 0);
        QVERIFY(::chmod(runtime.dir.path().c_str(), 0700) == 0);
        TempDir dir;
        for (int i = 0; i < 3; ++i) {
            dir.write("f" + std::to_string(i) + ".c", "int  main( ) { return 0; }\n\n");
        }
        const ProgramResult result = run({"--tidy", dir.path()}, runEnvironment(runtime));
        QCOMPARE(result.exitCode, 0);
        const std::vector<std::string> lines = linesOf(result.err);
        QCOMPARE(linesHolding(lines, folder + ": the folder of the formatting turns is not a "
                                              "folder of this user alone; formatted without "
                                              "waiting for turns"),
                 1L);
        QVERIFY2(hasLine(lines, "files: 3, formatted: 3, only empty lines removed: 0"), result.err.c_str());
    }

    // Names holding a line feed, a right-to-left override or a byte that is not UTF-8 reach
    // the terminal escaped, each as itself and never as the look-alike beside it.
    void namesAreShownAsThemselves() {
        TempDir dir;
        for (const char* name : {"x\ny.c", "x y.c", "a\u202Eb.c", "caf\xe9.c"}) {
            dir.write(name, std::string("\0", 1));
        }
        Runtime runtime;
        const ProgramResult result = run({"--tidy", "-q", dir.path()}, runEnvironment(runtime));
        const std::string why = ": holds a NUL byte, so it is not C text; left as it is\n";
        QCOMPARE(result.err, dir.file("a\\xE2\\x80\\xAEb.c") + why + dir.file("caf\\xE9.c") + why +
                                 dir.file("x\\x0Ay.c") + why + dir.file("x y.c") + why);
    }

    void formattersNoteNamesTheirFolder_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("line feed") << QByteArray("rt\nx") << QByteArray("rt\\x0Ax");
        QTest::newRow("right-to-left override")
            << QByteArray("rt\xe2\x80\xaex") << QByteArray("rt\\xE2\\x80\\xAEx");
        QTest::newRow("not UTF-8") << QByteArray("rt\xffx") << QByteArray("rt\\xFFx");
    }

    // A formatter's note names the folder of turns of a runtime folder whose name holds such
    // bytes: through the record channel it still names that folder, not "rt x" beside it.
    void formattersNoteNamesTheirFolder() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, shown);
        Runtime runtime;
        const std::string own = runtime.dir.file(name.toStdString());
        QVERIFY(::mkdir(own.c_str(), 0700) == 0 &&
                ::mkdir(runtime.dir.file("rt x").c_str(), 0700) == 0);
        const std::string folder = own + "/tarvelin-slots";
        QVERIFY(::chmod(runtime.dir.path().c_str(), 0711) == 0 && ::chmod(own.c_str(), 0777) == 0);
        QCOMPARE(runInChildAsUser([&] { return ::mkdir(folder.c_str(), 0700) == 0 ? 0 : 1; }), 0);
        QVERIFY(::chmod(runtime.dir.path().c_str(), 0700) == 0 && ::chmod(own.c_str(), 0700) == 0);
        TempDir dir;
        dir.write("f.c", "int  main( ) { return 0; }\n");
        std::vector<std::string> env = noDisplay();
        env.push_back("XDG_RUNTIME_DIR=" + own);
        const ProgramResult result = run({"--tidy", dir.path()}, env);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(
            linesHolding(linesOf(result.err), runtime.dir.file(shown.toStdString()) +
                                                  "/tarvelin-slots: the folder of the formatting "
                                                  "turns is not a folder of this user alone"),
            1L);
    }

    // A file named without its folder is one of the working folder.
    void fileOfTheWorkingFolder() {
        TempDir dir;
        dir.write("a.c", "int a;\n\n");
        Runtime runtime;
        ProgramSetup setup;
        setup.environment = runEnvironment(runtime);
        setup.workingDir = dir.path();
        const ProgramResult result = runProgram({programPath(), "--tidy", "a.c"}, setup);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(readFile(dir.file("a.c")), FileContent("int a;\n"));
        QVERIFY2(hasLine(linesOf(result.err), "./: removing empty lines, files: 1"), result.err.c_str());
    }

    // Without code.exe beside the program no file is touched, and each folder says why.
    void missingFormatterTouchesNothing() {
        ProgramCopy copy(false);
        TempDir dir;
        dir.write("a.c", "int a;\n\n");
        Runtime runtime;
        ProgramSetup setup;
        setup.environment = runEnvironment(runtime);
        const TreeSnapshot before = snapshotTree(dir.path());
        const ProgramResult result = runProgram({copy.program(), "--tidy", dir.path()}, setup);
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(snapshotTree(dir.path()), before);
        QVERIFY2(hasLine(linesOf(result.err), copy.dir.path() + "/code.exe: the formatter cannot be "
                                                                "started, so no file of " +
                                                                dir.path() + "/ was touched"),
                 result.err.c_str());
    }

    void pathsThatNameNothing() {
        TempDir dir;
        dir.write("a.c", "int a;\n");
        Runtime runtime;
        const ProgramResult result =
            run({"--check", dir.file("gone.c"), dir.file("a.c")}, runEnvironment(runtime));
        QCOMPARE(result.exitCode, 1);
        const std::vector<std::string> lines = linesOf(result.err);
        QVERIFY2(hasLine(lines, dir.file("gone.c") + ": No such file or directory"), result.err.c_str());
        // The path that names nothing counts as a file that could not be checked.
        QCOMPARE(lines.back(), std::string("files: 2, would change: 0, unchanged: 1, "
                                           "could not be checked: 1"));
    }

    // On a terminal the progress line is redrawn in place and never wider than the terminal;
    // the lines that stay are whole.
    void progressOnATerminal() {
        TempDir dir;
        for (int i = 0; i < 12; ++i) {
            dir.write("file_with_a_rather_long_name_" + std::to_string(i) + ".c", "int a;\n\n");
        }
        dir.write("n.c", std::string("\0", 1));
        Runtime runtime;
        ProgramSetup setup;
        setup.environment = runEnvironment(runtime);
        setup.errors = ErrorStream::Terminal;
        setup.terminalColumns = 50;
        const ProgramResult result =
            runProgram({programPath(), "--tidy", dir.path()}, setup);
        QCOMPARE(result.exitCode, 1);
        const std::string& shown = result.err;
        QVERIFY2(shown.find("\r\x1b[K") != std::string::npos, shown.c_str());
        // The first and the last file of each phase are drawn, whatever the pace.
        for (const char* drawing : {"removing empty lines 1/13 ", "removing empty lines 13/13 ",
                                    "formatting 1/13 ", "formatting 13/13 "}) {
            QVERIFY2(shown.find(drawing) != std::string::npos, shown.c_str());
        }
        // Each drawing, up to the next redraw or line end, fits in 49 columns.
        std::size_t at = 0;
        while ((at = shown.find("\r\x1b[K", at)) != std::string::npos) {
            at += 4;
            const std::size_t end = shown.find_first_of("\r\n", at);
            if (shown.compare(end, 2, "\r\n") == 0) {
                continue; // a line that stays, not a drawing of the progress
            }
            const std::string drawn = shown.substr(at, end - at);
            QVERIFY2(drawn.size() <= 49 * 3 && QString::fromStdString(drawn).size() <= 49,
                     drawn.c_str());
        }
        // What stays on the screen once every redrawing is done: the failure and the summary.
        // The file is told once, though the formatter refuses it for the same reason.
        const std::string told = dir.file("n.c") + ": holds a NUL byte";
        QVERIFY2(shown.find(told) != std::string::npos, shown.c_str());
        QVERIFY2(shown.find(told) == shown.rfind(told), shown.c_str());
        QVERIFY(shown.find("files: 13, formatted: 0, only empty lines removed: 12, unchanged: 0, "
                           "failed: 1") != std::string::npos);
        QVERIFY2(shown.ends_with("failed: 1\r\n"), shown.c_str());
    }

    void undoBringsTheFolderBack_data() {
        QTest::addColumn<QString>("killAt");
        QTest::addColumn<bool>("checkFirst");
        QTest::newRow("after a whole run") << QString() << false;
        QTest::newRow("after a whole run, checked first") << QString() << true;
        QTest::newRow("after a run killed in pass 1") << ": removing empty lines, files: " << false;
        QTest::newRow("after a run killed in pass 2") << ": formatting, files: " << false;
    }

    // `tarvelin --undo DIR` after a run on DIR, whole or killed (SIGKILL) in either pass: every
    // file byte for byte, with its mode, as before the run, each file put back with the
    // undo's time as its modification time (one never replaced keeps its own), and the
    // formatters the run started are undone too. --undo --check lists what it would put back
    // and touches nothing.
    void undoBringsTheFolderBack() {
        QFETCH(QString, killAt);
        QFETCH(bool, checkFirst);
        TempDir state;
        TempDir dir;
        const std::string messy = "int  a;\n\nint b;\n";
        constexpr int kFiles = 300;
        for (int i = 0; i < kFiles; ++i) {
            const std::string path = dir.write("f" + std::to_string(1000 + i) + ".c", messy, 0640);
            const struct timespec times[2] = {{1000000000 + i, 0}, {1000000000 + i, 0}};
            ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        }
        dir.write("tidy.h", "int tidy;\n");
        // The files' own times are long before any undo.
        const time_t undoStart = ::time(nullptr) - 1;
        const auto before = filesAsSeen(dir.path(), undoStart);
        Runtime runtime;
        ProgramSetup setup;
        setup.environment = runEnvironment(runtime);
        setup.environment.push_back("XDG_STATE_HOME=" + state.path());
        setup.interruptAt = killAt.toStdString();
        setup.interruptWith = SIGKILL;
        const ProgramResult tidied = runProgram({programPath(), "--tidy", dir.path()}, setup);
        QCOMPARE(tidied.exitCode, killAt.isEmpty() ? 0 : -1);
        // The formatters of a killed run go on to their end.
        TreeSnapshot settled = snapshotTree(dir.path());
        for (int i = 0; i < 100; ++i) {
            QTest::qWait(200);
            TreeSnapshot now = snapshotTree(dir.path());
            if (now == settled) {
                break;
            }
            settled = std::move(now);
        }
        setup.interruptAt.clear();
        if (checkFirst) {
            const ProgramResult checked = runProgram({programPath(), "--undo", "--check", dir.path()}, setup);
            QCOMPARE(checked.exitCode, 0);
            QCOMPARE(static_cast<int>(linesOf(checked.out).size()), kFiles);
            QCOMPARE(snapshotTree(dir.path()), settled);
        }
        const ProgramResult undone = runProgram({programPath(), "--undo", dir.path()}, setup);
        // A run killed before it replaced anything is no run to undo.
        QVERIFY2(undone.exitCode == 0 || (!killAt.isEmpty() && undone.err == "tarvelin: no run to undo on " + dir.path() + "/\n"),
                 undone.err.c_str());
        auto after = filesAsSeen(dir.path(), undoStart);
        // Put back: the undo's time. After a whole run every messy file was; a killed run may
        // not have reached some, which keep their own, as the tidy one does.
        auto expected = before;
        for (auto& [name, seen] : expected) {
            const bool putBack = name != "tidy.h" && (killAt.isEmpty() || after[name].ends_with("|since"));
            if (putBack) {
                seen.replace(seen.size() - 6, 6, "since");
            }
        }
        const std::string difference = firstDifference(expected, after);
        QVERIFY2(difference.empty(), (difference + "\n" + undone.err).c_str());
        QCOMPARE(listNames(dir.path()).size(), std::size_t(kFiles + 1));
    }

    // A second --undo after a -r run redoes it, byte for byte; runs that replaced nothing in
    // between (a path that names nothing, the tree already tidy) neither hide the run nor
    // push it out of the journal.
    void redoAfterARecursiveRun() {
        TreeRuns runs;
        const auto tidied = runs.tidyAll().value_or(runs.before);
        QVERIFY(tidied != runs.before);
        const SourceTree& tree = runs.tree;
        const std::vector<std::string>& env = runs.env;
        const auto& before = runs.before;
        for (int i = 0; i < 11; ++i) {
            (void)run({"--tidy", "-q", tree.outer.path() + "/nope"}, env);
        }
        QCOMPARE(run({"--tidy", "-q", "-r", tree.root}, env).exitCode, 0);
        const ProgramResult undone = run({"--undo", tree.root}, env);
        QVERIFY2(undone.exitCode == 0, undone.err.c_str());
        QVERIFY2(undone.err.find("restored: 12,") != std::string::npos, undone.err.c_str());
        QCOMPARE(contentsBelow(tree.root), before);
        const ProgramResult redone = run({"--undo", tree.root}, env);
        QVERIFY2(redone.exitCode == 0, redone.err.c_str());
        QVERIFY2(redone.err.find("restored: 12,") != std::string::npos, redone.err.c_str());
        QCOMPARE(contentsBelow(tree.root), tidied);
        QVERIFY(run({"--undo", tree.root}, env).exitCode == 0);
        QCOMPARE(contentsBelow(tree.root), before);
    }

    // --undo --list names the runs kept, the newest first, and --run ID undoes the one named,
    // wherever it is; an ID that names no run kept is told.
    void listAndUndoARunByItsId() {
        TreeRuns runs;
        QVERIFY(runs.tidyAll());
        const SourceTree& tree = runs.tree;
        const std::vector<std::string>& env = runs.env;
        const auto& before = runs.before;
        QCOMPARE(run({"--tidy", "-q", tree.outer.path()}, env).exitCode, 0);
        TempDir::writeTo(tree.outer.file("o.c"), "int  o;\n\n");
        QCOMPARE(run({"--tidy", "-q", tree.outer.path()}, env).exitCode, 0);
        const ProgramResult listed = run({"--undo", "--list"}, env);
        QCOMPARE(listed.exitCode, 0);
        const std::vector<std::string> lines = linesOf(listed.out);
        QCOMPARE(lines.size(), std::size_t(2));
        QVERIFY2(lines[0].find("  tidy  " + tree.outer.path() + "/  files: 1, 1 KiB") != std::string::npos,
                 listed.out.c_str());
        QVERIFY2(lines[1].find("  tidy  " + tree.root + "/  files: 12, ") != std::string::npos,
                 listed.out.c_str());
        QCOMPARE(linesOf(run({"--undo", "--list", tree.root + "/a"}, env).out).size(), std::size_t(1));
        const std::string id = lines[1].substr(0, lines[1].find(' '));
        const ProgramResult undone = run({"--undo", "--run", id}, env);
        QVERIFY2(undone.exitCode == 0, undone.err.c_str());
        QCOMPARE(contentsBelow(tree.root), before);
        QCOMPARE(readFile(tree.outer.file("o.c")), FileContent("int o;\n"));
        const ProgramResult none = run({"--undo", "--run", "run-1-1"}, env);
        QCOMPARE(none.exitCode, 1);
        QCOMPARE(none.err, std::string("tarvelin: no run run-1-1 is kept (see --undo --list)\n"));
        QCOMPARE(run({"--undo", "--run"}, env).exitCode, 2);
        QCOMPARE(run({"--list"}, env).exitCode, 2);
    }

    // --undo SUB of a -r run puts back the files below SUB alone and names the run by its
    // root; an undo that leaves a removed file names --removed-too, which then applies to
    // the run whose file was found removed, not to the undo.
    void undoOfAPartAndRemovedToo() {
        TreeRuns runs;
        const auto tidied = runs.tidyAll().value_or(runs.before);
        QVERIFY(tidied != runs.before);
        const SourceTree& tree = runs.tree;
        const std::vector<std::string>& env = runs.env;
        const auto& before = runs.before;
        const ProgramResult part = run({"--undo", tree.root + "/a"}, env);
        QVERIFY2(part.exitCode == 0, part.err.c_str());
        QVERIFY2(hasLine(linesOf(part.err), "undoing the run of ", " on " + tree.root + "/"), part.err.c_str());
        QVERIFY2(part.err.find("files: 6, restored: 6,") != std::string::npos, part.err.c_str());
        for (const auto& [name, seen] : contentsBelow(tree.root)) {
            QCOMPARE(seen, (name.starts_with("/a/") ? before : tidied).at(name));
        }
        QVERIFY(::unlink((tree.root + "/b/f1.c").c_str()) == 0);
        const ProgramResult rest = run({"--undo", tree.root}, env);
        QCOMPARE(rest.exitCode, 1);
        QVERIFY2(hasLine(linesOf(rest.err), tree.root + "/b/f1.c: removed since the run"), rest.err.c_str());
        QVERIFY2(hasLine(linesOf(rest.err), "files removed since the run were left; tarvelin --undo "
                                            "--removed-too " + tree.root + " makes them again"),
                 rest.err.c_str());
        const ProgramResult again = run({"--undo", "--removed-too", tree.root}, env);
        QVERIFY2(again.exitCode == 0, again.err.c_str());
        QCOMPARE(contentsBelow(tree.root), before);
    }

    // An undo names the run by the folders it was started on, not by the first folder below
    // them it worked in; --undo --check does not say it undoes; a folder without a run to undo
    // is named.
    void undoNamesTheRun() {
        TempDir state;
        TempDir dir;
        for (const char* folder : {"top", "top/a", "top/a/deep", "top/b", "other"}) {
            QVERIFY(::mkdir(dir.file(folder).c_str(), 0755) == 0);
        }
        dir.write("top/a/deep/big.c", "int  a;\n\n" + std::string(4000, ' ') + "int b;\n");
        dir.write("top/b/small.c", "int  a;\n");
        Runtime runtime;
        ProgramSetup setup;
        setup.environment = runEnvironment(runtime);
        setup.environment.push_back("XDG_STATE_HOME=" + state.path());
        const ProgramResult tidied =
            runProgram({programPath(), "--tidy", "-r", dir.file("top"), dir.file("top/b")}, setup);
        QVERIFY2(tidied.exitCode == 0, tidied.err.c_str());
        const ProgramResult checked =
            runProgram({programPath(), "--undo", "--check", dir.file("top/b")}, setup);
        QCOMPARE(checked.exitCode, 0);
        const std::vector<std::string> lines = linesOf(checked.err);
        QVERIFY2(hasLine(lines, "the run of ", " on " + dir.file("top") + "/ would be undone"),
                 checked.err.c_str());
        QVERIFY2(checked.err.find("undoing") == std::string::npos, checked.err.c_str());
        const ProgramResult none =
            runProgram({programPath(), "--undo", dir.file("other")}, setup);
        QCOMPARE(none.exitCode, 1);
        QCOMPARE(linesOf(none.err),
                 std::vector<std::string>{"tarvelin: no run to undo on " + dir.file("other") + "/"});
    }

    // An older run's journal with a folders line that is not one a run writes, as a copy
    // from a backup may hold: --undo of the last run neither aborts nor minds it, and undoing
    // the older run names the line and puts its files back.
    void undoOverADamagedOlderJournal() {
        TempDir state;
        TempDir first;
        TempDir second;
        first.write("a.c", "int a;\n\nint b;\n");
        second.write("b.c", "int c;\n\nint d;\n");
        Runtime runtime;
        std::vector<std::string> env = runEnvironment(runtime);
        env.push_back("XDG_STATE_HOME=" + state.path());
        QCOMPARE(run({"--tidy", "-q", first.path()}, env).exitCode, 0);
        const std::vector<std::string> names = listNames(state.path() + "/tarvelin");
        const auto journal = std::find_if(names.begin(), names.end(), [](const std::string& name) {
            return name.starts_with("run-");
        });
        QVERIFY(journal != names.end());
        const std::string folders = state.path() + "/tarvelin/" + *journal + "/folders";
        TempDir::writeTo(folders, readFile(folders).value_or("") + "12 34 zz\n", 0600);
        QCOMPARE(run({"--tidy", "-q", second.path()}, env).exitCode, 0);
        const ProgramResult last = run({"--undo", second.path()}, env);
        QVERIFY2(last.exitCode == 0, last.err.c_str());
        QCOMPARE(readFile(second.file("b.c")), FileContent("int c;\n\nint d;\n"));
        const ProgramResult older = run({"--undo", first.path()}, env);
        QCOMPARE(older.exitCode, 1);
        QVERIFY2(hasLine(linesOf(older.err),
                         folders + ": line 2 of the journal is not one a run writes"),
                 older.err.c_str());
        QCOMPARE(readFile(first.file("a.c")), FileContent("int a;\n\nint b;\n"));
    }

    // A run that can keep no journal, started with TARVELIN_JOURNAL naming a folder of the
    // user elsewhere: its formatters write no copy of a source there.
    void inheritedJournalVariableIsNotUsed() {
        TempDir state;
        TempDir elsewhere;
        TempDir dir;
        dir.write("f.c", "int  main( ) { return 0; }\n\n");
        const std::string named = elsewhere.path() + "/run-01700000000000000000-1";
        QVERIFY(::mkdir(named.c_str(), 0700) == 0);
        Runtime runtime;
        std::vector<std::string> env = runEnvironment(runtime);
        env.push_back("XDG_STATE_HOME=" + state.write("file", ""));
        env.push_back(std::string("TARVELIN_JOURNAL=") + named);
        const ProgramResult result = run({"--tidy", dir.path()}, env);
        QVERIFY2(result.exitCode == 0, result.err.c_str());
        QVERIFY(readFile(dir.file("f.c")) != FileContent("int  main( ) { return 0; }\n\n"));
        QCOMPARE(listNames(named), std::vector<std::string>{});
        QCOMPARE(listNames(elsewhere.path()),
                 std::vector<std::string>{"run-01700000000000000000-1"});
    }

    void interruptStopsTheRun_data() {
        QTest::addColumn<QString>("at");
        QTest::addColumn<int>("files");
        QTest::newRow("during pass 1") << ": removing empty lines, files: " << 3000;
        // Enough files that the formatters cannot all end before the interruption lands,
        // however fast they start: the run stops starting them at once.
        QTest::newRow("during pass 2") << ": formatting, files: " << 2000;
    }

    // SIGINT stops the run: no file is touched after it, every file is as it was, tidied, or
    // tidied and formatted, and the summary counts exactly what the files now hold.
    void interruptStopsTheRun() {
        QFETCH(QString, at);
        QFETCH(int, files);
        TempDir dir;
        const std::string messy = "int  a;\n\nint b;\n";
        for (int i = 0; i < files; ++i) {
            dir.write("f" + std::to_string(10000 + i) + ".c", messy);
        }
        Runtime runtime;
        ProgramSetup setup;
        setup.environment = runEnvironment(runtime);
        setup.interruptAt = at.toStdString();
        const ProgramResult result = runProgram({programPath(), "--tidy", dir.path()}, setup);
        QCOMPARE(result.exitCode, 130);
        const std::vector<std::string> lines = linesOf(result.err);
        QVERIFY2(hasLine(lines, "interrupted: the formatters already started have ended"),
                 result.err.c_str());
        // Every formatter started has ended before the program: nothing changes after it.
        const TreeSnapshot after = snapshotTree(dir.path());
        int tidied = 0;
        int formatted = 0;
        for (int i = 0; i < files; ++i) {
            const FileContent content = readFile(dir.file("f" + std::to_string(10000 + i) + ".c"));
            QVERIFY(content == FileContent(messy) || content == FileContent("int  a;\nint b;\n") ||
                    content == FileContent("int a;\nint b;\n"));
            tidied += content != FileContent(messy) ? 1 : 0;
            formatted += content == FileContent("int a;\nint b;\n") ? 1 : 0;
        }
        QVERIFY2((at.contains("formatting") ? formatted : tidied) < files,
                 "the run ended before the interruption");
        std::string summary = "files: " + std::to_string(files) +
                              ", formatted: " + std::to_string(formatted) +
                              ", only empty lines removed: " + std::to_string(tidied - formatted) +
                              ", unchanged: 0, failed: 0";
        if (tidied < files) {
            summary += ", not reached: " + std::to_string(files - tidied);
        }
        if (tidied > formatted) {
            summary += ", formatting not reached: " + std::to_string(tidied - formatted);
        }
        QCOMPARE(QString::fromStdString(lines.back()), QString::fromStdString(summary));
        QCOMPARE(static_cast<int>(listNames(dir.path()).size()), files);
        QTest::qWait(300);
        QCOMPARE(snapshotTree(dir.path()), after);
    }

    // No display: one line, exit 1, and the window program (the one that loads Qt's GUI) is
    // never started.
    void noDisplayIsToldInOneLine_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("line");
        const QString english = "no display: the window cannot open; use --tidy or --check";
        QTest::newRow("no file") << "C.UTF-8" << QStringList{} << english;
        QTest::newRow("a file") << "C.UTF-8" << QStringList{"main.c"} << english;
        QTest::newRow("Chinese") << "zh_CN.UTF-8" << QStringList{"main.c"}
                                 << "没有显示器:无法打开窗口;请使用 --tidy 或 --check";
    }

    void noDisplayIsToldInOneLine() {
        QFETCH(QString, lang);
        QFETCH(QStringList, args);
        QFETCH(QString, line);
        ProgramCopy copy;
        std::vector<std::string> argv{copy.program()};
        for (const std::string& arg : stringsOf(args)) {
            argv.push_back(arg);
        }
        ProgramSetup setup;
        setup.environment = noDisplay(lang.toStdString());
        const ProgramResult result = runProgram(argv, setup);
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(QString::fromStdString(result.err), line + "\n");
        QCOMPARE(result.out, std::string());
        QVERIFY(!copy.windowArgs());
        // The dynamic loader's account: no library of Qt's was loaded at all.
        setup.environment.push_back("LD_DEBUG=libs");
        const ProgramResult traced = runProgram(argv, setup);
        QCOMPARE(traced.exitCode, 1);
        QVERIFY2(traced.err.find("libstdc++") != std::string::npos, traced.err.c_str());
        QVERIFY2(traced.err.find("libQt") == std::string::npos, traced.err.c_str());
        // The window program itself says the same before it loads its window, had it been
        // started by hand.
        if (::access((bin() + "/tarvelin-window").c_str(), X_OK) == 0) {
            ProgramSetup direct;
            direct.environment = noDisplay(lang.toStdString());
            const ProgramResult window = runProgram({bin() + "/tarvelin-window"}, direct);
            QCOMPARE(window.exitCode, 1);
            QCOMPARE(QString::fromStdString(window.err), line + "\n");
        }
    }

    // Entries skipped by rule are notes: a clean tree with links checks clean, every time.
    void linksInACleanTreeCheckClean() {
        TempDir tree;
        ::mkdir(tree.file("sub").c_str(), 0755);
        tree.write("a.c", "int a;\n");
        tree.write("sub/b.h", "int b;\n");
        ::symlink("a.c", tree.file("link.c").c_str());
        ::symlink("../a.c", tree.file("sub/up.h").c_str());
        ::symlink("/nowhere.c", tree.file("sub/dangling.c").c_str());
        ::mkfifo(tree.file("pipe.c").c_str(), 0644);
        Runtime runtime;
        for (int round = 0; round < 2; ++round) {
            const ProgramResult result =
                run({"--check", "-r", tree.path()}, runEnvironment(runtime));
            QCOMPARE(result.exitCode, 0);
            QCOMPARE(result.out, std::string());
            const std::vector<std::string> lines = linesOf(result.err);
            QVERIFY2(hasLine(lines, tree.file("link.c") + ": a symbolic link, not followed"),
                     result.err.c_str());
            QVERIFY2(hasLine(lines, tree.file("pipe.c") + ": a FIFO, not tidied"), result.err.c_str());
            QCOMPARE(lines.back(), std::string("files: 2, would change: 0, unchanged: 2, could not "
                                               "be checked: 0, skipped by rule: 4"));
        }
    }

    // A FILE means that file alone: a hook can check or tidy just the files it is given;
    // a file named that is no source is a note.
    void fileArgumentsMeanThoseFilesOnly() {
        TempDir dir;
        const std::string messy = "int a;\n\nint b;\n";
        for (const char* name : {"a.c", "b.c", "c.h"}) {
            dir.write(name, messy);
        }
        dir.write("README", "text\n\nmore\n");
        dir.write(".hidden.c", "int h;\n\n");
        Runtime runtime;
        const ProgramResult check =
            run({"--check", dir.file("c.h"), dir.file("a.c"), dir.file("README"),
                 dir.file(".hidden.c")},
                runEnvironment(runtime));
        QCOMPARE(check.exitCode, 1);
        QCOMPARE(check.out, dir.file("a.c") + "\n" + dir.file("c.h") + "\n");
        for (const char* name : {"README", ".hidden.c"}) {
            QVERIFY2(hasLine(linesOf(check.err), dir.file(name) + ": not a source of the list"),
                     check.err.c_str());
        }
        const ProgramResult tidy =
            run({"--tidy", dir.file("a.c"), dir.file("c.h")}, runEnvironment(runtime));
        QCOMPARE(tidy.exitCode, 0);
        QCOMPARE(readFile(dir.file("a.c")), FileContent("int a;\nint b;\n"));
        QCOMPARE(readFile(dir.file("c.h")), FileContent("int a;\nint b;\n"));
        QCOMPARE(readFile(dir.file("b.c")), FileContent(messy));
        QCOMPARE(readFile(dir.file("README")), FileContent("text\n\nmore\n"));
        QCOMPARE(linesOf(tidy.err).back(), std::string("files: 2, formatted: 0, "
                                                       "only empty lines removed: 2, unchanged: 0, "
                                                       "failed: 0"));
        // The folder named too: all of its files, once.
        const ProgramResult whole =
            run({"--check", dir.file("a.c"), dir.path()}, runEnvironment(runtime));
        QCOMPARE(whole.out, dir.file("b.c") + "\n");
        QCOMPARE(linesOf(whole.err).back(), std::string("files: 3, would change: 1, unchanged: 2, "
                                                        "could not be checked: 0"));
    }

    // --quiet: standard error holds only the files left alone, whatever else happened.
    void quietPrintsFailuresOnly() {
        TempDir dir;
        dir.write("a.c", "int a;\n\n");
        dir.write("n.c", std::string("\0", 1));
        ::symlink("a.c", dir.file("link.c").c_str());
        Runtime runtime;
        const ProgramResult result = run({"--tidy", "-q", dir.path()}, runEnvironment(runtime));
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.out, std::string());
        QCOMPARE(result.err,
                 dir.file("n.c") + ": holds a NUL byte, so it is not C text; left as it is\n");
        QCOMPARE(readFile(dir.file("a.c")), FileContent("int a;\n"));
        const ProgramResult clean = run({"--check", "--quiet", dir.path()}, runEnvironment(runtime));
        QCOMPARE(clean.err, dir.file("n.c") + ": holds a NUL byte, so it is not C text; left as it is\n");
    }

    // The dynamic loader's own account of a whole run without a display holds no Qt library.
    void tidiesWithoutWindowLibraries() {
        TempDir dir;
        dir.write("a.c", "int  a;\n\n");
        Runtime runtime;
        std::vector<std::string> env = runEnvironment(runtime);
        env.push_back("LD_DEBUG=libs");
        const ProgramResult result = run({"--tidy", dir.path()}, env);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(readFile(dir.file("a.c")), FileContent("int a;\n"));
        QVERIFY2(result.err.find("libstdc++") != std::string::npos, result.err.c_str());
        QVERIFY2(result.err.find("libQt") == std::string::npos, result.err.c_str());
    }

    // The dynamic loader's own account of what the program loaded holds no Qt library.
    void loadsNoWindowLibrary() {
        std::vector<std::string> env = noDisplay();
        env.push_back("LD_DEBUG=libs");
        const ProgramResult result = run({"--version"}, env);
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.err.find("libstdc++") != std::string::npos, result.err.c_str());
        QVERIFY2(result.err.find("libQt") == std::string::npos, result.err.c_str());
    }
};

QTEST_APPLESS_MAIN(TestTarvelin)
#include "test_tarvelin.moc"
