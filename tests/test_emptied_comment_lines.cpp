// The empty lines a layout makes inside block comments go, so that the next run's blank-line
// pass finds nothing to drop; nothing else of the formatted text changes.
#ifndef Q_MOC_RUN
#include "formatter/format/passes/emptied_comment_lines.h"
#include "formatter/format/meaning/preprocessing_tokens.h"
#endif

#include <QtTest>
#include <string>

using namespace tarvelin::formatter;

class TestEmptiedCommentLines : public QObject {
    Q_OBJECT

private slots:
    void dropsOnlyWhatTheNextPassWould_data() {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("formatted");
        // What is written; the formatted text itself where nothing is dropped.
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("a line of a tab, emptied") << QByteArray("/*\n * a\n\t\n * b\n */\nint x;\n")
                                                  << QByteArray("/*\n * a\n\n * b\n */\nint x;\n")
                                                  << QByteArray("/*\n * a\n * b\n */\nint x;\n");
        QTest::newRow("several in one comment, moved by the layout")
            << QByteArray("int x;   /* a\n  \n\t \n   b */\n")
            << QByteArray("int x; /* a\n\n\n   b */\n") << QByteArray("int x; /* a\n   b */\n");
        QTest::newRow("CR LF") << QByteArray("/*\r\n * a\r\n\t\r\n */\r\n")
                               << QByteArray("/*\r\n * a\r\n\r\n */\r\n")
                               << QByteArray("/*\r\n * a\r\n */\r\n");
        QTest::newRow("lone CR") << QByteArray("/*\r\t\r*/\r") << QByteArray("/*\r\r*/\r")
                                 << QByteArray("/*\r*/\r");
        QTest::newRow("in a directive") << QByteArray("#define A 1 /* one\n\t\n */\nint a = A;\n")
                                        << QByteArray("#define A 1 /* one\n\n */\nint a = A;\n")
                                        << QByteArray("#define A 1 /* one\n */\nint a = A;\n");
        // The compiler joins the line after a backslash to it: the empty line ends what is
        // continued, and the blank-line pass keeps it too.
        QTest::newRow("after a backslash")
            << QByteArray("/* a \\\n\t\n */\n") << QByteArray("/* a \\\n\n */\n")
            << QByteArray("/* a \\\n\n */\n");
        QTest::newRow("after a backslash and blanks")
            << QByteArray("/* a \\ \t\n\t\n */\n") << QByteArray("/* a \\\n\n */\n")
            << QByteArray("/* a \\\n\n */\n");
        // code.exe on a text no blank-line pass has seen: its comments keep their lines.
        QTest::newRow("a comment with an empty line of its own")
            << QByteArray("/*\n\n * a\n\t\n */\n") << QByteArray("/*\n\n * a\n\n */\n")
            << QByteArray("/*\n\n * a\n\n */\n");
        QTest::newRow("only the comment without one")
            << QByteArray("/*\n\n\t\n */\nint x;\n/*\n\t\n */\n")
            << QByteArray("/*\n\n\n */\nint x;\n/*\n\n */\n")
            << QByteArray("/*\n\n\n */\nint x;\n/*\n */\n");
        QTest::newRow("empty lines outside comments")
            << QByteArray("#if 0\n\t\n#endif\n// a \\\n\t\nint x;\n")
            << QByteArray("#if 0\n\n#endif\n// a \\\n\nint x;\n")
            << QByteArray("#if 0\n\n#endif\n// a \\\n\nint x;\n");
        QTest::newRow("comment marks in literals")
            << QByteArray("char *s = \"/*\";\n\t\nchar c = '*'; char *t = \"*/\";\n")
            << QByteArray("char *s = \"/*\";\n\nchar c = '*';\nchar *t = \"*/\";\n")
            << QByteArray("char *s = \"/*\";\n\nchar c = '*';\nchar *t = \"*/\";\n");
        QTest::newRow("a comment begun by a splice")
            << QByteArray("int x; /\\\n* a\n\t\n*/\n") << QByteArray("int x; /\\\n* a\n\n*/\n")
            << QByteArray("int x; /\\\n* a\n*/\n");
        QTest::newRow("not as many comments")
            << QByteArray("/* a\n\t\n */\n") << QByteArray("/* a\n\n */\n/* b */\n")
            << QByteArray("/* a\n\n */\n/* b */\n");
        QTest::newRow("no comment")
            << QByteArray("int x;\n") << QByteArray("int x;\n") << QByteArray("int x;\n");
    }

    void dropsOnlyWhatTheNextPassWould() {
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, formatted);
        QFETCH(QByteArray, written);
        const std::string sourceText = source.toStdString();
        const PpTokens before(sourceText);
        const std::string text = formatted.toStdString();
        const PpTokens after(text);
        const auto dropped = withoutEmptiedCommentLines(before, after);
        QCOMPARE(dropped.has_value(), written != formatted);
        const std::string result = dropped ? *dropped : text;
        QCOMPARE(QByteArray::fromStdString(result), written);
        // Line ends inside comments are white space: the tokens are those of the text.
        const PpTokens read(result);
        QCOMPARE(read.size(), after.size());
        for (std::size_t i = 0; i < read.size(); ++i) {
            QCOMPARE(read.text(i), after.text(i));
        }
    }
};

QTEST_APPLESS_MAIN(TestEmptiedCommentLines)
#include "test_emptied_comment_lines.moc"
