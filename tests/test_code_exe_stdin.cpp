// code.exe on standard input, as an editor starts it to format its buffer on save: the text
// that goes out is byte for byte what formatting the named file in place leaves in it, the
// named file's folder gives the headers, and nothing is written to disk.
#include "tests/support/code_exe.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <QProcess>
#include <QtTest>
#include <string>
#include <vector>

using namespace tarvelin::testing;

namespace {

// The batch's options, before the file.
const QStringList kOptions{"-A1", "-a", "-c", "-x", "-j", "-n"};

// A header whose lower-case macro makes a string of its argument: a file that includes it
// keeps the spacing inside the call, which it would lose were the header not found.
constexpr std::string_view kStringHeader = "#define str(x) #x\n";

// What one run of code.exe gave.
struct Ran {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// code.exe with `args`, `input` on its standard input, `environment` ("NAME=VALUE") added.
Ran runCodeExe(const QStringList& args, const QByteArray& input,
               const QStringList& environment = {}) {
    QProcess process;
    process.setEnvironment(QProcess::systemEnvironment() + environment);
    process.start(QString::fromStdString(binFolder() + "/code.exe"), args);
    if (!process.waitForStarted(10000)) {
        return {};
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        return {};
    }
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

// A folder holding the string header, and `source` as `name` when it is given.
void makeFolder(const TempDir& root, const std::string& folder, const std::string& name,
                const QByteArray& source) {
    const std::string path = root.file(folder);
    QVERIFY2(QDir().mkpath(QString::fromStdString(path)), path.c_str());
    TempDir::writeTo(path + "/strings.h", kStringHeader);
    if (!name.empty()) {
        TempDir::writeTo(path + "/" + name, source.toStdString());
    }
}

} // namespace

class TestCodeExeStdin : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!formatterBuilt()) {
            QSKIP("code.exe is not built");
        }
    }

    void sameAsInPlace_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("environment");
        QTest::newRow("ordinary") << QByteArray("int  f(void){return 0;}\n") << 0 << QStringList();
        QTest::newRow("CR LF") << QByteArray("int  f(void){\r\nreturn 0;}\r\n") << 0
                               << QStringList();
        QTest::newRow("already in style")
            << QByteArray("int f(void)\n{\n    return 0;\n}\n") << 0 << QStringList();
        QTest::newRow("a refusal: syntax error")
            << QByteArray("int f( {\n  int  x;\n") << 1 << QStringList();
        QTest::newRow("a refusal: NUL byte") << QByteArray("int  a;\0\n", 9) << 1 << QStringList();
        QTest::newRow("empty input") << QByteArray() << 0 << QStringList();
        QTest::newRow("a header of the folder")
            << QByteArray("#include \"strings.h\"\nconst char *s = str(a+b);\n") << 0
            << QStringList();
        // The library ended by the guard of its time bound: the text goes out as it came.
        QTest::newRow("a refusal: over the time bound")
            << QByteArray("int  f(void){return 0;}\n").repeated(20000) << 1
            << QStringList{"TARVELIN_TIME_BOUND_MS=1"};
    }

    // The text out of standard input is what the file holds after an in-place run, with the
    // same exit status; the folder named by --stdin-name is left as it was.
    void sameAsInPlace() {
        QFETCH(QByteArray, source);
        QFETCH(int, status);
        QFETCH(QStringList, environment);
        const TempDir root;
        makeFolder(root, "file", "f.c", source);
        makeFolder(root, "editor", "", {});
        const Ran inPlace = runCodeExe(
            kOptions + QStringList{QString::fromStdString(root.file("file/f.c"))}, {}, environment);
        QCOMPARE(inPlace.status, status);
        const auto tidied = readFile(root.file("file/f.c"));
        QVERIFY(tidied);

        const std::string named = root.file("editor/f.c");
        const Ran piped =
            runCodeExe(kOptions + QStringList{"--stdin-name=" + QString::fromStdString(named), "-"},
                       source, environment);
        QCOMPARE(piped.status, status);
        QCOMPARE(piped.out.toStdString(), *tidied);
        QCOMPARE(listNames(root.file("editor")), std::vector<std::string>{"strings.h"});
        QCOMPARE(piped.err.isEmpty(), status == 0);
    }

    // Without the header found, the spacing inside the call is the layout's: the folder of
    // the named path is where the headers come from.
    void headersFromTheNamedFolder() {
        const TempDir root;
        const QByteArray source("#include \"strings.h\"\nconst char *s = str(a+b);\n");
        makeFolder(root, "with", "", {});
        const Ran found = runCodeExe(
            {"--stdin-name=" + QString::fromStdString(root.file("with/f.c")), "-"}, source);
        const Ran missing =
            runCodeExe({"--stdin-name=" + QString::fromStdString(root.file("f.c")), "-"}, source);
        QCOMPARE(found.status, 0);
        QCOMPARE(missing.status, 0);
        QVERIFY2(found.out.contains("str(a+b)"), found.out.constData());
        QVERIFY2(missing.out.contains("str(a + b)"), missing.out.constData());
    }

    void checkOnly_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<int>("status");
        QTest::newRow("would change") << QByteArray("int  a;\n") << 3;
        QTest::newRow("in style") << QByteArray("int a;\n") << 0;
        QTest::newRow("refused") << QByteArray("int f( {\n") << 1;
    }

    // --check with standard input tells by the exit status alone; nothing goes out.
    void checkOnly() {
        QFETCH(QByteArray, source);
        QFETCH(int, status);
        const TempDir root;
        const Ran ran = runCodeExe(
            {"--check", "--stdin-name=" + QString::fromStdString(root.file("f.c")), "-"}, source);
        QCOMPARE(ran.status, status);
        QVERIFY(ran.out.isEmpty());
    }

    void wrongCommandLine_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("said");
        QTest::newRow("- without a name") << QStringList{"-"} << "--stdin-name=PATH";
        QTest::newRow("a name with a file")
            << QStringList{"--stdin-name=a.c", "b.c"} << "not with b.c";
        QTest::newRow("an empty name") << QStringList{"--stdin-name=", "-"} << "empty";
        QTest::newRow("no name given") << QStringList{"--stdin-name"} << "needs a value";
    }

    // A command line that mixes up the two sources is refused in one line, exit 2, before
    // anything is read.
    void wrongCommandLine() {
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        const Ran ran = runCodeExe(args, "int  a;\n");
        QCOMPARE(ran.status, 2);
        QVERIFY(ran.out.isEmpty());
        QVERIFY2(ran.err.contains(said.toUtf8()), ran.err.constData());
        QCOMPARE(ran.err.count('\n'), 1);
    }
};

QTEST_GUILESS_MAIN(TestCodeExeStdin)
#include "test_code_exe_stdin.moc"
