// Removing the empty lines of one file, on disk: pass 1 of a file, and a batch stopped before it.
#include "tests/support/engine_fixture.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"
#include "engine/pass_one.h"

#include <QtTest>
#include <cerrno>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Checks the removal of empty lines against real files in temporary folders, looking afterwards at
// bytes, mode, times and the folder's listing. Most tests go through passOne, which calls the
// single-file pass without an engine; the test of an early quit steps the engine itself through
// begin, advance and stop. The table-driven tests take their rows from the slot of the same name
// ending in _data, and Reason is declared to Qt's metatype system so that it can be a column
// there. One hook, afterPassOneOpens, is shared by the whole program, so the test that sets it
// must clear it again.
Q_DECLARE_METATYPE(tarvelin::Reason)

using namespace tarvelin;
using namespace tarvelin::testing;

namespace {

using Fixture = EngineFixture;

// Pass 1 of the file `name` of the folder at `folder`.
PassOneResult passOne(const std::string& folder, const std::string& name) {
    // A folder that cannot be opened becomes a Left result carrying that failure, so callers check
    // a single result type.
    auto opened = Folder::open(folder + "/");
    if (!opened) {
        return PassOneResult{PassOneEnd::Left, opened.failure(), 0, {}};
    }
    return tidyOneFile(PassOneRequest{opened.value(), name});
}

} // namespace

