// Formatting part by part: where a source is cut, that the parts, formatted alone and joined,
// give the bytes of formatting the whole source, and that a result formatted again stays as it
// is wherever the size that cuts a text lies, on real files kept in tests/data.
// The formatting library's headers confuse moc's reading of namespaces; moc needs none of it.
#ifndef Q_MOC_RUN
#include "formatter/cli/user_texts.h"
#include "formatter/format/parts/part_formatting.h"
#include "formatter/format/passes/reformat_source.h"
#include "formatter/format/parts/top_level_parts.h"
#include "tests/support/bench_choices.h"
#include "tests/support/parts_fixture.h"
#endif

#include <QtTest>

#include <fstream>
#include <sstream>
#include <string>

using namespace tarvelin::formatter;

namespace {

// The options of the benchmark: -A1 -a -c -x -j.
StyleChoices benchStyle() { return tarvelin::testing::benchChoices(); }

// A function the library changes each time it is given it: it never settles.
const char* const kRestlessPart =
    "int f(void)\n{\n  if (s)\n    {\n      if (a)\n\trv = EOF;\n"
    "      else\n\trv = *p++;\n  \\ \n  }\n  else\n    {\n"
    "      rv = fgetc (the_file);\n    }\n  return rv;\n}\n";

// The content of the fixture `name` in tests/data/parts.
std::string fixture(const QString& name) { return tarvelin::testing::partsFixture(name); }

// `text` with each LF made CR LF.
std::string withCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

// Where the parts of `code` begin, as the text that starts each part (its first 12 bytes).
QStringList partStarts(const std::string& code, std::size_t partBytes) {
    QStringList starts;
    for (const TopLevelPart& part : cutTopLevelParts(code, partBytes)) {
        starts << QString::fromStdString(code.substr(part.begin, 12));
    }
    return starts;
}

// What of `text` formatting keeps, its white space and braces left out: the first 40 bytes,
// to tell where a part begins in a source and in its formatted text alike.
QString keptStart(std::string_view text) {
    std::string kept;
    for (char c : text) {
        if (kept.size() == 40) {
            break;
        }
        if (std::string_view(" \t\r\n\f\v{}\\").find(c) == std::string_view::npos) {
            kept += c;
        }
    }
    return QString::fromStdString(kept);
}

// The parts of `code` as the places they start, what reopens them and what they leave open.
QStringList partsOf(const std::string& code, std::size_t partBytes) {
    QStringList parts;
    for (const TopLevelPart& part : cutTopLevelParts(code, partBytes)) {
        parts << QString::fromStdString(part.reopened) + "|" +
                     keptStart(std::string_view(code).substr(part.begin)) + "|" +
                     QString::number(part.openAtEnd);
    }
    return parts;
}

// A source formatted whole and part by part (cut into parts of `partBytes`), as the library
// lays it out; the check of the tokens that follows is the same for both ways.
struct BothWays {
    QString whole;
    QString inParts;
    // Why one of the ways failed; empty when both succeeded.
    QString failure;
};

BothWays formatBothWays(const std::string& code, std::size_t partBytes) {
    const auto style = sourceStyle(code, benchStyle());
    const std::string wholePath = "whole.c";
    const std::string partsPath = "parts.c";
    const auto whole = formatWhole({style, wholePath}, code);
    const auto inParts = formatInParts({{style, partsPath}, code, partBytes});
    if (!whole || !inParts) {
        return {{}, {}, QString::fromStdString(reasonText(whole ? inParts.failure() : whole.failure()))};
    }
    if (whole.value().stoppedAtLine || inParts.value().stoppedAtLine) {
        return {{}, {}, "the library stopped at a line"};
    }
    return {QString::fromStdString(whole.value().text),
            QString::fromStdString(inParts.value().text), {}};
}

// Where the size above which a text is cut lies, for a source of `size` bytes (counted as
// layoutStableBytes).
enum class CutSize { BelowTheSource, AtTheSource, HalfTheSource };

// That size for a source of `size` bytes.
std::size_t wholeBytesFor(CutSize cut, std::size_t size) {
    switch (cut) {
    case CutSize::BelowTheSource:
        return size - 1;
    case CutSize::AtTheSource:
        return size;
    case CutSize::HalfTheSource:
        break;
    }
    return size / 2;
}

} // namespace

