// The house style: the configuration the library reads for each choice, and the benchmark's
// style file for clang-format-16, which must be read as exactly the style code.exe formats in
// with the benchmark's options.
#ifndef Q_MOC_RUN
#include "formatter/format/passes/house_style.h"
#include "formatter/format/passes/reformat_source.h"
#include "tests/support/bench_choices.h"
#endif

#include <QtTest>
#include <fstream>
#include <sstream>
#include <string>

using namespace tarvelin::formatter;
using clang::format::FormatStyle;

class TestHouseStyle : public QObject {
    Q_OBJECT

private slots:
    // With the benchmark's -A1 -a -c -x -j, bench/reference-style.yaml is the same style, key
    // for key: a change to one of the two that the other lacks fails here.
    void benchmarkStyleFileIsTheHouseStyle() {
        const StyleChoices choices = tarvelin::testing::benchChoices();
        std::ifstream in(std::string(TARVELIN_SOURCE_DIR) + "/bench/reference-style.yaml");
        QVERIFY(in);
        std::stringstream text;
        text << in.rdbuf();
        FormatStyle reference = clang::format::getLLVMStyle(FormatStyle::LK_Cpp);
        QVERIFY(!clang::format::parseConfiguration(text.str(), &reference));
        const FormatStyle house = houseStyle(choices);
        QCOMPARE(QString::fromStdString(clang::format::configurationAsText(reference)),
                 QString::fromStdString(clang::format::configurationAsText(house)));
        QVERIFY(reference == house);
    }

    // Each choice sets what it names and leaves the rest of the style alone.
    void eachChoiceChangesItsOwnKeys_data() {
        QTest::addColumn<int>("choice");
        for (int choice = 0; choice < 5; ++choice) {
            QTest::newRow(qPrintable(QString::number(choice))) << choice;
        }
    }
    void eachChoiceChangesItsOwnKeys() {
        QFETCH(int, choice);
        const FormatStyle plain = houseStyle(StyleChoices{});
        StyleChoices choices;
        FormatStyle expected = plain;
        switch (choice) {
        case 0:
            choices.braces = BraceStyle::OwnLine;
            expected.BreakBeforeBraces = FormatStyle::BS_Custom;
            expected.BraceWrapping = houseStyle(choices).BraceWrapping;
            QVERIFY(expected.BraceWrapping.AfterFunction && expected.BraceWrapping.BeforeElse);
            QCOMPARE(expected.BraceWrapping.AfterControlStatement, FormatStyle::BWACS_Always);
            break;
        case 1:
            choices.alignment = Alignment::Consecutive;
            expected.AlignConsecutiveAssignments.Enabled = true;
            expected.AlignConsecutiveDeclarations.Enabled = true;
            expected.AlignConsecutiveMacros.Enabled = true;
            expected.AlignTrailingComments.Kind = FormatStyle::TCAS_Always;
            break;
        case 2:
            choices.indentation = Indentation::Spaces;
            expected.UseTab = FormatStyle::UT_Never;
            break;
        case 3:
            choices.emptyLines = EmptyLines::None;
            expected.MaxEmptyLinesToKeep = 0;
            expected.KeepEmptyLinesAtTheStartOfBlocks = false;
            break;
        default:
            choices.bodyBraces = BodyBraces::Inserted;
            expected.InsertBraces = true;
            break;
        }
        QCOMPARE(QString::fromStdString(clang::format::configurationAsText(houseStyle(choices))),
                 QString::fromStdString(clang::format::configurationAsText(expected)));
    }

    // Comments are re-wrapped unless a line of the text is longer than kLongestReflowedLine.
    void commentsAreRewrappedUpToALineLength_data() {
        QTest::addColumn<int>("longest");
        QTest::addColumn<bool>("rewrapped");
        QTest::newRow("short lines") << 80 << true;
        QTest::newRow("the longest line re-wrapped") << int(kLongestReflowedLine) << true;
        QTest::newRow("one byte longer") << int(kLongestReflowedLine) + 1 << false;
    }
    void commentsAreRewrappedUpToALineLength() {
        QFETCH(int, longest);
        QFETCH(bool, rewrapped);
        const std::string code =
            "int a;\n// " + std::string(static_cast<std::size_t>(longest) - 3, 'c') + "\nint b;\n";
        QCOMPARE(sourceStyle(code, StyleChoices{}).ReflowComments, rewrapped);
    }

    // Without choices: the fixed style, tabs for indentation, one empty line kept.
    void theStyleWithoutChoices() {
        const FormatStyle style = houseStyle(StyleChoices{});
        QCOMPARE(style.IndentWidth, 4u);
        QCOMPARE(style.ColumnLimit, 100u);
        QCOMPARE(style.PointerAlignment, FormatStyle::PAS_Right);
        QCOMPARE(style.SortIncludes, FormatStyle::SI_Never);
        QVERIFY(!style.BreakStringLiterals);
        QCOMPARE(style.UseTab, FormatStyle::UT_ForIndentation);
        QCOMPARE(style.MaxEmptyLinesToKeep, 1u);
        QCOMPARE(style.BreakBeforeBraces, FormatStyle::BS_Attach);
        QCOMPARE(style.AllowShortFunctionsOnASingleLine, FormatStyle::SFS_None);
        QCOMPARE(style.AlignTrailingComments.Kind, FormatStyle::TCAS_Never);
    }
};

QTEST_GUILESS_MAIN(TestHouseStyle)
#include "test_house_style.moc"
