// A journal is believed only as far as it is one a run writes: each line whole, each number
// within its range, each name one entry of its folder, each file a regular file of this user
// that nobody else may write. Anything else is named, file and line, and never thrown.
#include "core/journal_reading.h"
#include "tests/support/temp_dir.h"

#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvelin;
using namespace tarvelin::testing;

namespace {

// The bytes of `text` as the journal writes names: two lower-case hexadecimal digits each.
std::string hexOf(std::string_view text) {
    // The length is passed along with the pointer, so a NUL inside `text` is encoded as "00" and
    // does not end the name early. The rows about NUL rely on this.
    return QByteArray(text.data(), static_cast<qsizetype>(text.size())).toHex().toStdString();
}

// The lines of a meta file as a run writes it, of the folder "/s/" (device 2049, inode 1234).
std::vector<std::string> metaLines() {
    // The position in this list is the line number a failure names: folder is 1, old is 6. Modes
    // are written in decimal, so 420 here is 0644.
    return {"folder 2049 1234 " + hexOf("/s/"),
            "name " + hexOf("a.c"),
            "owner 1000 1000 420",
            "times 1 2 3 4",
            "attribute " + hexOf("user.origin") + " " + hexOf("hand"),
            "old 0123456789abcdef0123456789abcdef:15"};
}

// The folders a meta file may name. An otherwise well-formed folder line is refused when its
// device, inode and path are not found here, as the row with inode 9999 shows.
const std::vector<JournaledFolder> kRunFolders{{"/s/", 2049, 1234}};

// Every line gets its line end, the last one too, because a text that stops without one counts as
// cut short. No lines at all give an empty text.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// The meta file `text` parsed: 0 when believed, else the line number its failure names.
int damagedLine(const std::string& text) {
    const auto entry = parseMeta(text, "entry-1", kRunFolders, "/j/entry-1.meta");
    if (entry) {
        return 0;
    }
    // A failure of another reason or naming another file gives -1, which no row expects, so the
    // caller's comparison fails whatever line the failure named.
    if (entry.failure().reason != Reason::JournalDamaged ||
        entry.failure().path != "/j/entry-1.meta") {
        return -1;
    }
    // The failure's detail is the line number in decimal text, nothing more.
    return std::stoi(entry.failure().detail);
}

} // namespace

// Most tests here are table-driven: Qt Test runs the function ending in _data first, then the test
// of the same name once for each row. In the tables for meta files and headers, the damaged column
// is the line number the failure must name, counted from 1, and a line that is missing altogether
// is reported at the number just past the last line.
class TestJournalReading : public QObject {
    Q_OBJECT

private slots:
    // What a run writes is read back whole.
    void metaAsWritten() {
        const auto entry =
            parseMeta(joined(metaLines()), "entry-1", kRunFolders, "/j/entry-1.meta");
        // QVERIFY leaves the test when it fails, so value() below is only reached for an entry
        // that was believed.
        QVERIFY(entry);
        QCOMPARE(entry.value().key, std::string("entry-1"));
        QCOMPARE(entry.value().folder.path, std::string("/s/"));
        QCOMPARE(entry.value().folder.inode, ino_t(1234));
        QCOMPARE(entry.value().name, std::string("a.c"));
        QCOMPARE(entry.value().likeness.owner, uid_t(1000));
        QCOMPARE(entry.value().likeness.mode, mode_t(0644));
        // The times line holds two pairs of seconds and nanoseconds. In "times 1 2 3 4" the second
        // pair is the modification time, so its nanoseconds are 4.
        QCOMPARE(entry.value().likeness.modified.tv_nsec, 4L);
        QVERIFY(entry.value().likeness.keepTimes);
        QCOMPARE(entry.value().likeness.attributes.size(), std::size_t(1));
        QCOMPARE(entry.value().likeness.attributes[0].second, std::string("hand"));
        QCOMPARE(entry.value().oldDigest, std::string("0123456789abcdef0123456789abcdef:15"));
    }

