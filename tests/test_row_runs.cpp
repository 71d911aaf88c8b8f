// Big braced initializers laid out by runs of their elements: on tables of several shapes,
// made here, the runs joined give the bytes of the library's layout of the whole text, and a
// list whose runs would be laid out otherwise than the whole is not cut.
// The formatting library's headers confuse moc's reading of namespaces; moc needs none of it.
#ifndef Q_MOC_RUN
#include "formatter/format/parts/part_formatting.h"
#include "formatter/format/passes/reformat_source.h"
#include "formatter/format/parts/row_runs.h"
#include "formatter/format/parts/top_level_parts.h"
#include "tests/support/bench_choices.h"
#include "tests/support/table_sources.h"
#endif

#include <QtTest>

#include <cstdio>
#include <string>
#include <vector>

using namespace tarvelin::formatter;
using tarvelin::Expected;

namespace {

// Where a test table is cut: lists of more than 2 KiB, in runs of about 1 KiB.
constexpr RowCut kSmallCut{2 << 10, 1 << 10};

using tarvelin::testing::seededNumbers;
using tarvelin::testing::xxdTable;

// Row `r` of a table of `columns` numbers taken from `values`, each written by `write`, as a
// line of its own: `  {a, b, c},`.
template <class Write>
std::string bracedRow(const std::vector<unsigned>& values, std::size_t r, std::size_t columns,
                      const Write& write) {
    std::string row = "  {";
    for (std::size_t c = 0; c < columns; ++c) {
        row += (c > 0 ? ", " : "") + write(values[r * columns + c]);
    }
    return row + "},\n";
}

// Rows of `columns` signed numbers of up to ten digits, one row a line.
std::string numberRows(std::size_t rows, std::size_t columns) {
    std::string code = "static const int t[" + std::to_string(rows) + "][" +
                       std::to_string(columns) + "] = {\n";
    const auto values = seededNumbers(rows * columns, 2000000000u, 11);
    for (std::size_t r = 0; r < rows; ++r) {
        code += bracedRow(values, r, columns, [](unsigned value) {
            return std::to_string(static_cast<long>(value) - 1000000000L);
        });
    }
    return code + "};\n";
}

// Structs with designated members, each with its index as designator, one to a line: the
// library aligns the `=` after the designators over the whole list.
std::string designatedStructs(std::size_t count) {
    std::string code = "struct mode { int lex_state; int external_state; int reserved_words; };\n"
                       "static const struct mode modes[" +
                       std::to_string(count) + "] = {\n";
    const auto values = seededNumbers(count * 2, 100, 13);
    for (std::size_t i = 0; i < count; ++i) {
        code += "  [" + std::to_string(i) + "] = {.lex_state = " + std::to_string(values[2 * i]) +
                ", .external_state = " + std::to_string(values[2 * i + 1]) +
                ", .reserved_words = " + std::to_string(i % 3) + "},\n";
    }
    return code + "};\n";
}

// Strings of one width, several to a line.
std::string names(std::size_t count) {
    std::string code = "static const char *const names[] = {\n";
    for (std::size_t i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "sym_%05zu", i);
        code += std::string("  \"") + name + "\",\n";
    }
    return code + "};\n";
}

// Rows of pairs of pairs: braces two deep in each element.
std::string nestedPairs(std::size_t rows) {
    std::string code = "static const short pairs[][2][2] = {\n";
    const auto values = seededNumbers(rows * 4, 1000, 17);
    for (std::size_t r = 0; r < rows; ++r) {
        const auto v = [&](std::size_t k) { return std::to_string(values[r * 4 + k]); };
        code += "  {{" + v(0) + ", " + v(1) + "}, {" + v(2) + ", " + v(3) + "}},\n";
    }
    return code + "};\n";
}

// Long rows, with a conditional around every eighth pair of rows.
std::string rowsWithConditionals(std::size_t rows) {
    std::string code = "static const long wide[][6] = {\n";
    const auto values = seededNumbers(rows * 6, 1000000000u, 19);
    for (std::size_t r = 0; r < rows; ++r) {
        if (r % 16 == 8) {
            code += "#if defined(WIDE_EXTRA)\n";
        }
        code += bracedRow(values, r, 6, [](unsigned value) { return std::to_string(value) + "L"; });
        if (r % 16 == 9) {
            code += "#endif\n";
        }
    }
    return code + "};\n";
}

// Long rows with a comment line before every tenth row and a comment after some rows.
std::string rowsWithComments(std::size_t rows) {
    std::string code = "static const unsigned state[][5] = {\n";
    const auto values = seededNumbers(rows * 5, 4000000000u, 23);
    for (std::size_t r = 0; r < rows; ++r) {
        if (r % 10 == 0) {
            code += "  /* states " + std::to_string(r) + " and on */\n";
        }
        code += bracedRow(values, r, 5, [](unsigned value) { return std::to_string(value) + "u"; });
    }
    return code + "};\n";
}

