// Mending a layout: the lines around each place where the library's layout would mean
// something else are put back as written until the text means what it meant, and a layout
// with more such places than the mendings allow is refused, naming the line.
#ifndef Q_MOC_RUN
#include "formatter/format/passes/mending.h"
#endif

#include <QtTest>
#include <string>

using namespace tarvelin::formatter;

namespace {

// `count` lines `int  aK = - -bK;`, or as a broken library might lay them out: the spacing
// made regular, and in the first `joined` lines the two minus signs run into one `--` (the
// same bytes but other tokens; the tokens after it pair again).
std::string declarations(int count, int joined = -1) {
    std::string text;
    for (int k = 0; k < count; ++k) {
        const std::string n = std::to_string(k);
        text += joined < 0   ? "int  a" + n + " = - -b" + n + ";\n"
                : k < joined ? "int a" + n + " = --b" + n + ";\n"
                             : "int a" + n + " = - -b" + n + ";\n";
    }
    return text;
}

} // namespace

class TestMending : public QObject {
    Q_OBJECT

private slots:
    // A layout that means the same is taken as it is.
    void aLayoutThatMeansTheSameIsKept() {
        const std::string code = declarations(3);
        const PpTokens original(code);
        const std::string laidOut = declarations(3, 0);
        const auto mended = mend({original, laidOut, BracesAdded::No, {}, {}, "m.c"});
        QVERIFY(mended.ok());
        QCOMPARE(mended.value()->text, laidOut);
    }

    // Each wrong place gets its line back as written, the rest keeps the layout; with one
    // place more than the mendings allow, the file is refused at the last place mended.
    void placesAreMendedUpToTheLimit_data() {
        QTest::addColumn<int>("places");
        QTest::newRow("one place") << 1;
        QTest::newRow("as many places as mendings") << kMostMendings;
        QTest::newRow("one place more") << kMostMendings + 1;
    }
    void placesAreMendedUpToTheLimit() {
        QFETCH(int, places);
        const int lines = kMostMendings + 4;
        const std::string code = declarations(lines);
        const PpTokens original(code);
        const std::string laidOut = declarations(lines, places);
        const auto mended = mend({original, laidOut, BracesAdded::No, {}, {}, "m.c"});
        if (places > kMostMendings) {
            QVERIFY(!mended.ok());
            QCOMPARE(mended.failure().reason, tarvelin::Reason::MeaningWouldChange);
            QCOMPARE(mended.failure().detail, std::to_string(kMostMendings + 1));
            return;
        }
        QVERIFY(mended.ok());
        const std::string& text = mended.value()->text;
        for (int k = 0; k < lines; ++k) {
            const std::string n = std::to_string(k);
            const std::string line = k < places ? "int  a" + n + " = - -b" + n + ";\n"
                                                : "int a" + n + " = - -b" + n + ";\n";
            QVERIFY2(text.find(line) != std::string::npos, line.c_str());
        }
    }

    // What must stay as written from the start stays, though the layout means the same.
    void keptPartsStayAsWritten() {
        const std::string code = "int  x = 1;\nint  y = 2;\n";
        const PpTokens original(code);
        const std::string laidOut = "int x = 1;\nint y = 2;\n";
        std::vector<KeptPart> kept{{{5, 9}, KeptEdges::WithSpaceAround}};
        const auto mended = mend({original, laidOut, BracesAdded::No, {}, kept, "m.c"});
        QVERIFY(mended.ok());
        QCOMPARE(mended.value()->text, std::string("int x = 1;\nint  y = 2;\n"));
    }
};

QTEST_GUILESS_MAIN(TestMending)
#include "test_mending.moc"