Q_DECLARE_METATYPE(CutSize)

class TestPartFormatting : public QObject {
    Q_OBJECT

private slots:
    // Cuts fall only after the closing brace of a function body at the top level, with the
    // braces balanced in every branch of the conditionals around it.
    void cutsOnlyBetweenTopLevelFunctions_data() {
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QStringList>("starts");

        QTest::newRow("between functions")
            << QByteArray("int f(void)\n{\n}\n\n\nint g(void)\n{\n}\nint h(void)\n{\n}\n")
            << QStringList{"int f(void)\n", "int g(void)\n", "int h(void)\n"};
        QTest::newRow("not after a struct or an initializer")
            << QByteArray("struct s\n{\n}\nx;\nint a[] = {\n1\n}\n;\nint g(void)\n{\n}\n")
            << QStringList{"struct s\n{\n}"};
        QTest::newRow("not after an attribute's parenthesis")
            << QByteArray("struct __attribute__((packed))\n{\n}\nv;\nint g(void)\n{\n}\n")
            << QStringList{"struct __att"};
        QTest::newRow("not after a brace that does not end its line")
            << QByteArray("int f(void)\n{\n} // f\nint g(void)\n{\n}  int h(void)\n{\n}\n")
            << QStringList{"int f(void)\n"};
        QTest::newRow("after a brace that ends its line, as formatting leaves it")
            << QByteArray("int f(void) { return 0; }\nint g(void)\n{\n  }\nint h(void)\n{\n}\n")
            << QStringList{"int f(void) ", "int g(void)\n", "int h(void)\n"};
        QTest::newRow("not before an indented line")
            << QByteArray("int f(void)\n{\n}\n  /* g */\nint g(void)\n{\n}\nint h(void)\n{\n}\n")
            << QStringList{"int f(void)\n", "int h(void)\n"};
        QTest::newRow("nothing after a brace that closes nothing (a text cut out of a block)")
            << QByteArray("  x = 1;\n}\nint f(void)\n{\n  if (x)\n  {\n  }\n}\nint g(void)\n{\n}\n")
            << QStringList{"  x = 1;\n}\ni"};
        QTest::newRow("across a line of form feeds")
            << QByteArray("int f(void)\n{\n}\n\f\nint g(void)\n{\n}\n")
            << QStringList{"int f(void)\n", "int g(void)\n"};
        QTest::newRow("inside an extern C block")
            << QByteArray("extern \"C\" {\nint f(void)\n{\n}\nint g(void)\n{\n}\n}\n")
            << QStringList{"extern \"C\" {", "int g(void)\n"};
        QTest::newRow("not when the branches leave different depths")
            << QByteArray("#ifdef A\nint f(int a)\n{\n#else\nint f(void)\n{\n{\n#endif\n}\n"
                          "int g(void)\n{\n}\nint h(void)\n{\n}\n")
            << QStringList{"#ifdef A\nint"};
        QTest::newRow("after braces balanced across both branches")
            << QByteArray("#ifdef A\nint f(int a)\n{\n#else\nint f(void)\n{\n#endif\n}\n"
                          "int g(void)\n{\n}\n")
            << QStringList{"#ifdef A\nint", "int g(void)\n"};
        QTest::newRow("extern C opened and closed in conditionals")
            << QByteArray("#ifdef __cplusplus\nextern \"C\" {\n#endif\nint f(void);\n"
                          "#ifdef __cplusplus\n}\n#endif\nint g(void)\n{\n}\nint h(void)\n{\n}\n")
            << QStringList{"#ifdef __cpl", "int h(void)\n"};
        QTest::newRow("extern C opened in a conditional, cut inside")
            << QByteArray("#ifdef __cplusplus\nextern \"C\" {\n#endif\nint f(void)\n{\n}\n"
                          "int g(void)\n{\n}\n#ifdef __cplusplus\n}\n#endif\n")
            << QStringList{"#ifdef __cpl", "int g(void)\n", "#ifdef __cpl"};
        QTest::newRow("braces in comments, strings and dead code do not count")
            << QByteArray("int f(void)\n{\n/* { */ char c = '{'; const char *s = \"{\";\n}\n"
                          "#if 0\n{\n#endif\nint g(void)\n{\n}\nint h(void)\n{\n}\n")
            << QStringList{"int f(void)\n", "#if 0\n{\n#end", "int h(void)\n"};
        QTest::newRow("a brace inside a macro definition is no end")
            << QByteArray("int f(void)\n{\n}\n#define M \\\n{\\\n}\nint g(void)\n{\n}\n")
            << QStringList{"int f(void)\n", "#define M \\\n"};
        QTest::newRow("after a declaration followed by a comment line")
            << QByteArray("int a;\n/* b */\nint b;\n// c\nint c;\nint d;\n  /* e */\nint e;\n")
            << QStringList{"int a;\n/* b ", "/* b */\nint ", "// c\nint c;\n"};
        QTest::newRow("not before an old-style function body")
            << QByteArray("int f(a)\nint a;\n/* x */\n{\n}\n") << QStringList{"int f(a)\nint"};
        QTest::newRow("not inside a declaration's braces")
            << QByteArray("struct s\n{\n    int a;\n/* b */\n    int b;\n};\n")
            << QStringList{"struct s\n{\n "};
        QTest::newRow("CR LF lines")
            << QByteArray("int f(void)\r\n{\r\n}\r\nint g(void)\r\n{\r\n}\r\n")
            << QStringList{"int f(void)\r", "int g(void)\r"};
    }

