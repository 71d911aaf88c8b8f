// The guess of a text's formatted size that orders the starts of pass 2.
#include "engine/likely_size.h"

#include <QtTest>
#include <cstdint>
#include <string>

using namespace tarvelin;

namespace {

// `levels` blocks nested one in the other, each `{` and `}` on a line of its own, with one
// statement in the deepest.
std::string nested(int levels, const std::string& statement = "x = y + z;") {
    std::string text;
    for (int i = 0; i < levels; ++i) {
        text += "{\n";
    }
    text += statement + "\n";
    for (int i = 0; i < levels; ++i) {
        text += "}\n";
    }
    return text;
}

} // namespace

class TestLikelySize : public QObject {
    Q_OBJECT

private slots:
    void smallTexts_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qulonglong>("likely");
        QTest::newRow("empty") << QByteArray() << 0ULL;
        QTest::newRow("one line") << QByteArray("int x;\n") << 7ULL;
        QTest::newRow("no line end at the end") << QByteArray("int x;") << 6ULL;
        QTest::newRow("CR LF counts both bytes") << QByteArray("a;\r\nb;\r\n") << 8ULL;
        // Pass 1 takes empty lines out; the formatter those of blanks only.
        QTest::newRow("empty and blank lines count for nothing")
            << QByteArray("a;\n\n\n  \t\nb;\n") << 6ULL;
        // "f()" 4, "{" 2, "x;" at depth 1: 3 and a tab, "}" at depth 1: 2 and a tab.
        QTest::newRow("a block's lines get a tab each") << QByteArray("f()\n{\nx;\n}\n") << 13ULL;
        // Never less than the bytes of the lines as they are.
        QTest::newRow("indentation as written counts")
            << QByteArray("f()\n{\n        x;\n}\n") << 21ULL;
        QTest::newRow("braces closed past none count as none") << QByteArray("}\n}\nx;\n") << 7ULL;
        QTest::newRow("braces on one line") << QByteArray("a = { 1 };\nb;\n") << 14ULL;
    }

    void smallTexts() {
        QFETCH(QByteArray, text);
        QFETCH(qulonglong, likely);
        QCOMPARE(static_cast<qulonglong>(likelyFormattedSize(text.toStdString())), likely);
    }

    // A text nested deeper than the columns allow comes out many times its size: the
    // formatter breaks its lines before nearly every token, each piece indented as deep.
    void deepNestingWeighsMoreThanItsBytes_data() {
        QTest::addColumn<int>("levels");
        QTest::addColumn<int>("times"); // at least so many times its bytes
        QTest::newRow("within the columns") << 10 << 1;
        QTest::newRow("past the columns") << 60 << 10;
        QTest::newRow("a hundred deep") << 100 << 20;
    }

    void deepNestingWeighsMoreThanItsBytes() {
        QFETCH(int, levels);
        QFETCH(int, times);
        const std::string text = nested(levels, std::string(60, 'a') + " = b + c + d;");
        const std::uint64_t likely = likelyFormattedSize(text);
        QVERIFY2(likely >= text.size() * static_cast<std::uint64_t>(times),
                 qPrintable(QString::number(likely)));
        // Deeper is heavier, for the same bytes but a level.
        QVERIFY(likelyFormattedSize(nested(levels + 1)) > likelyFormattedSize(nested(levels)));
    }

    // A small file of deep blocks weighs more than a larger flat one, which is what puts it
    // first among the starts.
    void aDeepSmallFileOutweighsALargeFlatOne() {
        const std::string deep = nested(100, "x = in1[8] + in2[8];");
        std::string flat;
        while (flat.size() < 20 * deep.size()) {
            flat += "int value = other + third;\n";
        }
        QVERIFY(likelyFormattedSize(deep) > likelyFormattedSize(flat));
    }

    // Braces that never close, however many: the guess stays a size, never wraps around.
    void unmatchedBracesStayBounded() {
        const std::string text(1 << 20, '{');
        std::string lines;
        for (int i = 0; i < 1000; ++i) {
            lines += text.substr(0, 1000) + "\n" + std::string(200, 'a') + "\n";
        }
        const std::uint64_t likely = likelyFormattedSize(lines);
        QVERIFY(likely >= lines.size());
        QVERIFY(likely < lines.size() * (kLikelyDeepest + 1));
    }
};

QTEST_GUILESS_MAIN(TestLikelySize)
#include "test_likely_size.moc"
