// The spacing a string made by `#` depends on, put back into a layout: only whether white
// space stands between two tokens counts, the layout keeps its line breaks and widths, and
// trailing comments stay aligned on the text as it is written out.
#ifndef Q_MOC_RUN
#include "formatter/format/passes/stringified_spacing.h"
#endif

#include <QtTest>
#include <string>
#include <vector>

using namespace tarvelin::formatter;

namespace {

// The insides of the calls of S in `tokens`: the arguments S makes a string of.
std::vector<TokenRange> argumentsOfS(const PpTokens& tokens) {
    std::vector<TokenRange> ranges;
    // Written as i + 2 < size() so that an empty token list gives no iterations: size() - 2 would
    // wrap around on an unsigned size.
    for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
        if (tokens.text(i) != "S" || tokens.text(i + 1) != "(") {
            continue;
        }
        int depth = 0;
        // Starts at the opening parenthesis, so depth is 1 after the first step and returns to 0
        // at its match; nested parentheses stay inside the range. If the match never comes, no
        // range is added.
        for (std::size_t j = i + 1; j < tokens.size(); ++j) {
            depth += tokens.text(j) == "(" ? 1 : tokens.text(j) == ")" ? -1 : 0;
            if (depth == 0) {
                // Both ends of a range are inclusive: S(a+b) at token 0 closes at token 5 and
                // gives {2, 4}. S() closes at i + 2 and is skipped, as its range would end before
                // it starts.
                if (j > i + 2) {
                    ranges.push_back({i + 2, j - 1});
                }
                break;
            }
        }
    }
    return ranges;
}

} // namespace

// Qt Test runs spacingPutBack once for each row of spacingPutBack_data, pairing the two by name.
class TestStringifiedSpacing : public QObject {
    Q_OBJECT

private slots:
    void spacingPutBack_data() {
        // QFETCH looks columns up by name and type, so these must match the variables fetched in
        // spacingPutBack.
        QTest::addColumn<QByteArray>("given");
        QTest::addColumn<QByteArray>("laidOut");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("white space the layout added goes")
            << QByteArray("S(a+b);\n") << QByteArray("S(a + b);\n") << QByteArray("S(a+b);\n");
        // The three blanks of the source come back as one, since only their presence counts.
        QTest::newRow("white space the layout dropped comes back, one space")
            << QByteArray("S((long)   (x));\n") << QByteArray("S((long)(x));\n")
            << QByteArray("S((long) (x));\n");
        QTest::newRow("a line break and tabs are white space: the layout's width stays")
            << QByteArray("\tS(a &&\n\t\tb);\n") << QByteArray("    S(a && b);\n")
            << QByteArray("    S(a && b);\n");
        QTest::newRow("the layout's line break where the source had a blank")
            << QByteArray("S(alpha, beta);\n") << QByteArray("S(alpha,\n  beta);\n")
            << QByteArray("S(alpha,\n  beta);\n");
        QTest::newRow("outside the arguments, the layout's spacing")
            << QByteArray("x=S(a+b)+1;\n") << QByteArray("x = S(a + b) + 1;\n")
            << QByteArray("x = S(a+b) + 1;\n");
        // The first line loses two characters and the second gains one, reaching 11; the comments
        // stay at column 12, so only the padding changes.
        QTest::newRow("trailing comments aligned on the written text")
            << QByteArray("S(a+b); /* one */\nS((T) (x)); /* two */\nint xx; /* three */\n")
            << QByteArray("S(a + b);   /* one */\nS((T)(x));  /* two */\nint xx;     /* three */\n")
            << QByteArray("S(a+b);     /* one */\nS((T) (x)); /* two */\nint xx;     /* three */\n");
        // The widest line goes from 13 characters to 9, so the comment column goes from 14 to 10,
        // also for the line holding nothing but a comment.
        QTest::newRow("the widest line shrinks: its comments move in")
            << QByteArray("S(a+b+c); // one\nint x; // two\n         // three\n")
            << QByteArray("S(a + b + c); // one\nint x;        // two\n              // three\n")
            << QByteArray("S(a+b+c); // one\nint x;    // two\n          // three\n");
        QTest::newRow("a line break in a gap the source had none in: joined")
            << QByteArray("S(a+b); // c\n") << QByteArray("S(a +\n  b); // c\n")
            << QByteArray("S(a+b); // c\n");
        // The two blanks put back around ## are taken from the padding, which shrinks from four to
        // two and leaves the backslash at column 19.
        QTest::newRow("a continued directive keeps its backslashes' column")
            << QByteArray("#define T(x) \\\n    S(x ## _key); \\\n    S(b)\n")
            << QByteArray("#define T(x)       \\\n    S(x##_key);    \\\n    S(b)\n")
            << QByteArray("#define T(x)       \\\n    S(x ## _key);  \\\n    S(b)\n");
        // The comment's start moves from column 11 to 9, and its later lines from 14 to 12, which
        // keeps their offset of three.
        QTest::newRow("a block comment continued on the next lines moves with its start")
            << QByteArray("S(a<<5); /* one\n            two\n            three */\nint y;\n")
            << QByteArray("S(a << 5); /* one\n              two\n              three */\nint y;\n")
            << QByteArray("S(a<<5); /* one\n            two\n            three */\nint y;\n");
        QTest::newRow("a block comment's lines that cannot move left stay")
            << QByteArray("S(a+b); /* one\ntwo */\n") << QByteArray("S(a + b); /* one\ntwo */\n")
            << QByteArray("S(a+b); /* one\ntwo */\n");
        QTest::newRow("nothing to put back") << QByteArray("S(a + b);\n")
                                             << QByteArray("S(a + b);\n")
                                             << QByteArray("S(a + b);\n");
        QTest::newRow("a comment between the two is white space")
            << QByteArray("S(a/**/b);\n") << QByteArray("S(a /**/ b);\n")
            << QByteArray("S(a /**/ b);\n");
    }

    void spacingPutBack() {
        QFETCH(QByteArray, given);
        QFETCH(QByteArray, laidOut);
        QFETCH(QByteArray, expected);
        const std::string text = given.toStdString();
        const PpTokens tokens(text);
        const std::vector<TokenRange> ranges = argumentsOfS(tokens);
        const std::string laid = laidOut.toStdString();
        // The ranges index the tokens of the source, not of the layout. Each row's layout has the
        // same tokens as its source, hence BracesAdded::No. Comparing whole texts also checks the
        // spacing outside the arguments.
        QCOMPARE(QByteArray::fromStdString(
                     withStringifiedSpacing({tokens, laid, ranges, BracesAdded::No})),
                 expected);
    }
};

// Runs without a GUI application. The moc output is included below because the Q_OBJECT class is
// defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestStringifiedSpacing)
#include "test_stringified_spacing.moc"