    void cutsOnlyBetweenTopLevelFunctions() {
        QFETCH(QByteArray, code);
        QFETCH(QStringList, starts);
        QCOMPARE(partStarts(code.toStdString(), 1), starts);
    }

    // Where every branch of a conditional opens the body that a brace after it closes, the
    // depth after that brace is 0 only if it is in every choice of branch: up to
    // kMostBranchChoices choices are tried, and a place that needs more is no place to cut.
    void placesNeedingTooManyChoicesAreNotCut_data() {
        QTest::addColumn<int>("branches");
        QTest::addColumn<int>("parts");
        QTest::newRow("as many branches as choices tried") << int(kMostBranchChoices) << 2;
        QTest::newRow("one branch more") << int(kMostBranchChoices) + 1 << 1;
    }
    void placesNeedingTooManyChoicesAreNotCut() {
        QFETCH(int, branches);
        QFETCH(int, parts);
        std::string code = "int f(void)\n#if A0\n{\n";
        for (int k = 1; k < branches; ++k) {
            code += "#elif A" + std::to_string(k) + "\n{\n";
        }
        code += "#endif\n    return 0;\n}\nint g(void)\n{\n    return 1;\n}\n";
        QCOMPARE(int(cutTopLevelParts(code, 1).size()), parts);
    }

    // A part that starts inside a conditional carries the directive lines that reopen it.
    void partInsideAConditionalReopensIt() {
        const std::string code = "#if A\nint f(void)\n{\n}\n#elif B\nint g(void)\n{\n}\n"
                                 "int h(void)\n{\n}\n#endif\nint k;\n";
        const auto parts = cutTopLevelParts(code, 1);
        QCOMPARE(parts.size(), std::size_t{4});
        QCOMPARE(parts[0].openAtEnd, std::size_t{1});
        QCOMPARE(QString::fromStdString(parts[1].reopened), QString("#if A\n"));
        QCOMPARE(QString::fromStdString(code.substr(parts[1].begin, 7)), QString("#elif B"));
        QCOMPARE(QString::fromStdString(parts[2].reopened), QString("#if A\n#elif B\n"));
        QCOMPARE(QString::fromStdString(code.substr(parts[2].begin, 5)), QString("int h"));
        QCOMPARE(QString::fromStdString(parts[3].reopened), QString("#if A\n#elif B\n"));
        QCOMPARE(QString::fromStdString(code.substr(parts[3].begin, 6)), QString("#endif"));
        QCOMPARE(parts[3].openAtEnd, std::size_t{0});
    }

    // A part after an #endif that closes nothing (a file cut out of a larger one) starts with
    // that #endif, and the directive lines that reopen a conditional are its tokens alone,
    // whatever the source's spacing, splices and comments.
    void partsReopenWithTheDirectivesTokens_data() {
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QStringList>("reopened");

        QTest::newRow("an #endif that closes nothing")
            << QByteArray("#endif /* A */\nint f(void)\n{\n}\nint g(void)\n{\n}\n")
            << QStringList{"", "#endif\n"};
        QTest::newRow("spacing, splices and comments")
            << QByteArray("#  if  defined ( A ) /* a */ \\\n   &&B>=1 // b\nint f(void)\n{\n}\n"
                          "int g(void)\n{\n}\n#endif\n")
            << QStringList{"", "#if defined ( A ) && B >= 1\n", "#if defined ( A ) && B >= 1\n"};
        QTest::newRow("CR LF lines")
            << QByteArray("#ifdef A\r\nint f(void)\r\n{\r\n}\r\n#else\r\nint g(void)\r\n{\r\n}\r\n"
                          "#endif\r\n")
            << QStringList{"", "#ifdef A\n", "#ifdef A\n#else\n"};
    }

