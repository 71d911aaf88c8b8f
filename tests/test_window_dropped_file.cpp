// Which drops carry a local file, and the bytes of its path.
#include "window/dropped_file.h"

#include <QMimeData>
#include <QSysInfo>
#include <QtTest>

using namespace tarvelin::window;

// Each slot ending in _data fills the table for the slot of the same name, which Qt Test then runs
// once per row. The slots share their names with the functions they test, so a call inside the
// class has to be qualified, or the name would find the slot itself.
class TestWindowDroppedFile : public QObject {
    Q_OBJECT

private slots:
    // The path column is compared only when local is true, so the refused rows leave it empty.
    void localFileOfUri_data() {
        QTest::addColumn<QByteArray>("uri");
        QTest::addColumn<bool>("local");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("plain") << QByteArray("file:///tmp/a.c") << true << QByteArray("/tmp/a.c");
        QTest::newRow("one slash") << QByteArray("file:/tmp/a.c") << true << QByteArray("/tmp/a.c");
        QTest::newRow("localhost")
            << QByteArray("file://localhost/tmp/a.c") << true << QByteArray("/tmp/a.c");
        QTest::newRow("scheme in capitals")
            << QByteArray("FILE:///tmp/a.c") << true << QByteArray("/tmp/a.c");
        QTest::newRow("space") << QByteArray("file:///tmp/my%20src/a.c") << true
                               << QByteArray("/tmp/my src/a.c");
        // Six escapes become six bytes, the UTF-8 of two characters.
        QTest::newRow("UTF-8") << QByteArray("file:///tmp/%E4%BB%A3%E7%A0%81.c") << true
                               << QByteArray("/tmp/\xe4\xbb\xa3\xe7\xa0\x81.c");
        // A lone E9 is not valid UTF-8, so the path has to stay bytes: decoding it into a QString
        // would lose the real name of the file.
        QTest::newRow("Latin-1 byte")
            << QByteArray("file:///tmp/caf%E9.c") << true << QByteArray("/tmp/caf\xe9.c");
        // The fragment has to be cut off before escapes are decoded. In the other order %23 would
        // become a # and the path would end at /tmp/a.
        QTest::newRow("encoded hash")
            << QByteArray("file:///tmp/a%23b.c") << true << QByteArray("/tmp/a#b.c");
        QTest::newRow("fragment") << QByteArray("file:///tmp/a.c#top") << true
                                  << QByteArray("/tmp/a.c");
        QTest::newRow("query") << QByteArray("file:///tmp/a.c?x=1") << true
                               << QByteArray("/tmp/a.c");
        // A path on another machine names nothing here, even when the same path exists locally.
        QTest::newRow("other host")
            << QByteArray("file://far.example/tmp/a.c") << false << QByteArray();
        QTest::newRow("host only") << QByteArray("file://far.example") << false << QByteArray();
        QTest::newRow("http") << QByteArray("http://example.org/a.c") << false << QByteArray();
        QTest::newRow("sftp") << QByteArray("sftp://host/tmp/a.c") << false << QByteArray();
        QTest::newRow("no path") << QByteArray("file://") << false << QByteArray();
        // Without a leading slash there is no absolute path to give.
        QTest::newRow("relative") << QByteArray("file:a.c") << false << QByteArray();
        // A decoded NUL would end the name early in any C call, turning /tmp/a%00.c into /tmp/a.
        QTest::newRow("encoded NUL") << QByteArray("file:///tmp/a%00.c") << false << QByteArray();
    }

    void localFileOfUri() {
        QFETCH(QByteArray, uri);
        QFETCH(bool, local);
        QFETCH(QByteArray, path);
        const std::optional<QByteArray> file = tarvelin::window::localFileOfUri(uri);
        QCOMPARE(file.has_value(), local);
        // QCOMPARE leaves the slot on a mismatch, so from here local also says whether file may be
        // dereferenced.
        if (local) {
            QCOMPARE(*file, path);
        }
    }

    void thisHostByName() {
        const QByteArray host = QSysInfo::machineHostName().toUtf8();
        if (host.isEmpty()) {
            QSKIP("this machine has no host name");
        }
        const auto file = tarvelin::window::localFileOfUri("file://" + host + "/tmp/a.c");
        QVERIFY(file.has_value());
        QCOMPARE(*file, QByteArray("/tmp/a.c"));
    }

    void droppedLocalFile_data() {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<bool>("local");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("one") << QByteArray("file:///tmp/a.c\r\n") << true << QByteArray("/tmp/a.c");
        QTest::newRow("no line end")
            << QByteArray("file:///tmp/a.c") << true << QByteArray("/tmp/a.c");
        // The order of the list decides, not the order of the names: b.h comes first and is taken.
        QTest::newRow("first of two") << QByteArray("file:///tmp/b.h\r\nfile:///tmp/a.c\r\n")
                                      << true << QByteArray("/tmp/b.h");
        QTest::newRow("comment first") << QByteArray("# from a file manager\r\nfile:///tmp/a.c\r\n")
                                       << true << QByteArray("/tmp/a.c");
        // Blank lines are passed over, and a bare line feed ends a line as well as CR LF does.
        QTest::newRow("blank line first")
            << QByteArray("\r\nfile:///tmp/a.c\n") << true << QByteArray("/tmp/a.c");
        // The first URI settles the answer. A remote one gives no file, and the local file after
        // it is not tried.
        QTest::newRow("remote first")
            << QByteArray("http://x.example/a.c\r\nfile:///tmp/a.c\r\n") << false << QByteArray();
        QTest::newRow("empty list") << QByteArray() << false << QByteArray();
        QTest::newRow("comments only") << QByteArray("# nothing\r\n") << false << QByteArray();
    }

    void droppedLocalFile() {
        QFETCH(QByteArray, list);
        QFETCH(bool, local);
        QFETCH(QByteArray, path);
        QMimeData mime;
        // Raw bytes are set so that line ends and comments reach the function just as the row
        // spells them.
        mime.setData(QStringLiteral("text/uri-list"), list);
        const std::optional<QByteArray> file = tarvelin::window::droppedLocalFile(mime);
        QCOMPARE(file.has_value(), local);
        if (local) {
            QCOMPARE(*file, path);
        }
    }

    void textIsNoFile() {
        QMimeData mime;
        mime.setText(QStringLiteral("file:///tmp/a.c"));
        QVERIFY(!tarvelin::window::droppedLocalFile(mime).has_value());
    }

    // Here Qt writes the list itself, so its own encoding of the space and the Chinese characters
    // must decode to the same UTF-8 path, again from the first entry.
    void urlsSetByQtAreRead() {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/my src/代码.c")),
                      QUrl::fromLocalFile(QStringLiteral("/tmp/other.c"))});
        const std::optional<QByteArray> file = tarvelin::window::droppedLocalFile(mime);
        QVERIFY(file.has_value());
        QCOMPARE(*file, QStringLiteral("/tmp/my src/代码.c").toUtf8());
    }
};

QTEST_MAIN(TestWindowDroppedFile)
#include "test_window_dropped_file.moc"
