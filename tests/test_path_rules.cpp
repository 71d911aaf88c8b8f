// How the chosen path becomes a folder, and an entry a path.
#include "engine/path_rules.h"
#include "tests/support/temp_dir.h"

#include <QtTest>

#include <filesystem>
#include <sys/stat.h>

using namespace tarvelin;
using tarvelin::testing::TempDir;

// Runs the path functions on real files and folders and compares whole strings, so a lost or
// doubled separator shows up as a failure. The data slots feed their rows to the slot of the same
// name, which Qt Test runs once per row. The folder and lookup checks depend on what exists on
// disk, while the joining checks work on text alone and create nothing.
class TestPathRules : public QObject {
    Q_OBJECT

private slots:
    void folderText_data() {
        QTest::addColumn<QByteArray>("chosen");   // relative to the fixture; "@" stands for it
        QTest::addColumn<QByteArray>("expected"); // likewise; "!" means a failure
        QTest::newRow("file") << QByteArray("@/src/main.c") << QByteArray("@/src/");
        QTest::newRow("file with spaces") << QByteArray("@/my src/a b.c") << QByteArray("@/my src/");
        QTest::newRow("folder without slash") << QByteArray("@/src") << QByteArray("@/src/");
        QTest::newRow("folder with slash") << QByteArray("@/src/") << QByteArray("@/src/");
        QTest::newRow("missing file") << QByteArray("@/src/gone.c") << QByteArray("!");
        QTest::newRow("missing folder") << QByteArray("@/nowhere/x.c") << QByteArray("!");
        // A regular file cannot be walked into as a folder, so the slash after it makes the path
        // fail instead of being dropped.
        QTest::newRow("file with a trailing slash") << QByteArray("@/src/main.c/") << QByteArray("!");
        QTest::newRow("spaces only") << QByteArray("   ") << QByteArray("!");
        QTest::newRow("empty") << QByteArray("") << QByteArray("!");
        // 0xD6 opens a two-byte UTF-8 sequence that 0xD0 cannot continue, so this row fails if
        // names are decoded on the way instead of kept as bytes.
        QTest::newRow("non-UTF-8 name") << QByteArray("@/src/\xd6\xd0.c") << QByteArray("@/src/");
    }

    void folderText() {
        QFETCH(QByteArray, chosen);
        QFETCH(QByteArray, expected);
        TempDir dir;
        ::mkdir(dir.file("src").c_str(), 0755);
        ::mkdir(dir.file("my src").c_str(), 0755);
        dir.write("src/main.c", "int x;\r\n");
        dir.write("my src/a b.c", "");
        dir.write("src/\xd6\xd0.c", "");

        // Only a leading "@" is replaced: "@/src/" becomes the fixture's path followed by "/src/",
        // while the empty and spaces-only rows pass through unchanged.
        const auto expand = [&](const QByteArray& s) {
            std::string out = s.toStdString();
            if (out.starts_with('@')) {
                out = dir.path() + out.substr(1);
            }
            return out;
        };
        const auto result = tarvelin::folderText(expand(chosen));
        if (expected == "!") {
            QVERIFY(!result.ok());
            // The failure must carry the path exactly as it was given, even when it is empty or
            // only spaces.
            QCOMPARE(result.failure().path, expand(chosen));
        } else {
            QVERIFY(result.ok());
            QCOMPARE(result.value(), expand(expected));
        }
    }

    // A file in the root folder keeps the root's separator as its folder.
    void fileInRoot() {
        std::string name;
        for (const auto& entry : std::filesystem::directory_iterator("/")) {
            // is_regular_file() follows symbolic links, so links need their own test to be left
            // out.
            if (entry.is_regular_file() && !entry.is_symlink()) {
                name = entry.path().filename().string();
                break;
            }
        }
        if (name.empty()) {
            // QSKIP leaves the slot, so the check of "/" itself is not run either.
            QSKIP("the root folder holds no regular file");
        }
        QCOMPARE(tarvelin::folderText("/" + name).value(), std::string("/"));
        QCOMPARE(tarvelin::folderText("/").value(), std::string("/"));
    }

    // Only lengths count: the cut falls right after the last separator.
    void lookupGivesTheLastComponent() {
        TempDir dir;
        const std::string path = dir.write("util.h", "");
        QCOMPARE(fileLookup(path), std::string("util.h"));
        // A folder and a missing file both give an empty name rather than a failure.
        QCOMPARE(fileLookup(dir.path()), std::string());
        QCOMPARE(fileLookup(dir.file("none.h")), std::string());
    }

    void joinedPaths_data() {
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("plain");
        // The folder brings its own trailing slash: "/src/" and "util.h" give "/src/util.h", and
        // the root gives "/x.c" with no second slash.
        QTest::newRow("simple") << QByteArray("/src/") << QByteArray("util.h") << QByteArray("/src/util.h");
        QTest::newRow("root") << QByteArray("/") << QByteArray("x.c") << QByteArray("/x.c");
        QTest::newRow("spaces") << QByteArray("/my src/") << QByteArray("a b.c") << QByteArray("/my src/a b.c");
        QTest::newRow("bytes") << QByteArray("/s/") << QByteArray("\xd6\xd0.c") << QByteArray("/s/\xd6\xd0.c");
    }

    void joinedPaths() {
        QFETCH(QByteArray, folder);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, plain);
        QCOMPARE(plainPath(folder.toStdString(), name.toStdString()), plain.toStdString());
    }
};

QTEST_APPLESS_MAIN(TestPathRules)
#include "test_path_rules.moc"