    void partsReopenWithTheDirectivesTokens() {
        QFETCH(QByteArray, code);
        QFETCH(QStringList, reopened);
        QStringList found;
        for (const TopLevelPart& part : cutTopLevelParts(code.toStdString(), 1)) {
            found << QString::fromStdString(part.reopened);
        }
        QCOMPARE(found, reopened);
    }

    // Small sources cut wherever they can be, formatted part by part, give the bytes of the
    // whole: each row once went wrong.
    void smallSourcesGiveTheBytesOfTheWhole_data() {
        QTest::addColumn<QByteArray>("code");
        QTest::newRow("a declaration first in a part that reopens #if defined NAME")
            << QByteArray("#if defined CONFIG_X\nint f(void)\n{\n}\nvoid flush(void)\n{\n}\n"
                          "#endif\n");
        QTest::newRow("an indented comment after a function")
            << QByteArray("int f(void)\n{\n}\n  /*\n   * g\n   */\nint g(void)\n{\n}\n");
        QTest::newRow("an #endif that closes nothing")
            << QByteArray("#endif\nint f(void)\n{\nreturn 1;\n}\nint g(void)\n{\nreturn 2;\n}\n");
    }

    void smallSourcesGiveTheBytesOfTheWhole() {
        QFETCH(QByteArray, code);
        const BothWays both = formatBothWays(code.toStdString(), 1);
        QVERIFY2(both.failure.isEmpty(), qPrintable(both.failure));
        QVERIFY(both.whole != QString::fromUtf8(code));
        QCOMPARE(both.inParts, both.whole);
    }

    // Braces are added in the rounds after the first where a body still lacks them, so
    // that formatting the result again changes nothing: nested bodies, chains of else if,
    // bodies split by directives, an else that belongs to no if.
    void bracesAreAllAddedInTheFirstRun_data() {
        QTest::addColumn<QByteArray>("code");
        QTest::newRow("nested if and else")
            << QByteArray("void f(int a, int b)\n{\n  if (a) if (b) g(); else h(); else k();\n}\n");
        QTest::newRow("loops in loops")
            << QByteArray("void f(int n)\n{\n  for (;;) while (n--) do g(); while (0);\n}\n");
        QTest::newRow("else if chain")
            << QByteArray("int f(int a)\n{\n  if (a == 1) return 1; else if (a == 2) return 2;"
                          " else if (a) for (;;) g(); else return 0;\n  return 3;\n}\n");
        QTest::newRow("bodies around directives")
            << QByteArray("void f(int a)\n{\n  if (a)\n#ifdef X\n    g();\n#else\n    h();\n"
                          "#endif\n  else\n    k();\n  while (a) /* c */ a--;\n}\n");
        QTest::newRow("an else after an empty statement")
            << QByteArray("void f(void)\n{\n  if (a)\n    b--;\n  ;\n  else if (c)\n    x = 1;\n}\n");
        QTest::newRow("a body with a comment after it")
            << QByteArray("void f(int a)\n{\n  if (a) g(); // why\n  else h(); /* why not */\n}\n");
    }

    void bracesAreAllAddedInTheFirstRun() {
        QFETCH(QByteArray, code);
        const auto first = reformatSource({code.toStdString(), benchStyle(), "first.c"});
        QVERIFY2(first.ok(), first.ok() ? "" : reasonText(first.failure()).c_str());
        QVERIFY(first.value().find('{') != std::string::npos);
        const auto second = reformatSource({first.value(), benchStyle(), "second.c"});
        QVERIFY2(second.ok(), second.ok() ? "" : reasonText(second.failure()).c_str());
        QCOMPARE(QString::fromStdString(second.value()), QString::fromStdString(first.value()));
    }

