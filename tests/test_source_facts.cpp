// The facts of a source found once for a file: whether it has conditionals (so that lines
// the library cannot parse may stay), whether braces may be added, and the arguments that
// macros of the file and of the headers it includes make strings of, in the source and in a
// text formatted from it.
#ifndef Q_MOC_RUN
#include "formatter/format/passes/source_facts.h"
#endif
#include "tests/support/temp_dir.h"
#include "tests/support/token_texts.h"

#include <QtTest>
#include <string>

using namespace tarvelin::formatter;
using tarvelin::testing::TempDir;
using tarvelin::testing::textsOf;

class TestSourceFacts : public QObject {
    Q_OBJECT

private slots:
    void unparsedLinesMayStayOnlyWithConditionals_data() {
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<bool>("leftAsTheyAre");
        QTest::newRow("no directive") << QByteArray("int f(void) { return 0; }\n") << false;
        QTest::newRow("#define and #include only")
            << QByteArray("#include \"a.h\"\n#define X 1\n") << false;
        QTest::newRow("#if") << QByteArray("#if X\nint a;\n#endif\n") << true;
        QTest::newRow("#ifdef") << QByteArray("#ifdef X\nint a;\n#endif\n") << true;
        QTest::newRow("#ifndef, spliced") << QByteArray("#if\\\nndef X\nint a;\n#endif\n") << true;
        QTest::newRow("if in a comment") << QByteArray("/* #if X */\nint a;\n") << false;
    }
    void unparsedLinesMayStayOnlyWithConditionals() {
        QFETCH(QByteArray, code);
        QFETCH(bool, leftAsTheyAre);
        const SourceFacts facts(code.toStdString(), StyleChoices{}, "f.c");
        QCOMPARE(facts.unparsed() == UnparsedLines::LeftAsTheyAre, leftAsTheyAre);
    }

    void bracesFollowTheChoices() {
        StyleChoices choices;
        QCOMPARE(SourceFacts("", choices, "f.c").braces(), BracesAdded::No);
        choices.bodyBraces = BodyBraces::Inserted;
        QCOMPARE(SourceFacts("", choices, "f.c").braces(), BracesAdded::Yes);
    }

    // The macros are the file's own and those of the headers it includes by a relative path;
    // a formatted text (other spacing, same tokens) has its arguments found by them too.
    void stringifiedArgumentsInTheSourceAndInAFormattedText() {
        const TempDir dir;
        dir.write("names.h", "#define NAME(x) #x\n");
        const std::string code = "#include \"names.h\"\n#define SAME(a, b) S2(a) #b\n"
                                 "const char *n = NAME( a-b );\nconst char *m = SAME(1, 2 - 3);\n";
        const std::string path = dir.write("f.c", code);
        const SourceFacts facts(code, StyleChoices{}, path);
        QCOMPARE(textsOf(facts.tokens(), facts.stringified()), QStringList({"a - b", "2 - 3"}));
        const std::string formatted = "#include \"names.h\"\n#define SAME(a, b) S2(a) #b\n"
                                      "const char *n = NAME(a - b);\n"
                                      "const char *m = SAME(1, 2-3);\n";
        const PpTokens tokens(formatted);
        QCOMPARE(textsOf(tokens, facts.stringifiedIn(tokens)), QStringList({"a - b", "2 - 3"}));
    }

    // Headers are followed through the headers they include, up to kMostHeaders of them, and
    // each up to kLargestHeader bytes: a macro past either bound is not seen.
    void headersAreReadWithinTheirBounds_data() {
        QTest::addColumn<int>("chain");
        QTest::addColumn<int>("padding");
        QTest::addColumn<bool>("seen");
        const int most = int(kMostHeaders);
        QTest::newRow("the last header read") << most << 0 << true;
        QTest::newRow("one header too deep") << most + 1 << 0 << false;
        QTest::newRow("as large as may be read") << 1 << int(kLargestHeader) << true;
        QTest::newRow("one byte too large") << 1 << int(kLargestHeader) + 1 << false;
    }
    void headersAreReadWithinTheirBounds() {
        QFETCH(int, chain);
        QFETCH(int, padding);
        QFETCH(bool, seen);
        const TempDir dir;
        // h1.h includes h2.h, and so on; the last one defines the macro, padded with a comment
        // to `padding` bytes when given.
        for (int k = 1; k < chain; ++k) {
            dir.write("h" + std::to_string(k) + ".h",
                      "#include \"h" + std::to_string(k + 1) + ".h\"\n");
        }
        std::string last = "#define name_of(x) #x\n";
        if (padding > 0) {
            last +=
                "/*" + std::string(static_cast<std::size_t>(padding) - last.size() - 4, 'p') + "*/";
        }
        dir.write("h" + std::to_string(chain) + ".h", last);
        const std::string code = "#include \"h1.h\"\nconst char *n = name_of(a-b);\n";
        const SourceFacts facts(code, StyleChoices{}, dir.write("f.c", code));
        QCOMPARE(facts.stringified().size(), std::size_t(seen ? 1 : 0));
    }

    // Without the header, its macro is not seen: a name written like a macro keeps its
    // arguments as they are, and so does one the file #undef's or tests; another does not.
    void aMissingHeaderLeavesOnlyTheNamesWrittenLikeMacros() {
        const TempDir dir;
        const std::string code = "#include \"names.h\"\n#undef tested\n"
                                 "const char *n = NAME(a-b), *m = name(c-d), *t = tested(e-f);\n";
        const SourceFacts facts(code, StyleChoices{}, dir.write("f.c", code));
        QCOMPARE(textsOf(facts.tokens(), facts.stringified()), QStringList({"a - b", "e - f"}));
    }
};

QTEST_GUILESS_MAIN(TestSourceFacts)
#include "test_source_facts.moc"
