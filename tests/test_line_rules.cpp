// The line rules of blank-line removal, on bytes in memory.
#include "engine/line_rules.h"

#include <QtTest>

#include <string>

using namespace tarvelin;

namespace {

QByteArray bytes(std::string_view s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

// The bytes that writing the kept lines back gives.
QByteArray rewritten(const KeptLines& kept) {
    QByteArray out;
    for (std::string_view line : kept.lines) {
        out += bytes(line);
        out += bytes(kLineEnd);
    }
    return out;
}

} // namespace

class TestLineRules : public QObject {
    Q_OBJECT

private slots:
    void keepsNonEmptyLines_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("keptCount");

        QTest::newRow("empty line between two") << QByteArray("a\r\n\r\nb") << QByteArray("a\r\nb\r\n") << 2;
        QTest::newRow("only empty lines") << QByteArray("\r\n\r\n\r\r\n") << QByteArray() << 0;
        QTest::newRow("empty file") << QByteArray() << QByteArray() << 0;
        QTest::newRow("two spaces stay") << QByteArray("  \r\n") << QByteArray("  \r\n") << 1;
        QTest::newRow("tab line stays") << QByteArray("\t\r\nx\r\n") << QByteArray("\t\r\nx\r\n") << 2;
        QTest::newRow("lone CR ends a line") << QByteArray("x\r\r\ny") << QByteArray("x\r\ny\r\n") << 2;
        QTest::newRow("LF-only lines are one line")
            << QByteArray("a\n\nb\n") << QByteArray("a\n\nb\n\r\n") << 1;
        QTest::newRow("last line without terminator")
            << QByteArray("a\r\nb") << QByteArray("a\r\nb\r\n") << 2;
        QTest::newRow("LF CR is not a terminator pair")
            << QByteArray("a\n\r\r\nb\r\n") << QByteArray("a\n\r\nb\r\n") << 2;
        QTest::newRow("GBK bytes kept")
            << QByteArray("/* \xd6\xd0\xce\xc4 */\r\n\r\nint a;\r\n")
            << QByteArray("/* \xd6\xd0\xce\xc4 */\r\nint a;\r\n") << 2;
        QTest::newRow("NUL byte kept")
            << QByteArray("a\0b\r\n\r\n", 7) << QByteArray("a\0b\r\n", 5) << 1;
        QTest::newRow("empty line after a backslash line kept")
            << QByteArray("#define X \\\r\n\r\nint y;\r\n\r\n")
            << QByteArray("#define X \\\r\n\r\nint y;\r\n") << 3;
        QTest::newRow("only the first empty line after a backslash")
            << QByteArray("// c \\\r\n\r\n\r\nz") << QByteArray("// c \\\r\n\r\nz\r\n") << 3;
        QTest::newRow("backslash on a lone-CR line")
            << QByteArray("a\\\r\rb") << QByteArray("a\\\r\n\r\nb\r\n") << 3;
    }

    void keepsNonEmptyLines() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        QFETCH(int, keptCount);

        const KeptLines kept = keepNonEmptyLines(std::string_view(input.data(), input.size()));
        QCOMPARE(rewritten(kept), expected);
        QCOMPARE(static_cast<int>(kept.lines.size()), keptCount);
        QCOMPARE(kept.changed, expected != input);
    }

    // The views point into the text itself: nothing is copied line by line.
    void linesAreViewsIntoTheText() {
        const std::string text = "one\r\n\r\ntwo\r\n";
        const KeptLines kept = keepNonEmptyLines(text);
        QCOMPARE(kept.lines.size(), std::size_t(2));
        QCOMPARE(static_cast<const void*>(kept.lines[1].data()),
                 static_cast<const void*>(text.data() + 7));
        // Room for at most one line per carriage return and one more, never one per byte.
        QVERIFY(kept.lines.capacity() <= 4);
    }
};

QTEST_APPLESS_MAIN(TestLineRules)
#include "test_line_rules.moc"