    // What a later pass takes from the parts seen before is what a fresh run makes of its
    // text: the same parts again, the same parts reopened by a conditional, in a text whose
    // comments are not re-wrapped, or read with lines the library may leave as they are.
    void partsSeenBeforeComeOutAsAFreshRunGives_data() {
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("leftAsTheyAre");
        const std::string first = fixture("cred.c") + kRestlessPart;
        QTest::newRow("the same text") << QByteArray::fromStdString(first) << false;
        QTest::newRow("inside a conditional")
            << QByteArray::fromStdString("#if X\n" + first + "#endif\n") << false;
        QTest::newRow("comments not re-wrapped")
            << QByteArray::fromStdString(first + "/* " + std::string(9000, 'x') + " */\n")
            << false;
        QTest::newRow("lines left as they are") << QByteArray::fromStdString(first) << true;
    }

    void partsSeenBeforeComeOutAsAFreshRunGives() {
        QFETCH(QByteArray, second);
        QFETCH(bool, leftAsTheyAre);
        const std::string first = fixture("cred.c") + kRestlessPart;
        const std::string path = "parts.c";
        StableParts stable;
        const auto firstStyle = sourceStyle(first, benchStyle());
        QVERIFY(formatInParts({{firstStyle, path}, first, 1024, &stable}).ok());
        const std::string text = second.toStdString();
        const auto style = sourceStyle(text, benchStyle());
        const LibraryRun run{style, path,
                             leftAsTheyAre ? UnparsedLines::LeftAsTheyAre : UnparsedLines::Refused};
        const auto again = formatInParts({run, text, 1024, &stable});
        const auto fresh = formatInParts({run, text, 1024});
        QVERIFY(again.ok() && fresh.ok());
        QCOMPARE(QString::fromStdString(again.value().text),
                 QString::fromStdString(fresh.value().text));
        QCOMPARE(again.value().stoppedAtLine, fresh.value().stoppedAtLine);
    }

    // A part the library changes each time it is given it stays as it was, and the rest of
    // the file is formatted: a later run gives the same bytes.
    void restlessPartStaysAsItWas() {
        std::string code;
        for (int i = 0; i < 300; ++i) {
            code += "int g" + std::to_string(i) + "(void)\n{\n  return  " + std::to_string(i) +
                    ";\n}\n";
        }
        const std::string restless = kRestlessPart;
        code += restless + code;
        const auto first = reformatSource({.code = code, .choices = benchStyle(), .path = "first.c", .wholeCode = 1024});
        QVERIFY2(first.ok(), first.ok() ? "" : reasonText(first.failure()).c_str());
        QVERIFY(first.value().find(restless) != std::string::npos);
        QVERIFY(first.value().find("return 0;") != std::string::npos);
        const auto second = reformatSource({.code = first.value(), .choices = benchStyle(), .path = "second.c", .wholeCode = 1024});
        QVERIFY2(second.ok(), second.ok() ? "" : reasonText(second.failure()).c_str());
        QCOMPARE(QString::fromStdString(second.value()), QString::fromStdString(first.value()));
    }

    // Formatting moves no cut: the formatted text is cut where its source was, into parts
    // that start with the same tokens, reopen the same conditionals and leave as many open,
    // so that formatting it again finds every part already laid out.
    void formattedTextIsCutWhereItsSourceWas_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("crLf");
        QTest::addColumn<int>("partBytes");