class TestBlankLineRemoval : public QObject {
    Q_OBJECT

private slots:
    void rewritesTheFile_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("a, empty, b") << QByteArray("a\r\n\r\nb") << QByteArray("a\r\nb\r\n");
        QTest::newRow("only empty lines") << QByteArray("\r\n\r\n") << QByteArray();
        QTest::newRow("empty file") << QByteArray() << QByteArray();
        QTest::newRow("GBK") << QByteArray("\xd6\xd0\r\n\r\n") << QByteArray("\xd6\xd0\r\n");
        QTest::newRow("LF only") << QByteArray("a\n\nb\n") << QByteArray("a\nb\n");
        // Read as six lines: a (CRLF), empty (LF), b (lone CR), c (LF), empty (CRLF), d (no end).
        // The lone CR and the missing end both come out as CRLF, while c keeps its LF.
        QTest::newRow("mixed line ends")
            << QByteArray("a\r\n\nb\rc\n\r\nd") << QByteArray("a\r\nb\r\nc\nd\r\n");
        QTest::newRow("LF, last line without an end")
            << QByteArray("a\n\nb\nc") << QByteArray("a\nb\nc\n");
    }

    void rewritesTheFile() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        TempDir dir;
        const std::string main = dir.write("main.c", "int main;\r\n");
        const std::string target =
            dir.write("b.c", std::string_view(input.data(), static_cast<std::size_t>(input.size())));
        const PassOneResult result = passOne(dir.path(), "b.c");

        QCOMPARE(readFile(target), expected.toStdString());
        QVERIFY(!result.failure);
        // The expected end is derived from the row: only "empty file" has equal input and output,
        // so only it must report AlreadyTidy.
        QCOMPARE(result.end, input == expected ? PassOneEnd::AlreadyTidy : PassOneEnd::Tidied);
        QCOMPARE(readFile(main), std::string("int main;\r\n"));
        // An exact listing also catches a temporary file left behind.
        QCOMPARE(listNames(dir.path()), (std::vector<std::string>{"b.c", "main.c"}));
    }

    void keepsPermissionBits() {
        TempDir dir;
        const std::string path = dir.write("run.c", "a\r\n\r\nb\r\n", 0750);
        QCOMPARE(passOne(dir.path(), "run.c").end, PassOneEnd::Tidied);
        QCOMPARE(readFile(path), std::string("a\r\nb\r\n"));
        // The mask drops the file-type bits but keeps setuid, setgid and sticky in the comparison.
        QCOMPARE(int(statusOf(path).st_mode & 07777), 0750);
    }

    // A file already free of empty lines is not written: its time stays.
    void unchangedFileKeepsItsTime() {
        TempDir dir;
        const std::string path = dir.write("ok.c", "a\r\nb\r\n");
        // A time far in the past makes any write visible, since writing would move it to the
        // present.
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        QVERIFY(::utimensat(AT_FDCWD, path.c_str(), old, 0) == 0);
        const ino_t inode = statusOf(path).st_ino;
        QCOMPARE(passOne(dir.path(), "ok.c").end, PassOneEnd::AlreadyTidy);
        QCOMPARE(statusOf(path).st_mtim.tv_sec, time_t(1000000000));
        // The inode is compared too, because a replacement file given the old time would pass the
        // time check alone.
        QCOMPARE(statusOf(path).st_ino, inode);
        QCOMPARE(readFile(path), std::string("a\r\nb\r\n"));
    }

    void failuresLeaveTheFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Reason>("reason");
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
        // The lengths are explicit because a string built from a bare literal would end at its
        // first NUL. The literals are split after \xfe and \x7f because the a and E that follow
        // are hexadecimal digits and would be taken into the escape. Both contents hold an empty
        // line, so staying unchanged means the file was refused, not that there was nothing to
        // remove.
        const std::string content =
            kind == "utf16" ? std::string("\xff\xfe" "a\0\r\0\n\0\r\0\n\0", 12)
            : kind == "nul" ? std::string("\x7f" "ELF\0\r\n\r\n\0", 10)
                            : std::string("a\r\n\r\nb");
        const std::string path = dir.write("t.c", content, kind == "read-only" ? 0444 : 0644);
        if (kind == "vanished") {
            ::unlink(path.c_str());
        } else if (kind == "fifo") {
            ::unlink(path.c_str());
            // A plain blocking open of a FIFO for reading waits for a writer, so a pass that did
            // this would hang here instead of failing.
            QVERIFY(::mkfifo(path.c_str(), 0644) == 0);
        }
        const PassOneResult result = passOne(dir.path(), "t.c");

        QCOMPARE(result.end, PassOneEnd::Left);
        QVERIFY(result.failure);
        QCOMPARE(result.failure->path, path);
        QCOMPARE(result.failure->reason, reason);
        QCOMPARE(result.failure->error, error);
        // The other two kinds have no content to compare: one file is gone, and the FIFO has no
        // writer.
        if (kind == "read-only" || kind == "utf16" || kind == "nul") {
            QCOMPARE(readFile(path), content);
        }
        QCOMPARE(readFile(main), std::string("x\r\n"));
        QCOMPARE(listNames(dir.path()).size(), std::size_t(kind == "vanished" ? 1 : 2));
    }

    // A write that fails midway leaves the original and no temporary.
    void writeFailsMidway() {
        TempDir dir;
        std::string original;
        // This gives 268,890 bytes, and still 228,890 without the empty lines, far above the
        // 8,192-byte limit set below, so the write has to fail partway.
        for (int i = 0; i < 20000; ++i) {
            original += "line " + std::to_string(i) + "\r\n\r\n";
        }
        // Everyone may write the file and, after the chmod, the folder, so the child meets the
        // size limit and not a permission error.
        const std::string path = dir.write("big.c", original, 0666);
        ::chmod(dir.path().c_str(), 0777);
        // The limit and the signal setting belong to a process, so they are confined to a child;
        // its verdict comes back as the exit status, 0 for the expected failure.
        const int status = runInChildAsUser([&] {
            // By default SIGXFSZ kills the process at the limit; ignored, it lets the write return
            // an error that the pass can report.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{8 * 1024, 8 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const PassOneResult result = passOne(dir.path(), "big.c");
            return result.end == PassOneEnd::Left && result.failure && result.failure->path == path
                       ? 0
                       : 1;
        });
        QCOMPARE(status, 0);
        QCOMPARE(readFile(path), original);
        QCOMPARE(listNames(dir.path()), std::vector<std::string>{"big.c"});
    }

    // Whatever happens while the file is open and not yet written, the write goes to the file
    // named when it was opened, and no other.
    void nothingRedirectsTheWrite() {
        TempDir dir;
        const std::string a = dir.write("a.c", "a\r\n\r\n");
        const std::string b = dir.write("b.c", "b\r\n\r\n");
        // Static, so that the hook's lambda can use them without a capture.
        static std::string inHand;
        static std::optional<std::string> seenWhileOpen;
        inHand = a;
        afterPassOneOpens = [](int, const std::string&) { seenWhileOpen = readFile(inHand); };
        const PassOneResult result = passOne(dir.path(), "a.c");
        // Cleared before the first check, because a failing QCOMPARE returns at once and would
        // leave the hook set for later tests.
        afterPassOneOpens = nullptr;
        // The file is open but not yet written when others get their turn.
        QCOMPARE(seenWhileOpen, std::optional<std::string>("a\r\n\r\n"));
        QCOMPARE(result.end, PassOneEnd::Tidied);
        QCOMPARE(readFile(a), std::string("a\r\n"));
        QCOMPARE(readFile(b), std::string("b\r\n\r\n"));
    }

    // The program ending before the first file leaves the file as it was, with no failure.
    void quitBeforeTheFileTouchesNothing() {
        TempDir dir;
        const std::string a = dir.write("a.c", "a\r\n\r\n");
        Fixture f;
        BatchRequest request;
        request.chosenPath = a;
        QVERIFY(f.engine.begin(std::move(request)).empty());
        // The first step only lists the files, so the stop falls between the listing and the first
        // file.
        QCOMPARE(f.engine.advance().kind, StepKind::Listed);
        f.engine.stop();
        QCOMPARE(f.engine.advance().kind, StepKind::Ended);
        QVERIFY(!f.engine.batchRunning());
        QVERIFY(f.engine.report().interrupted);
        QCOMPARE(readFile(a), std::string("a\r\n\r\n"));
        // A file not reached does not count as left: it is in the report as NotReached, without a
        // failure.
        QVERIFY(leftByTheBatch(f.engine.report()).empty());
        QCOMPARE(kinds(f.engine.report()),
                 (std::vector<std::pair<TidyOutcome, FormatOutcome>>{
                     {TidyOutcome::NotReached, FormatOutcome::NotReached}}));
    }

    // Only the file named is touched: a name the folder does not hold leaves the folder as it
    // is.
    void nameNotThereTouchesNothing() {
        TempDir dir;
        const std::string a = dir.write("a.c", "a\r\n\r\n");
        const PassOneResult result = passOne(dir.path(), "b.c");
        QCOMPARE(result.end, PassOneEnd::Left);
        QCOMPARE(result.failure, std::optional(systemFailure(dir.file("b.c"), ENOENT)));
        QCOMPARE(readFile(a), std::string("a\r\n\r\n"));
        QCOMPARE(listNames(dir.path()), std::vector<std::string>{"a.c"});
    }

    void nonUtf8NameIsTidied() {
        TempDir dir;
        // These bytes are not valid UTF-8, so a conversion to Unicode text and back would lose the
        // name.
        const std::string name = "\xd6\xd0\xce\xc4.c";
        const std::string path = dir.write(name, "x\r\n\r\ny");
        QCOMPARE(passOne(dir.path(), name).end, PassOneEnd::Tidied);
        QCOMPARE(readFile(path), std::string("x\r\ny\r\n"));
    }
};

// Makes a main without an application object, so tests added here cannot rely on one.
QTEST_APPLESS_MAIN(TestBlankLineRemoval)
#include "test_blank_line_removal.moc"
