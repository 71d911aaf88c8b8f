// The list of work: which files of a folder are listed, and in which order.
#include "core/folder.h"
#include "engine/source_list.h"
#include "tests/support/temp_dir.h"

#include <QtTest>
#include <cerrno>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

using namespace tarvelin;
using tarvelin::testing::TempDir;

namespace {

// Gives the entries in the list's own order, so comparing the result checks sorting as well as
// membership. Latin-1 turns each byte of a name into one character, whatever the encoding.
QStringList names(const SourceList& list) {
    QStringList out;
    for (const auto& e : list.entries()) {
        out << QString::fromLatin1(e.c_str());
    }
    return out;
}

} // namespace

// Each `_data` slot fills the table that the slot of the same name runs over, once per row. Tests
// that need files build their own folder and list, so no state passes from one to the next.
class TestFileList : public QObject {
    Q_OBJECT

private slots:
    void pattern_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("matches");
        QTest::newRow("c") << "a.c" << true;
        QTest::newRow("h") << "a.h" << true;
        QTest::newRow("upper C") << "MAIN.C" << true;
        QTest::newRow("upper H") << "x.H" << true;
        QTest::newRow("cpp") << "a.cpp" << false;
        QTest::newRow("c in the middle") << "a.c.txt" << false;
        QTest::newRow("bare c") << "c" << false;
        // The part before the dot may be empty. The pattern alone does not keep out names that
        // begin with a dot; the listing does that, as `.hidden.c` shows below.
        QTest::newRow("only the dot") << ".c" << true;
        QTest::newRow("two dots") << "a..h" << true;
        QTest::newRow("orig backup") << "a.c.orig" << false;
    }

    void pattern() {
        QFETCH(QString, name);
        QFETCH(bool, matches);
        QCOMPARE(matchesPattern(name.toStdString(), SourceList::kPattern), matches);
    }

    void wildcards_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("patterns");
        QTest::addColumn<bool>("matches");
        QTest::newRow("question mark") << "ab.c" << "a?.c" << true;
        QTest::newRow("question needs one") << "a.c" << "a?.c" << false;
        // The first star takes `X`; the second has to grow over `Xc` before the final `.c` fits.
        QTest::newRow("backtracking star") << "aXbXc.c" << "a*b*.c" << true;
        // A semicolon separates alternatives: `z.y` fails `*.x` and is accepted by `*.y`.
        QTest::newRow("second pattern") << "z.y" << "*.x;*.y" << true;
        QTest::newRow("empty pattern matches empty only") << "a" << "" << false;
    }

    void wildcards() {
        QFETCH(QString, name);
        QFETCH(QString, patterns);
        QFETCH(bool, matches);
        QCOMPARE(matchesPattern(name.toStdString(), patterns.toStdString()), matches);
    }

    // Only the folder's own regular, visible, matching files are listed, in name order.
    void listsRegularMatchingFiles() {
        TempDir dir;
        dir.write("b.c", "");
        dir.write("A.h", "");
        dir.write("a.c", "");
        // Needs a file system that tells case apart, or this would be the same file as `b.c` and
        // the count of four would not hold.
        dir.write("B.C", "");
        dir.write("notes.txt", "");
        // Ends in `.c`, yet is expected neither among the entries nor among the skipped ones.
        dir.write(".hidden.c", "");
        ::mkdir(dir.file("sub.c").c_str(), 0755);
        // Would show up as an extra entry if the listing went down into subfolders.
        dir.write("sub.c/inner.c", "");
        // The link leads to a regular file, so `link.c` is told apart only if the link itself is
        // examined, not its target.
        QVERIFY(::symlink("/etc/passwd", dir.file("link.c").c_str()) == 0);
        QVERIFY(::mkfifo(dir.file("pipe.c").c_str(), 0644) == 0);

        SourceList list;
        QVERIFY(list.read(dir.path() + "/").ok());
        // With case aside, `a.c` comes before `A.h` because c precedes h; `B.C` and `b.c` then
        // tie, and upper case goes first.
        QCOMPARE(names(list), (QStringList{"a.c", "A.h", "B.C", "b.c"}));
        QCOMPARE(list.count(), ListSize(4));
        QCOMPARE(list.selected(), ListSize(-1));
        QCOMPARE(list.selectedName(), std::string());
        QCOMPARE(list.folder(), dir.path() + "/");
        // What matches but is left out is kept, with its kind, for the batch to tell.
        QCOMPARE(list.skipped(), (std::vector<SkippedEntry>{{"link.c", EntryKind::SymbolicLink},
                                                             {"pipe.c", EntryKind::Fifo},
                                                             {"sub.c", EntryKind::Folder}}));
    }

    // The list is read through the open folder, whatever its path leads to by then.
    void readsThroughTheOpenFolder() {
        TempDir dir;
        ::mkdir(dir.file("src").c_str(), 0755);
        ::mkdir(dir.file("other").c_str(), 0755);
        dir.write("src/a.c", "");
        dir.write("other/x.c", "");
        // Opened before the swap below, so the handle stays with the original folder when its name
        // changes.
        auto folder = Folder::open(dir.file("src"));
        QVERIFY(folder.ok());
        QVERIFY(::rename(dir.file("src").c_str(), dir.file("src.old").c_str()) == 0);
        // The rename had to free the name first. From here the path leads to `other`, so a read by
        // path would give `x.c` instead of `a.c`.
        QVERIFY(::symlink(dir.file("other").c_str(), dir.file("src").c_str()) == 0);
        QVERIFY(!folder.value().stillAtItsPath());
        SourceList list;
        QVERIFY(list.read(folder.value()).ok());
        QCOMPARE(names(list), QStringList{"a.c"});
        // Twice: each listing starts at the first entry.
        QVERIFY(list.read(folder.value()).ok());
        QCOMPARE(names(list), QStringList{"a.c"});
    }

    void sortOrder_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        // Plain byte order would put `B` (66) before `a` (97).
        QTest::newRow("case aside") << "a.c" << "B.c";
        QTest::newRow("tie: upper first") << "A.c" << "a.c";
        // At the third character `.` (46) meets `c` (99), so the shorter stem comes first.
        QTest::newRow("prefix first") << "ab.c" << "abc.c";
        QTest::newRow("digits before letters") << "1.c" << "a.c";
    }

    // Checks both directions, since sorting needs a strict order: a comparison that answered true
    // both ways would pass the first check alone.
    void sortOrder() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QVERIFY(listOrder(a.toStdString(), b.toStdString()));
        QVERIFY(!listOrder(b.toStdString(), a.toStdString()));
    }

    void selection() {
        TempDir dir;
        dir.write("a.c", "");
        dir.write("b.c", "");
        SourceList list;
        QVERIFY(list.read(dir.path() + "/").ok());
        list.select(1);
        QCOMPARE(list.selectedName(), std::string("b.c"));
        // Indexes start at 0, so 2 is one past the last of two files; the earlier selection is
        // dropped, not kept.
        list.select(2);
        QCOMPARE(list.selected(), ListSize(-1));
        // Makes a valid selection again, so that the -1 checked below can only come from the
        // second read.
        list.select(0);
        // Reading the folder again clears the selection.
        QVERIFY(list.read(dir.path() + "/").ok());
        QCOMPARE(list.selected(), ListSize(-1));
    }

    // Pointing the list at the same folder again reads it afresh.
    void rereadsTheSameFolder() {
        TempDir dir;
        dir.write("a.c", "");
        SourceList list;
        QVERIFY(list.read(dir.path() + "/").ok());
        // Taken before the second read; the test asks only that the number differs afterwards, not
        // by how much.
        const auto before = list.generation();
        dir.write("new.h", "");
        QVERIFY(list.read(dir.path() + "/").ok());
        QCOMPARE(names(list), (QStringList{"a.c", "new.h"}));
        QVERIFY(list.generation() != before);
    }

    void missingFolderFails() {
        TempDir dir;
        dir.write("a.c", "");
        SourceList list;
        // Fills the list first, so the final count of 0 shows that a failed read also drops the
        // old entries.
        QVERIFY(list.read(dir.path() + "/").ok());
        const auto result = list.read(dir.file("gone/"));
        QVERIFY(!result.ok());
        QCOMPARE(result.failure().path, dir.file("gone/"));
        QCOMPARE(result.failure().reason, Reason::System);
        QCOMPARE(result.failure().error, ENOENT);
        QCOMPARE(list.count(), ListSize(0));
    }

    // Counts are wide: more files than a 16-bit count holds.
    void manyFiles() {
        TempDir dir;
        // Above 32767, the largest signed 16-bit value; 40000 kept in such a count would wrap to
        // -25536.
        constexpr int kCount = 40000;
        for (int i = 0; i < kCount; ++i) {
            const std::string name = dir.file("f" + std::to_string(i) + ".c");
            const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        SourceList list;
        QVERIFY(list.read(dir.path() + "/").ok());
        QCOMPARE(list.count(), ListSize(kCount));
        // The last valid index, 39999, is also beyond 16 signed bits, so the selection has to be
        // as wide as the count.
        list.select(kCount - 1);
        QCOMPARE(list.selected(), ListSize(kCount - 1));
    }
};

// Runs without an application object, as nothing here needs an event loop.
QTEST_APPLESS_MAIN(TestFileList)
#include "test_source_list.moc"
