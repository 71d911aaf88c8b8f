// Comment lines the formatting library would take for part of the directive above them: set
// apart before it reads them and after it lays them out, so that a directive with a trailing
// comment is never split over two lines with a backslash.
#ifndef Q_MOC_RUN
#include "formatter/format/parts/directive_comments.h"
#include "formatter/format/passes/reformat_source.h"
#endif

#include <QtTest>
#include <string>

using namespace tarvelin::formatter;

class TestDirectiveComments : public QObject {
    Q_OBJECT

private slots:
    void commentLinesSetApart_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("apart");
        QTest::newRow("in the trailing comment's column, before a directive")
            << QByteArray("#define A 1 // a\n            // b\n#define B 2\n")
            << QByteArray("#define A 1 // a\n// b\n#define B 2\n");
        QTest::newRow("several, the next line indented, CR LF")
            << QByteArray("#define A 1 // a\r\n            // b\r\n            // c\r\n"
                          "    int x;\r\n")
            << QByteArray("#define A 1 // a\r\n    // b\r\n    // c\r\n    int x;\r\n");
        QTest::newRow("tabs that reach the column")
            << QByteArray("#define LONGER 1 // a\n\t\t\t\t // b\nint x;\n")
            << QByteArray("#define LONGER 1 // a\n// b\nint x;\n");
        QTest::newRow("in another column: a comment of its own")
            << QByteArray("#define A 1 // a\n// b\n  #define B 2\n")
            << QByteArray("#define A 1 // a\n// b\n  #define B 2\n");
        QTest::newRow("after code, not a directive")
            << QByteArray("int a; // a\n       // b\nint c;\n")
            << QByteArray("int a; // a\n       // b\nint c;\n");
        QTest::newRow("a trailing comment continued by a backslash")
            << QByteArray("#define A 1 // a \\\n            // b\nint c;\n")
            << QByteArray("#define A 1 // a \\\n            // b\nint c;\n");
        QTest::newRow("the next line in that column too")
            << QByteArray("#define A 1 // a\n            // b\n            x;\n")
            << QByteArray("#define A 1 // a\n            // b\n            x;\n");
    }

    void commentLinesSetApart() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, apart);
        const std::string source = text.toStdString();
        QCOMPARE(QByteArray::fromStdString(directiveCommentsApart(source).applied(source)), apart);
    }

    // The three lines that made the library split the first define: one line it stays, and a
    // second run changes nothing, in each style the batch and a user may choose.
    void defineWithTrailingCommentStaysOnOneLine_data() {
        QTest::addColumn<bool>("aligned");
        QTest::addColumn<bool>("spaces");
        QTest::newRow("aligned, tabs") << true << false;
        QTest::newRow("aligned, spaces") << true << true;
        QTest::newRow("not aligned") << false << true;
    }

    void defineWithTrailingCommentStaysOnOneLine() {
        QFETCH(bool, aligned);
        QFETCH(bool, spaces);
        StyleChoices choices;
        choices.alignment = aligned ? Alignment::Consecutive : Alignment::Off;
        choices.indentation = spaces ? Indentation::Spaces : Indentation::Tabs;
        const std::string code = "#define A 1 // a\n// comment\n  #define B 2\n";
        auto once = reformatSource({code, choices, "f.h"});
        QVERIFY(once);
        QCOMPARE(once.value(), std::string("#define A 1 // a\n// comment\n#define B 2\n"));
        auto twice = reformatSource({once.value(), choices, "f.h"});
        QVERIFY(twice);
        QCOMPARE(twice.value(), once.value());
    }
};

QTEST_GUILESS_MAIN(TestDirectiveComments)
#include "test_directive_comments.moc"
