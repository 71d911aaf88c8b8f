// The program `tarvelin` from outside: help and version, wrong command lines, the window
// program it becomes, and that it never loads a window library.
#include "tests/support/program_run.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <QtTest>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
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
            << "tarvelin: unknown option '--bogus' (usage: tarvelin [--tidy | --check] [-r] PATH...; "
               "see --help)";
        QTest::newRow("unknown option in Chinese")
            << QStringList{"-q"} << "zh_CN.UTF-8"
            << "tarvelin: 未知选项 '-q'(用法:tarvelin [--tidy | --check] [-r] 路径...;详见 --help)";
        QTest::newRow("two files")
            << QStringList{"a.c", "b.c"} << "C"
            << "tarvelin: the window opens one file, got 2; --tidy and --check take more (usage: "
               "tarvelin [--tidy | --check] [-r] PATH...; see --help)";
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
        setup.environment = noDisplay();
        const ProgramResult result = runProgram(argv, setup);
        QCOMPARE(result.exitCode, 7);
        const FileContent started = copy.windowArgs();
        QVERIFY(started);
        QCOMPARE(QString::fromStdString(*started), windowArgs);
    }

    void missingWindowProgramIsTold() {
        ProgramCopy copy(false);
        ProgramSetup setup;
        setup.environment = noDisplay();
        const ProgramResult result = runProgram({copy.program(), "main.c"}, setup);
        QCOMPARE(result.exitCode, 1);
        const std::vector<std::string> lines = linesOf(result.err);
        QCOMPARE(lines.size(), std::size_t(1));
        QVERIFY2(lines[0].starts_with("tarvelin: cannot start the window " + copy.dir.path() +
                                      "/tarvelin-window: "),
                 lines[0].c_str());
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