    void damagedMeta_data() {
        QTest::addColumn<int>("line");        // the line changed, from 1; past the end: added
        QTest::addColumn<QByteArray>("text"); // its new text; "-" takes it out
        QTest::addColumn<int>("damaged");     // the line the failure names
        const auto row = [](const char* name, int line, const std::string& text, int damaged) {
            QTest::newRow(name) << line << QByteArray::fromStdString(text) << damaged;
        };
        row("folder not hexadecimal", 1, "folder 2049 1234 zz", 1);
        row("folder relative", 1, "folder 2049 1234 " + hexOf("s/"), 1);
        row("folder without its slash", 1, "folder 2049 1234 " + hexOf("/s"), 1);
        // The explicit length 4 keeps the bytes after the NUL. The path still starts and ends with
        // a slash, so the NUL is the only thing wrong with it.
        row("folder with NUL", 1, "folder 2049 1234 " + hexOf(std::string("/s\0/", 4)), 1);
        row("folder not the run's", 1, "folder 2049 9999 " + hexOf("/s/"), 1);
        // Twenty nines are more than 64 bits can hold (the largest value is 18446744073709551615),
        // so the number must be refused, not wrapped round.
        row("device past its range", 1, "folder 99999999999999999999 1234 " + hexOf("/s/"), 1);
        row("device negative", 1, "folder -1 1234 " + hexOf("/s/"), 1);
        row("name going up", 2, "name " + hexOf("../outside.c"), 2);
        row("name through a folder", 2, "name " + hexOf("sub/../../x.c"), 2);
        row("name dot dot", 2, "name " + hexOf(".."), 2);
        row("name dot", 2, "name " + hexOf("."), 2);
        row("name empty", 2, "name ", 2);
        row("name with NUL", 2, "name " + hexOf(std::string("a\0b", 3)), 2);
        // 256 bytes is one more than the 255 Linux allows for one folder entry.
        row("name too long", 2, "name " + hexOf(std::string(256, 'a')), 2);
        row("name with an odd digit", 2, "name 612e6", 2);
        // These digits spell "a.c", the same name as in the undamaged file. Only their case
        // differs, and a run writes lower case.
        row("name in upper case", 2, "name 612E63", 2);
        row("owner garbled", 3, "owner garbled", 3);
        row("owner a field short", 3, "owner 1000 1000", 3);
        row("owner a field more", 3, "owner 1000 1000 420 1", 3);
        row("owner with trailing text", 3, "owner 1000 1000 420x", 3);
        row("owner with two spaces", 3, "owner 1000  1000 420", 3);
        // 4294967295 is uid_t(-1), which chown takes as "leave the owner as it is", so it can't
        // stand for a real owner. The next row is one more and no longer fits 32 bits.
        row("owner that chown leaves", 3, "owner 4294967295 1000 420", 3);
        row("owner past its range", 3, "owner 4294967296 1000 420", 3);
        row("group negative", 3, "owner 1000 -1 420", 3);
        // 4096 is octal 010000, the first value past the permission bits 07777, which is 4095.
        row("mode past 07777", 3, "owner 1000 1000 4096", 3);
        row("mode 0000", 3, "owner 1000 1000 0", 3);
        // 292 is 0444: a valid mode, but one without any write bit.
        row("mode nobody may write", 3, "owner 1000 1000 292", 3);
        row("unknown line", 3, "owned 1000 1000 420", 3);
        // Nanoseconds run from 0 to 999999999; a thousand million would already be the next
        // second.
        row("nanoseconds of a whole second", 4, "times 1 1000000000 3 4", 4);
        row("nanoseconds negative", 4, "times 1 2 3 -4", 4);
        row("seconds past their range", 4, "times 1 2 99999999999999999999 4", 4);
        row("attribute without namespace", 5, "attribute " + hexOf("origin") + " 6869", 5);
        row("attribute of an empty name", 5, "attribute " + hexOf("user.") + " 6869", 5);
        row("attribute value odd", 5, "attribute " + hexOf("user.origin") + " 686", 5);
        // 65537 bytes is one more than 64 KiB, the largest extended attribute value Linux takes.
        row("attribute value too large", 5,
            "attribute " + hexOf("user.origin") + " " + hexOf(std::string(65537, 'v')), 5);
        row("old not a digest", 6, "old zz", 6);
        // Sixteen hexadecimal digits before the colon, where the digest in metaLines() has
        // thirty-two.
        row("old of a digest cut short", 6, "old 0123456789abcdef:15", 6);
        row("old without its length", 6, "old 0123456789abcdef0123456789abcdef:", 6);
        row("old line missing", 6, "-", 6);
        // Without its name line the file has five lines, with the owner line second. That line is
        // not blamed: the missing name is reported at 6, just past the end.
        row("name line missing", 2, "-", 6);
        row("second name line", 7, "name " + hexOf("b.c"), 7);
        row("empty line", 7, "", 7);
    }

