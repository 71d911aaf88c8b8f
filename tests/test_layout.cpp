// Laying out one text: whole or in parts by its size, a syntax error named by its line, a line
// the library cannot parse inside a directive left as it is, and a text the library never
// settles given with the round before its last.
#ifndef Q_MOC_RUN
#include "formatter/format/passes/house_style.h"
#include "formatter/format/passes/layout.h"
#endif

#include <QtTest>
#include <limits>
#include <string>

using namespace tarvelin::formatter;

namespace {

constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();

// `code` laid out in the house style, in parts of `partCode` when it holds more.
tarvelin::Expected<LaidOut> layOutCode(const std::string& code, std::size_t partCode = kWhole) {
    const SourceFacts facts(code, StyleChoices{}, "f.c");
    const auto style = houseStyle(StyleChoices{});
    TokensWhenAsked tokens(code, &facts.tokens());
    StableParts stable;
    return layOut({style, code, tokens, facts, partCode, stable});
}

} // namespace

class TestLayout : public QObject {
    Q_OBJECT

private slots:
    void aSyntaxErrorIsNamedByItsLine_data() {
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<std::size_t>("partCode");
        QTest::addColumn<QString>("line");
        const QByteArray broken = "int a;\nint b;\nint f(void) { return (1; }\nint c;\n";
        QTest::newRow("whole") << broken << kWhole << "3";
        QByteArray many;
        for (int k = 0; k < 40; ++k) {
            many += "int g" + QByteArray::number(k) + "(void)\n{\n    return 0;\n}\n";
        }
        QTest::newRow("in parts, the line in the file")
            << many + broken << std::size_t{64} << QString::number(160 + 3);
    }
    void aSyntaxErrorIsNamedByItsLine() {
        QFETCH(QByteArray, code);
        QFETCH(std::size_t, partCode);
        QFETCH(QString, line);
        const auto laidOut = layOutCode(code.toStdString(), partCode);
        QVERIFY(!laidOut.ok());
        QCOMPARE(laidOut.failure().reason, tarvelin::Reason::SyntaxError);
        QCOMPARE(QString::fromStdString(laidOut.failure().detail), line);
    }

    // A macro's body need not be C on its own: the line is left as it is, the rest laid out.
    void anUnparsedLineInADirectiveStays() {
        const std::string code = "#define OPEN (1 +\nint   x;\n";
        const auto laidOut = layOutCode(code);
        QVERIFY(laidOut.ok());
        QVERIFY(laidOut.value().text.starts_with("#define OPEN (1 +\n"));
        QVERIFY(!laidOut.value().unsettledRoundBefore);
    }

    // Whole or in parts, a text that settles comes out in the house style.
    void wholeOrInParts_data() {
        QTest::addColumn<std::size_t>("partCode");
        QTest::newRow("whole") << kWhole;
        QTest::newRow("in parts") << std::size_t{32};
    }
    void wholeOrInParts() {
        QFETCH(std::size_t, partCode);
        std::string code;
        std::string expected;
        for (int k = 0; k < 8; ++k) {
            const std::string n = std::to_string(k);
            code += "int g" + n + "(void) {\n  return  " + n + ";\n}\n";
            expected += "int g" + n + "(void) {\n\treturn " + n + ";\n}\n";
        }
        const auto laidOut = layOutCode(code, partCode);
        QVERIFY(laidOut.ok());
        QCOMPARE(laidOut.value().text, expected);
        QVERIFY(!laidOut.value().unsettledRoundBefore);
    }

    // A backslash and a blank before a line's end make the library add lines each round:
    // laid out whole, the text comes with the round before the last, which differs from it.
    void anUnsettledTextComesWithTheRoundBefore() {
        const std::string code = "int f(void)\n{\n  if (s)\n    {\n      if (a)\n\trv = EOF;\n"
                                 "      else\n\trv = *p++;\n  \\ \n  }\n  return rv;\n}\n";
        const auto laidOut = layOutCode(code);
        QVERIFY(laidOut.ok());
        QVERIFY(laidOut.value().unsettledRoundBefore);
        QVERIFY(*laidOut.value().unsettledRoundBefore != laidOut.value().text);
    }
};

QTEST_GUILESS_MAIN(TestLayout)
#include "test_layout.moc"