// Short rows whose widths change halfway: the library sizes its columns over the whole list,
// which no run of the first half sees.
std::string widthsChangingHalfway(std::size_t rows) {
    std::string code = "static const int grow[][2] = {\n";
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t scale = r < rows / 2 ? 1 : 100000;
        code += "  {" + std::to_string(r % 7 * scale) + ", " + std::to_string(r % 5) + "},\n";
    }
    return code + "};\n";
}

// The library's run in the benchmark's style.
struct Library {
    clang::format::FormatStyle style;
    std::string path = "table.c";
    LibraryRun run() const { return {style, path}; }
};

// `text` laid out whole, settled.
Expected<LibraryCall> whole(const Library& library, std::string_view text) {
    auto settled = formatWhole(library.run(), text);
    if (!settled) {
        return settled.failure();
    }
    return LibraryCall{settled.value().text, settled.value().stoppedAtLine};
}

// A test table, the library's run in its style, and the table laid out whole.
struct WholeTable {
    std::string source;
    Library library;
    Expected<LibraryCall> laidOut;
};

WholeTable wholeTable(const QByteArray& code) {
    std::string source = code.toStdString();
    Library library{sourceStyle(source, tarvelin::testing::benchChoices())};
    auto laidOut = whole(library, source);
    return {std::move(source), std::move(library), std::move(laidOut)};
}

} // namespace

class TableRowsTest : public QObject {
    Q_OBJECT

private slots:
    void runsJoinedEqualTheWholeLayout_data() {
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<bool>("cut");
        const auto row = [](const char* name, const std::string& code, bool cut) {
            QTest::newRow(name) << QByteArray::fromStdString(code) << cut;
        };
        row("xxd bytes, no trailing comma", xxdTable(1500, false), true);
        row("xxd bytes, trailing comma", xxdTable(1500, true), true);
        row("rows of eight numbers", numberRows(120, 8), true);
        row("designated structs", designatedStructs(400), true);
        row("strings", names(600), true);
        row("nested braces", nestedPairs(400), true);
        row("conditionals between rows", rowsWithConditionals(150), true);
        row("comments between rows", rowsWithComments(150), true);
        row("widths changing halfway", widthsChangingHalfway(800), false);
        row("a table inside a conditional",
            "#ifdef WITH_DATA\n" + xxdTable(1500, false) + "#endif\n", false);
    }

    void runsJoinedEqualTheWholeLayout() {
        QFETCH(QByteArray, code);
        QFETCH(bool, cut);
        const WholeTable table = wholeTable(code);
        const auto& [source, library, expected] = table;
        QVERIFY(expected && !expected.value().stoppedAtLine);
        // The runs planned from the first one's lines, and the runs one after the other.
        for (const bool planned : {true, false}) {
            RowCut rowCut = kSmallCut;
            rowCut.planned = planned;
            const auto byRows = layOutByRows(
                source, rowCut, [&](std::string_view text) { return whole(library, text); });
            QCOMPARE(byRows.done(), cut);
            if (byRows.done()) {
                QVERIFY(byRows.outcome() && !byRows.outcome().value().stoppedAtLine);
                QCOMPARE(QByteArray::fromStdString(byRows.outcome().value().text),
                         QByteArray::fromStdString(expected.value().text));
            }
        }
    }

    // A planned run whose layout does not meet the plan (the next run's start is not where a
    // line begins, the library fails or stops on it): the runs are laid out one after the
    // other instead, and give the bytes of the whole layout all the same.
    void plannedRunsThatMissTheirLinesFallBack_data() {
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<int>("spoilt");
        QTest::addColumn<QString>("how");
        const std::string xxd = xxdTable(1500, false);
        const std::string rows = numberRows(120, 8);
        const std::string designated = designatedStructs(400);
        const auto row = [](const char* name, const std::string& code, int spoilt,
                            const char* how) {
            QTest::newRow(name) << QByteArray::fromStdString(code) << spoilt << QString(how);
        };
        // Call 1 lays out the first run; the planned ones follow.
        row("xxd bytes, the first planned run's last line joined", xxd, 2, "joined");
        row("xxd bytes, a later planned run's last line joined", xxd, 4, "joined");
        row("rows of numbers, the first planned run's last line joined", rows, 2, "joined");
        row("designated structs, a planned run's last line joined", designated, 3, "joined");
        row("xxd bytes, the library fails on a planned run", xxd, 3, "failed");
        row("rows of numbers, the library stops on a planned run", rows, 2, "stopped");
    }

