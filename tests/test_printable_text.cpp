// What of a name reaches a terminal, a window or a record as it is: printable text stays,
// every other byte is escaped, and the escaped text is read back as the very same bytes.
#include "core/printable_text.h"

#include <QtTest>
#include <random>

using namespace tarvelin;

class TestPrintableText : public QObject {
    Q_OBJECT

private slots:
    void shown_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("plain") << QByteArray("src/a b.c") << QByteArray("src/a b.c");
        QTest::newRow("line feed") << QByteArray("x\ny.c") << QByteArray("x\\x0Ay.c");
        QTest::newRow("escape sequence") << QByteArray("\x1b[2J.c") << QByteArray("\\x1B[2J.c");
        QTest::newRow("tab and delete") << QByteArray("a\tb\x7f") << QByteArray("a\\x09b\\x7F");
        QTest::newRow("backslash") << QByteArray("x\\x0Ay.c") << QByteArray("x\\\\x0Ay.c");
        QTest::newRow("C1 control") << QByteArray("a\xc2\x9b.c") << QByteArray("a\\xC2\\x9B.c");
        QTest::newRow("no-break space stays") << QByteArray("a\u00A0b") << QByteArray("a\u00A0b");
        QTest::newRow("accented letter stays")
            << QByteArray("caf\xc3\xa9.c") << QByteArray("caf\xc3\xa9.c");
        QTest::newRow("Chinese stays")
            << QByteArray("\xe4\xbb\xa3\xe7\xa0\x81.c") << QByteArray("\xe4\xbb\xa3\xe7\xa0\x81.c");
        QTest::newRow("emoji stays")
            << QByteArray("\xf0\x9f\x98\x80.c") << QByteArray("\xf0\x9f\x98\x80.c");
        QTest::newRow("right-to-left override")
            << QByteArray("a\u202Ec.x") << QByteArray("a\\xE2\\x80\\xAEc.x");
        QTest::newRow("left-to-right embedding")
            << QByteArray("\xe2\x80\xaa") << QByteArray("\\xE2\\x80\\xAA");
        QTest::newRow("pop directional")
            << QByteArray("\xe2\x80\xac") << QByteArray("\\xE2\\x80\\xAC");
        QTest::newRow("first isolate")
            << QByteArray("\xe2\x81\xa6") << QByteArray("\\xE2\\x81\\xA6");
        QTest::newRow("pop isolate") << QByteArray("\xe2\x81\xa9") << QByteArray("\\xE2\\x81\\xA9");
        QTest::newRow("right-to-left mark")
            << QByteArray("\xe2\x80\x8f") << QByteArray("\\xE2\\x80\\x8F");
        QTest::newRow("Arabic letter mark") << QByteArray("\xd8\x9c") << QByteArray("\\xD8\\x9C");
        QTest::newRow("zero-width space")
            << QByteArray("a\u200Bb") << QByteArray("a\\xE2\\x80\\x8Bb");
        QTest::newRow("line separator")
            << QByteArray("a\u2028b") << QByteArray("a\\xE2\\x80\\xA8b");
        QTest::newRow("byte-order mark") << QByteArray("\uFEFFa") << QByteArray("\\xEF\\xBB\\xBFa");
        QTest::newRow("tag character")
            << QByteArray("\xf3\xa0\x80\x81") << QByteArray("\\xF3\\xA0\\x80\\x81");
        QTest::newRow("Latin-1 byte") << QByteArray("caf\xe9.c") << QByteArray("caf\\xE9.c");
        QTest::newRow("lone continuation") << QByteArray("\x80.c") << QByteArray("\\x80.c");
        QTest::newRow("cut sequence") << QByteArray("a\xe4\xbb") << QByteArray("a\\xE4\\xBB");
        QTest::newRow("cut sequence before ASCII")
            << QByteArray("\xe4\xbb.c") << QByteArray("\\xE4\\xBB.c");
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QByteArray("\\xC0\\xAF");
        QTest::newRow("overlong three bytes")
            << QByteArray("\xe0\x80\xaf") << QByteArray("\\xE0\\x80\\xAF");
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QByteArray("\\xED\\xA0\\x80");
        QTest::newRow("past U+10FFFF")
            << QByteArray("\xf4\x90\x80\x80") << QByteArray("\\xF4\\x90\\x80\\x80");
        QTest::newRow("NUL") << QByteArray("a\0b", 3) << QByteArray("a\\x00b");
    }

    void shown() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, shown);
        const std::string text = oneLine(bytes.toStdString());
        QCOMPARE(QByteArray::fromStdString(text), shown);
        QCOMPARE(fromOneLine(text), std::optional<std::string>(bytes.toStdString()));
    }

    void notEscapes_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("lone backslash at the end") << QByteArray("a\\");
        QTest::newRow("unknown escape") << QByteArray("a\\nb");
        QTest::newRow("one hex digit") << QByteArray("a\\x4");
        QTest::newRow("not hex") << QByteArray("a\\xG1");
    }

    void notEscapes() {
        QFETCH(QByteArray, text);
        QCOMPARE(fromOneLine(text.toStdString()), std::optional<std::string>());
    }

    // Random bytes, dense in the bytes that matter: what is shown holds nothing that is not
    // printable, and reads back as the same bytes, so two names are never shown alike.
    void randomBytesComeBack() {
        std::mt19937 random(20240611);
        const std::string pieces[] = {
            "\n",       "\\",   "\\x0A",        "x",   " ", std::string(1, '\0'), "\xe2\x80\xae",
            "\xc2\x85", "\xff", "\xe4\xbb\xa3", "\xed"};
        for (int round = 0; round < 4000; ++round) {
            std::string bytes;
            const int length = static_cast<int>(random() % 40);
            for (int i = 0; i < length; ++i) {
                if (random() % 2 == 0) {
                    bytes.push_back(static_cast<char>(random() % 256));
                } else {
                    bytes += pieces[random() % std::size(pieces)];
                }
            }
            const std::string text = oneLine(bytes);
            for (std::size_t at = 0; at < text.size();) {
                const std::size_t length = printableAt(text, at);
                QVERIFY2(length != 0, qPrintable(QByteArray::fromStdString(bytes).toHex()));
                at += length;
            }
            QCOMPARE(fromOneLine(text), std::optional<std::string>(bytes));
        }
    }
};

QTEST_APPLESS_MAIN(TestPrintableText)
#include "test_printable_text.moc"
