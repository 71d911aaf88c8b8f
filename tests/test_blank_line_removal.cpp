// Removing the empty lines of the selected file, on disk.
#include "tests/support/engine_fixture.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"
#include "engine/tidy_engine.h"

#include <QtTest>
#include <cerrno>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Lets Reason travel as a test data column through addColumn and QFETCH. The macro has to stand
// outside any namespace, hence the qualified name.
Q_DECLARE_METATYPE(tarvelin::Reason)

using namespace tarvelin;
using namespace tarvelin::testing;

namespace {

using Fixture = EngineFixture;


} // namespace

// The tests work on real files: they write them into a TempDir, run tidyFile() through the fixture
// and read the bytes back. Only the yield, where the window would get its turn, is faked, so a
// test can count the yields or act in the middle of a run.
class TestBlankLineRemoval : public QObject {
    Q_OBJECT

private slots:
    void rewritesTheSelectedFile_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        // The last line gains an end although the input had none.
        QTest::newRow("a, empty, b") << QByteArray("a\r\n\r\nb") << QByteArray("a\r\nb\r\n");
        QTest::newRow("only empty lines") << QByteArray("\r\n\r\n") << QByteArray();
        QTest::newRow("empty file") << QByteArray() << QByteArray();
        // These two bytes are not valid UTF-8, so they come through only if the text is handled as
        // bytes.
        QTest::newRow("GBK") << QByteArray("\xd6\xd0\r\n\r\n") << QByteArray("\xd6\xd0\r\n");
        QTest::newRow("LF only") << QByteArray("a\n\nb\n") << QByteArray("a\nb\n");
        // Traced: "a\r\n" stays, the bare "\n" goes, the lone "\r" after b becomes "\r\n", "c\n"
        // stays, the empty "\r\n" goes, and d gains "\r\n" although the line before it ends in
        // "\n".
        QTest::newRow("mixed line ends")
            << QByteArray("a\r\n\nb\rc\n\r\nd") << QByteArray("a\r\nb\r\nc\nd\r\n");
        // With only LF in the file, the end added to the last line is "\n", not "\r\n".
        QTest::newRow("LF, last line without an end")
            << QByteArray("a\n\nb\nc") << QByteArray("a\nb\nc\n");
    }

    void rewritesTheSelectedFile() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        TempDir dir;
        const std::string main = dir.write("main.c", "int main;\r\n");
        const std::string target =
            dir.write("b.c", std::string_view(input.data(), static_cast<std::size_t>(input.size())));
        Fixture f;
        f.select(main, "b.c");
        f.engine.tidyFile();

        QCOMPARE(readFile(target), expected.toStdString());
        const TidyState& state = f.engine.state();
        QVERIFY(state.failures.empty());
        QCOMPARE(f.fakes.yield.calls, 1);
        // The exact listing also proves that no temporary file stays behind.
        QCOMPARE(listNames(dir.path()), (std::vector<std::string>{"b.c", "main.c"}));
    }

    void keepsPermissionBits() {
        TempDir dir;
        // The empty line matters: without it the file would not be written and its mode would
        // prove nothing.
        const std::string path = dir.write("run.c", "a\r\n\r\nb\r\n", 0750);
        Fixture f;
        f.select(path, "run.c");
        f.engine.tidyFile();
        QCOMPARE(readFile(path), std::string("a\r\nb\r\n"));
        QCOMPARE(int(statusOf(path).st_mode & 07777), 0750);
    }

    // A file already free of empty lines is not written: its time stays.
    void unchangedFileKeepsItsTime() {
        TempDir dir;
        const std::string path = dir.write("ok.c", "a\r\nb\r\n");
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        QVERIFY(::utimensat(AT_FDCWD, path.c_str(), old, 0) == 0);
        // A new file renamed over the old one could carry the old time, but not the same inode.
        const ino_t inode = statusOf(path).st_ino;
        Fixture f;
        f.select(path, "ok.c");
        f.engine.tidyFile();
        QCOMPARE(statusOf(path).st_mtim.tv_sec, time_t(1000000000));
        QCOMPARE(statusOf(path).st_ino, inode);
        QCOMPARE(readFile(path), std::string("a\r\nb\r\n"));
    }

    void failuresLeaveTheFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Reason>("reason");
        // The errno, set only with Reason::System; the other reasons expect 0.
        QTest::addColumn<int>("error");
        QTest::newRow("read-only") << "read-only" << Reason::ReadOnly << 0;
        QTest::newRow("UTF-16") << "utf16" << Reason::WideText << 0;
        QTest::newRow("NUL byte") << "nul" << Reason::HoldsNul << 0;
        QTest::newRow("vanished") << "vanished" << Reason::System << ENOENT;
        QTest::newRow("became a FIFO") << "fifo" << Reason::NotRegular << 0;
    }

    void failuresLeaveTheFile() {
        QFETCH(QString, kind);
        QFETCH(Reason, reason);
        QFETCH(int, error);
        TempDir dir;
        const std::string main = dir.write("main.c", "x\r\n");
        // The lengths are explicit because the contents hold NUL bytes, at which a plain literal
        // would be cut. The literals are split because "a" and "E" are hex digits and would be
        // read into the escape before them.
        const std::string content =
            kind == "utf16" ? std::string("\xff\xfe" "a\0\r\0\n\0\r\0\n\0", 12)
            : kind == "nul" ? std::string("\x7f" "ELF\0\r\n\r\n\0", 10)
                            : std::string("a\r\n\r\nb");
        const std::string path = dir.write("t.c", content, kind == "read-only" ? 0444 : 0644);
        Fixture f;
        f.select(main, "t.c");
        // The file changes only after it was selected, so tidyFile() meets something other than
        // what was listed.
        if (kind == "vanished") {
            ::unlink(path.c_str());
        } else if (kind == "fifo") {
            ::unlink(path.c_str());
            QVERIFY(::mkfifo(path.c_str(), 0644) == 0);
        }
        f.engine.tidyFile();

        const auto& failures = f.engine.state().failures;
        QCOMPARE(failures.size(), std::size_t(1));
        QCOMPARE(failures[0].path, path);
        QCOMPARE(failures[0].reason, reason);
        QCOMPARE(failures[0].error, error);
        // The other two kinds leave nothing to compare: one file is gone, and reading a FIFO could
        // block.
        if (kind == "read-only" || kind == "utf16" || kind == "nul") {
            QCOMPARE(readFile(path), content);
        }
        QCOMPARE(f.fakes.yield.calls, 1);
        // Vanished leaves main.c alone; otherwise there are two names, and a temporary would make
        // one more.
        QCOMPARE(listNames(dir.path()).size(), std::size_t(kind == "vanished" ? 1 : 2));
    }

    // A write that fails midway leaves the original and no temporary.
    void writeFailsMidway() {
        TempDir dir;
        std::string original;
        // About 269,000 bytes, and still about 229,000 without the empty lines, far above the
        // 8,192 the child may write.
        for (int i = 0; i < 20000; ++i) {
            original += "line " + std::to_string(i) + "\r\n\r\n";
        }
        // The open modes of file and folder let the child write here even as another user, so that
        // the size limit is what stops it.
        const std::string path = dir.write("big.c", original, 0666);
        ::chmod(dir.path().c_str(), 0777);
        // The limit and the ignored signal belong to the whole process, so they are set in a child
        // and end with it.
        const int status = runInChildAsUser([&] {
            // By default SIGXFSZ kills the process; ignored, the write past the limit fails with
            // an error the engine can report.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{8 * 1024, 8 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            Fixture f;
            f.select(path, "big.c");
            f.engine.tidyFile();
            const auto& failures = f.engine.state().failures;
            // The result travels as the exit status, since a QCOMPARE failing in the child would
            // not fail this test.
            return failures.size() == 1 && failures[0].path == path ? 0 : 1;
        });
        QCOMPARE(status, 0);
        QCOMPARE(readFile(path), original);
        QCOMPARE(listNames(dir.path()), std::vector<std::string>{"big.c"});
    }

    // What a handler does at the yield cannot redirect the write to another file.
    void yieldCannotRedirectTheWrite() {
        TempDir dir;
        const std::string a = dir.write("a.c", "a\r\n\r\n");
        const std::string b = dir.write("b.c", "b\r\n\r\n");
        Fixture f;
        f.select(a, "a.c");
        // The check sits in a lambda of its own because QCOMPARE leaves by a plain return, which a
        // handler returning AfterYield cannot hold.
        f.fakes.yield.onYield = [&](int) {
            // The file is open but not yet written when the window gets its turn.
            [&] { QCOMPARE(readFile(a), std::string("a\r\n\r\n")); }();
            // Moves the selection to b.c; if the write looked the selection up again after the
            // yield, b.c would lose its empty line instead of a.c.
            f.engine.state().sources.select(1);
            return AfterYield::Continue;
        };
        f.engine.tidyFile();
        QCOMPARE(readFile(a), std::string("a\r\n"));
        QCOMPARE(readFile(b), std::string("b\r\n\r\n"));
    }

    // The program ending at the yield leaves the file in hand as it was.
    void quitAtTheYieldTouchesNothing() {
        TempDir dir;
        const std::string a = dir.write("a.c", "a\r\n\r\n");
        Fixture f;
        f.select(a, "a.c");
        f.fakes.yield.onYield = [](int) { return AfterYield::Quit; };
        f.engine.tidyFile();
        QVERIFY(f.engine.state().quitRequested);
        QCOMPARE(readFile(a), std::string("a\r\n\r\n"));
        // Quitting is not a failure, so nothing is recorded against the file.
        QVERIFY(f.engine.state().failures.empty());
    }

    void nothingSelectedDoesNothing() {
        TempDir dir;
        const std::string a = dir.write("a.c", "a\r\n\r\n");
        Fixture f;
        // Dropping a file lists its folder but selects nothing, so tidyFile() returns before its
        // yield.
        f.engine.dropFile(a);
        f.engine.tidyFile();
        QCOMPARE(f.fakes.yield.calls, 0);
        QCOMPARE(readFile(a), std::string("a\r\n\r\n"));
    }

    void nonUtf8NameIsTidied() {
        TempDir dir;
        // Not valid UTF-8: a round trip through QString would lose these bytes, and the file would
        // no longer be found.
        const std::string name = "\xd6\xd0\xce\xc4.c";
        const std::string path = dir.write(name, "x\r\n\r\ny");
        Fixture f;
        f.select(path, name);
        f.engine.tidyFile();
        QCOMPARE(readFile(path), std::string("x\r\ny\r\n"));
    }
};

// No application object is created; the tests need no event loop, as the yields are faked.
QTEST_APPLESS_MAIN(TestBlankLineRemoval)
#include "test_blank_line_removal.moc"