        const QString files[] = {"xxhash.c", "lz4.h", "sqlite3-piece.c", "cred.c", "nm-head.c"};
        for (const QString& name : files) {
            for (int partBytes : {1, 1024}) {
                QTest::newRow(qPrintable(name + " " + QString::number(partBytes)))
                    << name << false << partBytes;
            }
        }
        QTest::newRow("cred.c CR LF 1024") << "cred.c" << true << 1024;
    }

    void formattedTextIsCutWhereItsSourceWas() {
        QFETCH(QString, name);
        QFETCH(bool, crLf);
        QFETCH(int, partBytes);
        const std::string code = crLf ? withCrLf(fixture(name)) : fixture(name);
        const auto bytes = static_cast<std::size_t>(partBytes);
        const auto style = sourceStyle(code, benchStyle());
        const std::string path = "parts.c";
        const auto formatted = formatInParts({{style, path}, code, bytes});
        QVERIFY2(formatted.ok(), formatted.ok() ? "" : reasonText(formatted.failure()).c_str());
        QVERIFY(!formatted.value().stoppedAtLine);
        const std::string& text = formatted.value().text;
        QVERIFY(text != code);
        const QStringList before = partsOf(code, bytes);
        QVERIFY(before.size() >= 3);
        const QStringList after = partsOf(text, bytes);
        for (qsizetype i = 0; i < std::min(before.size(), after.size()); ++i) {
            QVERIFY2(before[i] == after[i],
                     qPrintable("part " + QString::number(i) + ": " + before[i] + " / " + after[i]));
        }
        QCOMPARE(after.size(), before.size());
        QCOMPARE(layoutStableBytes(text), layoutStableBytes(code));
    }

    // Formatted part by part, real sources come out byte for byte as formatted whole: cut
    // wherever they can be (parts of 1 byte), and at the formatter's own part size.
    void partsGiveTheBytesOfTheWhole_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("crLf");
        QTest::addColumn<int>("partBytes");
        QTest::addColumn<int>("leastParts");

        const QString files[] = {"xxhash.c", "lz4.h", "sqlite3-piece.c", "cred.c"};
        for (const QString& name : files) {
            for (int partBytes : {1, 1024}) {
                QTest::newRow(qPrintable(name + " " + QString::number(partBytes)))
                    << name << false << partBytes << 3;
            }
        }
        // As blank-line removal leaves it: every line ended by CR LF.
        QTest::newRow("cred.c CR LF 1") << "cred.c" << true << 1 << 3;
        QTest::newRow("cred.c CR LF 1024") << "cred.c" << true << 1024 << 3;
    }

    void partsGiveTheBytesOfTheWhole() {
        QFETCH(QString, name);
        QFETCH(bool, crLf);
        QFETCH(int, partBytes);
        QFETCH(int, leastParts);
        const std::string code = crLf ? withCrLf(fixture(name)) : fixture(name);
        const auto parts = cutTopLevelParts(code, static_cast<std::size_t>(partBytes));
        QVERIFY2(parts.size() >= static_cast<std::size_t>(leastParts),
                 qPrintable(QString::number(parts.size())));
        const BothWays both = formatBothWays(code, static_cast<std::size_t>(partBytes));
        QVERIFY2(both.failure.isEmpty(), qPrintable(both.failure));
        // The fixture is not already in the house style.
        QVERIFY(both.whole != QString::fromStdString(code));
        QCOMPARE(both.inParts, both.whole);
    }

    // A later pass over a text whose layout was seen to stay before makes no checking round
    // on it, and gives the bytes (and the outcome) that the rounds give: whole and in parts,
    // with the file's own text again, with one whose lines lost their indentation, with the
    // layout seen before given blanks at its line ends (laid out to that layout again, as a
    // mended text is) and with that layout itself, beside a part that never settles.
    void checkingRoundSkippedGivesTheBytesOfTheRound_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("inParts");
        QTest::addColumn<bool>("restless");
        // Whether the layout given blanks at its line ends comes out as the layout: not where
        // lines under `#if 0` keep what they are given.
        QTest::addColumn<bool>("laidOutAsBefore");
        const std::pair<QString, bool> files[] = {{"xxhash.c", false},
                                                  {"lz4.h", true},
                                                  {"sqlite3-piece.c", true},
                                                  {"cred.c", true},
                                                  {"nm-head.c", true}};
        for (const auto& [name, asBefore] : files) {
            QTest::newRow(qPrintable(name + " whole")) << name << false << false << asBefore;
            QTest::newRow(qPrintable(name + " in parts")) << name << true << false << asBefore;
        }
        QTest::newRow("cred.c and a restless part, whole") << "cred.c" << false << true << false;
        QTest::newRow("cred.c and a restless part, in parts")
            << "cred.c" << true << true << false;
    }

    void checkingRoundSkippedGivesTheBytesOfTheRound() {
        QFETCH(QString, name);
        QFETCH(bool, inParts);
        QFETCH(bool, restless);
        QFETCH(bool, laidOutAsBefore);
        const std::string code = fixture(name) + (restless ? kRestlessPart : "");
        // `text` with each line changed by `change` (given the line without its line feed).
        const auto eachLine = [](const std::string& text, const auto& change) {
            std::string changed;
            for (std::size_t at = 0; at < text.size();) {
                const std::size_t feed = text.find('\n', at);
                const std::size_t end = feed == std::string::npos ? text.size() : feed;
                changed += change(std::string_view(text).substr(at, end - at));
                if (feed != std::string::npos) {
                    changed += '\n';
                }
                at = end + 1;
            }
            return changed;
        };
        const std::string path = "skip.c";
        // Every text is formatted in the style of the first.
        const auto style = sourceStyle(code, benchStyle());
        const LibraryRun run{style, path};
        struct Outcome {
            std::string text;
            bool settled = true;
        };
        const auto format = [&](const std::string& text, StableParts* stable) -> Outcome {
            if (inParts) {
                const auto laidOut = formatInParts({run, text, 1024, stable});
                return laidOut && !laidOut.value().stoppedAtLine
                           ? Outcome{laidOut.value().text}
                           : Outcome{"failed", false};
            }
            const auto settled = formatWhole(run, text, stable);
            return settled && !settled.value().stoppedAtLine
                       ? Outcome{settled.value().text, settled.value().settled}
                       : Outcome{"failed", false};
        };
        StableParts stable;
        const Outcome first = format(code, &stable);
        QVERIFY(first.text != "failed");
        const std::string unindented = eachLine(code, [](std::string_view line) {
            const std::size_t text = line.find_first_not_of(" \t");
            return std::string(line.substr(std::min(text, line.size())));
        });
        // A blank after a backslash would end its line's splice: those lines stay.
        const std::string blankEnded = eachLine(first.text, [](std::string_view line) {
            return std::string(line) + (line.ends_with('\\') ? "" : " ");
        });
        // The first outcome again too: a text that did not settle is never taken for one that
        // stays.
        for (const std::string& text : {code, unindented, blankEnded, first.text}) {
            const Outcome skipping = format(text, &stable);
            const Outcome fresh = format(text, nullptr);
            QCOMPARE(QString::fromStdString(skipping.text), QString::fromStdString(fresh.text));
            QCOMPARE(skipping.settled, fresh.settled);
        }
        // The last text is one the skip is made for: laid out afresh, it comes out as the
        // layout seen to stay.
        if (laidOutAsBefore) {
            QCOMPARE(QString::fromStdString(format(blankEnded, nullptr).text),
                     QString::fromStdString(first.text));
        }
    }

    void secondRunKeepsTheResult_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<CutSize>("cut");
        // The source is cut, and so is the result, at other places.
        QTest::newRow("cred.c, both cut") << "cred.c" << CutSize::BelowTheSource;
        QTest::newRow("lz4.h, both cut") << "lz4.h" << CutSize::HalfTheSource;
        QTest::newRow("xxhash.c, both cut") << "xxhash.c" << CutSize::BelowTheSource;
        // The source is just not cut; its result, larger in bytes, is not cut either.
        QTest::newRow("cred.c, at the size") << "cred.c" << CutSize::AtTheSource;
        QTest::newRow("xxhash.c, at the size") << "xxhash.c" << CutSize::AtTheSource;
        QTest::newRow("nm-head.c, at the size") << "nm-head.c" << CutSize::AtTheSource;
        QTest::newRow("nm-head.c, both cut") << "nm-head.c" << CutSize::HalfTheSource;
        QTest::newRow("sqlite3-piece.c, at the size") << "sqlite3-piece.c" << CutSize::AtTheSource;
    }

    void secondRunKeepsTheResult() {
        QFETCH(QString, name);
        QFETCH(CutSize, cut);
        const std::string code = fixture(name);
        const std::size_t wholeBytes = wholeBytesFor(cut, layoutStableBytes(code));
        const auto first = reformatSource({.code = code, .choices = benchStyle(), .path = "first.c", .wholeCode = wholeBytes});
        QVERIFY2(first.ok(), first.ok() ? "" : reasonText(first.failure()).c_str());
        QVERIFY(first.value() != code);
        const auto second =
            reformatSource({.code = first.value(), .choices = benchStyle(), .path = "second.c", .wholeCode = wholeBytes});
        QVERIFY2(second.ok(), second.ok() ? "" : reasonText(second.failure()).c_str());
        QCOMPARE(QString::fromStdString(second.value()), QString::fromStdString(first.value()));
    }
};

QTEST_GUILESS_MAIN(TestPartFormatting)
#include "test_part_formatting.moc"
