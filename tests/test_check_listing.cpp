// What `tarvelin --check` tells a script, a hook or CI: with --diff, a unified diff that patch
// applies to give the tree --tidy makes; with -z, each name ended by NUL as it is; and a file
// --tidy would leave alone, or whose formatter would refuse it, told with why.
#include "tests/support/files.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

#include <QtTest>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace tarvelin::testing;

namespace {

// The program as built, run without a display, in `folder`, its turns in a private folder.
ProgramResult runIn(const std::string& folder, const std::vector<std::string>& args,
                    const TempDir& runtime) {
    const char* bin = std::getenv("TARVELIN_BIN_DIR");
    std::vector<std::string> argv{std::string(bin ? bin : "") + "/tarvelin"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramSetup setup;
    setup.environment = {"DISPLAY",     "WAYLAND_DISPLAY", "LC_ALL",
                         "LC_MESSAGES", "LANG=C.UTF-8",    "XDG_RUNTIME_DIR=" + runtime.path()};
    setup.workingDir = folder;
    return runProgram(argv, setup);
}

// `bytes` written as `name` in both trees.
void writeBoth(const TempDir& a, const TempDir& b, const std::string& name,
               const std::string& bytes) {
    a.write(name, bytes);
    b.write(name, bytes);
}

} // namespace

class TestCheckListing : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (std::getenv("TARVELIN_BIN_DIR") == nullptr) {
            QSKIP("TARVELIN_BIN_DIR is not set");
        }
    }

    void diffAppliedGivesTheTidiedTree_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::newRow("ordinary") << QByteArray("int  f(void){return 0;}\n");
        QTest::newRow("empty lines only") << QByteArray("int a;\n\n\nint b;\n");
        QTest::newRow("CR LF") << QByteArray("int  a;\r\n\r\nint b;\r\n");
        QTest::newRow("no line end at the end") << QByteArray("int  a;\n\nint b;");
        QTest::newRow("a refusal after pass 1") << QByteArray("int f( {\n\nint  x;\n");
        QTest::newRow("already tidy") << QByteArray("int a;\n");
    }

    // The diff, applied to a copy with `patch -p0`, gives the bytes --tidy writes, and
    // --check --diff itself touches nothing.
    void diffAppliedGivesTheTidiedTree() {
        QFETCH(QByteArray, source);
        const TempDir runtime;
        const TempDir checked;
        const TempDir tidied;
        for (const TempDir* tree : {&checked, &tidied}) {
            QVERIFY(::mkdir(tree->file("src").c_str(), 0755) == 0);
            QVERIFY(::mkdir(tree->file("src/sub dir").c_str(), 0755) == 0);
        }
        writeBoth(checked, tidied, "src/a.c", source.toStdString());
        writeBoth(checked, tidied, "src/sub dir/b.h", source.toStdString());
        writeBoth(checked, tidied, "src/sub dir/clean.h", "int a;\n");
        // A name patch would read as two, and one it reads only quoted.
        writeBoth(checked, tidied, "src/sub dir/q\"uote\tc.c", source.toStdString());
        const auto before = readFile(checked.file("src/a.c"));

        const ProgramResult diff =
            runIn(checked.path(), {"--check", "--diff", "-r", "src"}, runtime);
        QVERIFY2(diff.exitCode == 0 || diff.exitCode == 1, diff.err.c_str());
        QCOMPARE(readFile(checked.file("src/a.c")), before);
        QCOMPARE(diff.out.empty(), source == "int a;\n");
        checked.write("patch.diff", diff.out);
        const ProgramResult patched =
            runProgram({"/bin/sh", "-c", "cd \"$0\" && patch -p0 -s <patch.diff", checked.path()});
        QVERIFY2(patched.exitCode == 0, (patched.out + patched.err).c_str());

        (void)runIn(tidied.path(), {"--tidy", "-r", "src"}, runtime);
        for (const char* name :
             {"src/a.c", "src/sub dir/b.h", "src/sub dir/clean.h", "src/sub dir/q\"uote\tc.c"}) {
            QCOMPARE(readFile(checked.file(name)), readFile(tidied.file(name)));
        }
    }

    // -z: each name as it is, ended by NUL, for xargs -0; without it, one line a name, shown
    // escaped.
    void namesEndedByNul() {
        const TempDir runtime;
        const TempDir dir;
        dir.write("line\nbreak.c", "int  a;\n");
        dir.write("two words.c", "int  a;\n");
        dir.write("tidy.c", "int a;\n");
        const ProgramResult nul = runIn(dir.path(), {"--check", "-z", "."}, runtime);
        QCOMPARE(nul.exitCode, 1);
        QCOMPARE(nul.out, std::string("./line\nbreak.c\0./two words.c\0", 29));
        const ProgramResult lines = runIn(dir.path(), {"--check", "."}, runtime);
        QCOMPARE(lines.out, std::string("./line\\x0Abreak.c\n./two words.c\n"));
    }

    // A read-only file --tidy would leave alone is told as such, not listed as one it would
    // change; a file whose formatter would refuse it once its empty lines are out is told why,
    // and still listed, since --tidy takes its empty lines out. Exit 1 either way.
    void filesTidyWouldNotFinish() {
        const TempDir runtime;
        const TempDir dir;
        dir.write("locked.c", "int  a;\n\nint b;\n", 0444);
        dir.write("broken.c", "int f( {\n\nint  x;\n");
        dir.write("fine.c", "int  a;\n");
        const ProgramResult check = runIn(dir.path(), {"--check", "."}, runtime);
        QCOMPARE(check.exitCode, 1);
        QCOMPARE(check.out, std::string("./broken.c\n./fine.c\n"));
        const std::vector<std::string> lines = linesOf(check.err);
        const auto has = [&](const std::string& line) {
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        };
        QVERIFY2(has("./locked.c: read-only file; left as it is"), check.err.c_str());
        QVERIFY2(has("./broken.c: syntax error near line 1 keeps it from being formatted; not "
                     "formatted (empty lines removed)"),
                 check.err.c_str());
        QCOMPARE(lines.back(),
                 std::string("files: 3, would change: 2, unchanged: 0, could not be checked: 1"));
    }
};

QTEST_GUILESS_MAIN(TestCheckListing)
#include "test_check_listing.moc"