    // Each damaged line is named by its number: one a line, never one past it believed.
    void damagedMeta() {
        QFETCH(int, line);
        QFETCH(QByteArray, text);
        QFETCH(int, damaged);
        std::vector<std::string> lines = metaLines();
        const auto at = static_cast<std::size_t>(line - 1);
        if (text == "-") {
            lines.erase(lines.begin() + static_cast<long>(at));
        } else if (at < lines.size()) {
            lines[at] = text.toStdString();
        } else {
            lines.push_back(text.toStdString());
        }
        QCOMPARE(damagedLine(joined(lines)), damaged);
    }

    // A meta file cut short, its last line without its line end, is damaged there.
    void metaCutShort() {
        std::string text = joined(metaLines());
        text.pop_back();
        QCOMPARE(damagedLine(text), 6);
        QCOMPARE(damagedLine(""), 1);
    }

    void header_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("damaged"); // 0: believed
        QTest::newRow("as written") << QByteArray("kind tidy\nbegan 1700000000\n") << 0;
        QTest::newRow("undo") << QByteArray("kind undo\nbegan 1700000000\n") << 0;
        QTest::newRow("kind unknown") << QByteArray("kind mine\nbegan 1700000000\n") << 1;
        QTest::newRow("kind missing") << QByteArray("began 1700000000\n") << 1;
        QTest::newRow("began garbled") << QByteArray("kind tidy\nbegan soon\n") << 2;
        QTest::newRow("began past its range")
            << QByteArray("kind tidy\nbegan 99999999999999999999\n") << 2;
        // This number is well formed and within range. It fails only because header() parses the
        // text under a folder name that says 1700000000.
        QTest::newRow("began not its name's") << QByteArray("kind tidy\nbegan 1600000000\n") << 2;
        QTest::newRow("began missing") << QByteArray("kind tidy\n") << 2;
        QTest::newRow("a line more") << QByteArray("kind tidy\nbegan 1700000000\nkind undo\n") << 3;
        QTest::newRow("cut short") << QByteArray("kind tidy\nbegan 1700000000") << 2;
        // After the word root come r or - for recursive or not, the device, the inode, the birth
        // time, then in hexadecimal the folder's path and the path as given. header() checks the
        // birth time and the given path against these values.
        const std::string root = "root r 2049 1234 1700000000000000001 " + hexOf("/t/") + " " + hexOf("t");
        const auto withRoots = [](const std::string& lines) {
            return QByteArray::fromStdString("kind tidy\nbegan 1700000000\n" + lines);
        };
        QTest::newRow("a root") << withRoots(root + "\n") << 0;
        // A birth time of 0 is accepted, and the given path may go up with "../u", which the name
        // in a meta file may not.
        QTest::newRow("two roots, one without -r")
            << withRoots(root + "\nroot - 2049 77 0 " + hexOf("/u/") + " " + hexOf("../u") + "\n") << 0;
        QTest::newRow("a root without its birth time")
            << withRoots("root - 2049 77 " + hexOf("/u/") + " " + hexOf("u") + "\n") << 3;
        QTest::newRow("a root neither r nor -") << withRoots("root x 2049 77 0 " + hexOf("/u/") + " 75\n") << 3;
        QTest::newRow("a root relative") << withRoots("root r 2049 77 0 " + hexOf("u/") + " 75\n") << 3;
        QTest::newRow("a root's birth negative") << withRoots("root r 2049 77 -5 " + hexOf("/u/") + " 75\n") << 3;
        // "7500" is "u" followed by a NUL byte; the 75 in the rows above is "u" alone.
        QTest::newRow("a root's given path with NUL")
            << withRoots("root r 2049 77 0 " + hexOf("/u/") + " 7500\n") << 3;
        QTest::newRow("a root cut short") << withRoots(root) << 3;
        // The undoes line is believed only under kind undo: the same line that fails at 4 here is
        // accepted in the next row. An undo without one is accepted too, as the second row of this
        // table shows.
        QTest::newRow("undoes in a tidy") << withRoots(root + "\nundoes run-1-2\n") << 4;
        QTest::newRow("undoes") << QByteArray::fromStdString("kind undo\nbegan 1700000000\n" + root + "\nundoes run-1-2\n") << 0;
        // What follows undoes must be a plain run name; one with slashes that climbs out of its
        // folder is refused.
        QTest::newRow("undoes a path")
            << QByteArray::fromStdString("kind undo\nbegan 1700000000\n" + root + "\nundoes run-1/../x\n") << 4;
    }

    // The header is believed only whole, and only when it began when its folder's name says.
    void header() {
        QFETCH(QByteArray, text);
        QFETCH(int, damaged);
        const auto header =
            parseHeader(text.toStdString(), "run-01700000000123456789-42", "/j/header");
        QCOMPARE(header ? 0 : std::stoi(header.failure().detail), damaged);
        if (header) {
            QCOMPARE(header.value().began, std::int64_t(1700000000));
            for (const JournaledRoot& root : header.value().roots) {
                QVERIFY(root.folder.path.starts_with('/'));
                QCOMPARE(root.folder.device, dev_t(2049));
            }
            // The line end in the search text ties the match to the start of a line. In the
            // believed rows that have a recursive root, that root comes first, so roots[0] is the
            // one described by `root` in header_data().
            if (text.contains("\nroot r")) {
                QCOMPARE(header.value().roots[0].folder.birth, std::int64_t(1700000000000000001));
                QCOMPARE(header.value().roots[0].given, std::string("t"));
                QVERIFY(header.value().roots[0].recursive);
            }
            QCOMPARE(header.value().undoes.empty(), !text.contains("undoes"));
        } else {
            QCOMPARE(header.failure().reason, Reason::JournalDamaged);
        }
    }

    // Each folders line that is not one a run writes is left out and named; the others stay.
    void foldersLineByLine() {
        const std::string text = "2049 1234 " + hexOf("/s/") + "\n" + "12 34 zz\n" + "garbled\n" +
                                 "2049 77 " + hexOf("/t/") + "\n" + "2049 78 " + hexOf("u/") + "\n";
        std::vector<Failure> skipped;
        // Damage does not fail the whole call here: the good folders are returned and the failures
        // are collected in `skipped`, in the order of their lines.
        const std::vector<JournaledFolder> folders = parseFolders(text, "/j/folders", skipped);
        QCOMPARE(folders.size(), std::size_t(2));
        QCOMPARE(folders[1].path, std::string("/t/"));
        QCOMPARE(folders[1].inode, ino_t(77));
        QCOMPARE(skipped,
                 (std::vector<Failure>{Failure{"/j/folders", Reason::JournalDamaged, 0, "2"},
                                       Failure{"/j/folders", Reason::JournalDamaged, 0, "3"},
                                       Failure{"/j/folders", Reason::JournalDamaged, 0, "5"}}));
    }

    // Digests are believed all together or not at all, unlike the folders above: one bad line
    // makes the whole text a failure. Repeated digests are both kept, and an empty text is a valid
    // list of none.
    void digests() {
        const std::string one = "0123456789abcdef0123456789abcdef:15";
        QCOMPARE(parseDigests(one + "\n" + one + "\n", "/j/d").value().size(), std::size_t(2));
        QCOMPARE(parseDigests("", "/j/d").value().size(), std::size_t(0));
        const auto damaged = parseDigests(one + "\nnot a digest\n", "/j/d");
        QVERIFY(!damaged);
        QCOMPARE(damaged.failure(), (Failure{"/j/d", Reason::JournalDamaged, 0, "2"}));
        // A digest without its line end is refused, even though all of its characters are there.
        QVERIFY(!parseDigests(one, "/j/d"));
    }

    void counts_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("count"); // -1: none
        QTest::newRow("as written") << QByteArray("4096\n") << qint64(4096);
        QTest::newRow("no line end") << QByteArray("4096") << qint64(-1);
        QTest::newRow("negative") << QByteArray("-1\n") << qint64(-1);
        // 18446744073709551616 is 2 to the power of 64, one past the largest unsigned 64-bit
        // number.
        QTest::newRow("past its range") << QByteArray("18446744073709551616\n") << qint64(-1);
        QTest::newRow("two numbers") << QByteArray("1 2\n") << qint64(-1);
        QTest::newRow("empty") << QByteArray("\n") << qint64(-1);
    }

    void counts() {
        QFETCH(QByteArray, text);
        QFETCH(qint64, count);
        const auto read = countIn(text.toStdString());
        // No count is turned into -1 so that one column can hold both outcomes; a text of "-1" is
        // itself refused, so the two can't be confused.
        QCOMPARE(read ? static_cast<qint64>(*read) : qint64(-1), count);
    }

    void files_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("believed");
        QTest::newRow("private file") << "0600" << true;
        QTest::newRow("readable by others") << "0644" << true;
        QTest::newRow("writable by the group") << "0620" << false;
        QTest::newRow("writable by others") << "0602" << false;
        QTest::newRow("symbolic link") << "link" << false;
        QTest::newRow("FIFO") << "fifo" << false;
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("another's") << "other" << false;
        QTest::newRow("too large") << "large" << false;
    }

    // A journal file is read only when it is a regular file of this user that nobody else
    // may write; a FIFO put in its place is refused without blocking.
    void files() {
        QFETCH(QString, kind);
        QFETCH(bool, believed);
        TempDir dir;
        const std::string path = dir.file("meta");
        if (kind.startsWith('0')) {
            dir.write("meta", "text\n", static_cast<mode_t>(kind.toUInt(nullptr, 8)));
            // chmod is not subject to the umask, so the group and other write bits the row asks
            // for are really set, whatever umask the test runs under.
            QVERIFY(::chmod(path.c_str(), static_cast<mode_t>(kind.toUInt(nullptr, 8))) == 0);
        } else if (kind == "link") {
            // The target is a private regular file that would be believed by itself, so the link
            // is the only ground for refusal.
            dir.write("target", "text\n", 0600);
            QVERIFY(::symlink("target", path.c_str()) == 0);
        } else if (kind == "fifo") {
            // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would
            // hang the test here.
            QVERIFY(::mkfifo(path.c_str(), 0600) == 0);
        } else if (kind == "folder") {
            QVERIFY(::mkdir(path.c_str(), 0700) == 0);
        } else if (kind == "other") {
            if (::geteuid() != 0) {
                QSKIP("needs root, to give a file to another user");
            }
            // Mode 0600 leaves the owner as the only thing wrong with the file.
            dir.write("meta", "text\n", 0600);
            QVERIFY(::chown(path.c_str(), 65534, 65534) == 0);
        } else {
            // One byte more than the largest journal text that is read.
            dir.write("meta", std::string(kLargestJournalText + 1, 'x'), 0600);
        }
        UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const auto text = readJournalFile(folder.get(), "meta", path);
        QCOMPARE(text.ok(), believed);
        if (believed) {
            QCOMPARE(text.value(), std::string("text\n"));
        } else if (kind == "large") {
            QCOMPARE(text.failure(), (Failure{path, Reason::JournalDamaged, 0, "1"}));
        } else {
            QCOMPARE(text.failure(), (Failure{path, Reason::JournalNotPrivate}));
        }
        // A file that isn't there is a failure of its own kind, which callers can tell apart with
        // isMissing(). This is checked again in every row.
        const auto missing = readJournalFile(folder.get(), "none", dir.file("none"));
        QVERIFY(!missing && isMissing(missing.failure()));
    }

    void folders_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("believed");
        QTest::newRow("private") << "0700" << true;
        QTest::newRow("readable by others") << "0755" << true;
        QTest::newRow("writable by the group") << "0770" << false;
        QTest::newRow("writable by others") << "0703" << false;
        QTest::newRow("symbolic link") << "link" << false;
        QTest::newRow("regular file") << "file" << false;
        QTest::newRow("another's") << "other" << false;
    }

    // A journal folder is opened only when it is a folder of this user that nobody else may
    // write, never through a link.
    void folders() {
        QFETCH(QString, kind);
        QFETCH(bool, believed);
        TempDir dir;
        const std::string path = dir.file("run-1");
        if (kind.startsWith('0')) {
            QVERIFY(::mkdir(path.c_str(), 0700) == 0);
            // mkdir's mode is cut down by the umask, so the row's mode is set afterwards with
            // chmod.
            QVERIFY(::chmod(path.c_str(), static_cast<mode_t>(kind.toUInt(nullptr, 8))) == 0);
        } else if (kind == "link") {
            // The folder behind the link is private and would be opened under its own name; only
            // the link leads to refusal.
            QVERIFY(::mkdir(dir.file("elsewhere").c_str(), 0700) == 0);
            QVERIFY(::symlink("elsewhere", path.c_str()) == 0);
        } else if (kind == "file") {
            dir.write("run-1", "", 0600);
        } else {
            if (::geteuid() != 0) {
                QSKIP("needs root, to give a folder to another user");
            }
            QVERIFY(::mkdir(path.c_str(), 0700) == 0 && ::chown(path.c_str(), 65534, 65534) == 0);
        }
        UniqueFd home(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const auto opened = openJournalFolder(home.get(), "run-1", path);
        QCOMPARE(opened.ok(), believed);
        if (!believed) {
            // Every refusal has the same reason here, a link or a regular file included.
            QCOMPARE(opened.failure(), (Failure{path, Reason::JournalNotPrivate}));
        }
    }
};

// These tests need no application object or event loop, so none is created.
QTEST_APPLESS_MAIN(TestJournalReading)
#include "test_journal_reading.moc"