    void plannedRunsThatMissTheirLinesFallBack() {
        QFETCH(QByteArray, code);
        QFETCH(int, spoilt);
        QFETCH(QString, how);
        const WholeTable table = wholeTable(code);
        const auto& [source, library, expected] = table;
        QVERIFY(expected && !expected.value().stoppedAtLine);
        int calls = 0;
        // The library's layout, but call `spoilt` is spoilt: its list's last line of
        // elements is joined to the one before, or the call fails or stops.
        const auto layOut = [&](std::string_view text) -> Expected<LibraryCall> {
            auto laidOut = whole(library, text);
            if (++calls != spoilt || !laidOut) {
                return laidOut;
            }
            if (how == "failed") {
                return tarvelin::Failure{library.path, tarvelin::Reason::FormattingLibrary};
            }
            if (how == "stopped") {
                return LibraryCall{std::string(text), 1};
            }
            std::string out = laidOut.value().text;
            const std::size_t closing = out.rfind("\n}");
            const std::size_t lastLine = out.rfind('\n', closing - 1);
            std::size_t indent = lastLine + 1;
            while (out[indent] == ' ') {
                ++indent;
            }
            out.replace(lastLine, indent - lastLine, " ");
            return LibraryCall{std::move(out), std::nullopt};
        };
        const auto byRows = layOutByRows(source, kSmallCut, layOut);
        QVERIFY(calls > spoilt);
        QVERIFY(byRows.done() && byRows.outcome() && !byRows.outcome().value().stoppedAtLine);
        QCOMPARE(QByteArray::fromStdString(byRows.outcome().value().text),
                 QByteArray::fromStdString(expected.value().text));
    }

    // The runs of a list are laid out again: a text made of them is laid out the same.
    void runsJoinedStayAsTheyAre() {
        const std::string source = designatedStructs(400);
        const Library library{sourceStyle(source, tarvelin::testing::benchChoices())};
        const auto layOut = [&](std::string_view text) { return whole(library, text); };
        const auto first = layOutByRows(source, kSmallCut, layOut);
        QVERIFY(first.done() && first.outcome());
        const auto again = layOutByRows(first.outcome().value().text, kSmallCut, layOut);
        QVERIFY(again.done() && again.outcome());
        QCOMPARE(QByteArray::fromStdString(again.outcome().value().text),
                 QByteArray::fromStdString(first.outcome().value().text));
    }

    // Texts without a list to cut are left to the caller.
    void textsWithoutABigListAreNotCut_data() {
        QTest::addColumn<QByteArray>("code");
        std::string function = "int f(void)\n{\n";
        for (int i = 0; i < 400; ++i) {
            function += "    g(" + std::to_string(i) + ");\n";
        }
        function += "}\n";
        QTest::newRow("a function") << QByteArray::fromStdString(function);
        QTest::newRow("a small table") << QByteArray::fromStdString(xxdTable(200, false));
        std::string call = "int x = sum(" + xxdTable(1500, false).substr(28);
        call.resize(call.find("};"));
        call += ");\n";
        QTest::newRow("a long call") << QByteArray::fromStdString(call);
    }

    void textsWithoutABigListAreNotCut() {
        QFETCH(QByteArray, code);
        int calls = 0;
        const auto byRows = layOutByRows(code.toStdString(), kSmallCut, [&](std::string_view) {
            ++calls;
            return Expected<LibraryCall>(LibraryCall{});
        });
        QVERIFY(!byRows.done());
        QCOMPARE(calls, 0);
    }

    // A text of declarations with long initializers and nothing else to cut at is cut after
    // their `};`, but only once a part holds kDeclarationCutDistance of code; short ones and
    // a `};` with more on its line never end a part.
    void partsEndAfterLongInitializersFarApart() {
        std::string code;
        for (int i = 0; i < 120; ++i) {
            code += "static const int t" + std::to_string(i) + "[] = {\n";
            for (int row = 0; row < 40; ++row) {
                code += "    " + std::to_string(i * 1000 + row) + ", 1, 2, 3, 4, 5, 6, 7,\n";
            }
            code += "};\nstatic const int n" + std::to_string(i) + " = 1;\n";
            code += "static const int s" + std::to_string(i) + "[] = {1, 2}; int x" +
                    std::to_string(i) + ";\n";
        }
        const auto parts = cutTopLevelParts(code, 1024);
        QVERIFY(parts.size() > 1);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            const std::string_view part =
                std::string_view(code).substr(parts[i].begin, parts[i].end - parts[i].begin);
            QVERIFY(part.starts_with(i == 0 ? "static const int t0" : "static const int n"));
            if (i + 1 < parts.size()) {
                QVERIFY(part.ends_with("};"));
                QVERIFY(layoutStableBytes(part) >= kDeclarationCutDistance);
                QVERIFY(layoutStableBytes(part) < kDeclarationCutDistance + 2048);
            }
        }
    }

    // Through the whole formatting of a file: a table over the size at which lists are cut
    // comes out as the library lays it out whole.
    void aBigTableFormatsAsTheWhole() {
        const std::string source = xxdTable(14000, false);
        QVERIFY(source.size() > kRowCutBytes);
        const Library library{sourceStyle(source, tarvelin::testing::benchChoices())};
        const auto expected = whole(library, source);
        QVERIFY(expected);
        const auto formatted = reformatSource({source, tarvelin::testing::benchChoices(), "t.c"});
        QVERIFY(formatted);
        QCOMPARE(QByteArray::fromStdString(formatted.value()),
                 QByteArray::fromStdString(expected.value().text));
    }
};

QTEST_GUILESS_MAIN(TableRowsTest)
#include "test_row_runs.moc"
