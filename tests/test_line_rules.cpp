// The line rules of blank-line removal, on bytes in memory.
#include "engine/line_rules.h"

#include <QtTest>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using namespace tarvelin;

namespace {

QByteArray bytes(std::string_view s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

// The bytes that writing the kept lines of `text` back gives: each line with the line end
// that follows it in the text, a lone CR as CR LF, and the chosen end after a last line
// that has none.
QByteArray rewritten(std::string_view text, const KeptLines& kept) {
    QByteArray out;
    for (std::string_view line : kept.lines) {
        out += bytes(line);
        // The offset just past the line, found by pointer arithmetic. This holds only because the
        // kept lines are views into `text` itself; a line copied elsewhere would give a
        // meaningless offset.
        const std::size_t at = static_cast<std::size_t>(line.data() - text.data()) + line.size();
        // The line runs to the end of the text, so there is no line end to read and the one chosen
        // by keepNonEmptyLines is written.
        if (at == text.size()) {
            out += bytes(kept.lastLineEnd);
        } else if (text[at] == '\n') {
            out += "\n";
        } else {
            // The byte after the line is a CR here, whether or not an LF follows it, and both
            // cases are written as CR LF.
            out += "\r\n";
        }
    }
    return out;
}

} // namespace

// Checks keepNonEmptyLines in two ways: against a table of small texts with hand-written results,
// and against a slow second implementation on thousands of generated texts. Results are compared
// after rewritten() has put the line ends back, since the kept lines themselves carry none.
class TestLineRules : public QObject {
    Q_OBJECT

private slots:
    void keepsNonEmptyLines_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("keptCount");

        // CR LF files come out as they always did.
        QTest::newRow("empty line between two") << QByteArray("a\r\n\r\nb") << QByteArray("a\r\nb\r\n") << 2;
        // Four empty lines: CR LF, CR LF, a lone CR, then CR LF. With nothing kept, no line end is
        // written either.
        QTest::newRow("only empty lines") << QByteArray("\r\n\r\n\r\r\n") << QByteArray() << 0;
        QTest::newRow("empty file") << QByteArray() << QByteArray() << 0;
        QTest::newRow("two spaces stay") << QByteArray("  \r\n") << QByteArray("  \r\n") << 1;
        QTest::newRow("tab line stays") << QByteArray("\t\r\nx\r\n") << QByteArray("\t\r\nx\r\n") << 2;
        // The first CR is not followed by an LF, so it ends `x` by itself; the CR LF after it then
        // ends an empty line, which goes.
        QTest::newRow("lone CR ends a line") << QByteArray("x\r\r\ny") << QByteArray("x\r\ny\r\n") << 2;
        QTest::newRow("last line without terminator")
            << QByteArray("a\r\nb") << QByteArray("a\r\nb\r\n") << 2;
        // The bytes in the comment are not valid UTF-8, so a detour through decoded text would
        // change them.
        QTest::newRow("GBK bytes kept")
            << QByteArray("/* \xd6\xd0\xce\xc4 */\r\n\r\nint a;\r\n")
            << QByteArray("/* \xd6\xd0\xce\xc4 */\r\nint a;\r\n") << 2;
        // The lengths are given because the text holds a NUL, at which a plain C string would
        // stop: 7 bytes in, and 5 out once the last CR LF is gone.
        QTest::newRow("NUL byte kept")
            << QByteArray("a\0b\r\n\r\n", 7) << QByteArray("a\0b\r\n", 5) << 1;

        // LF is a line end too, and each kept line keeps its own.
        QTest::newRow("LF lines lose their empty lines")
            << QByteArray("a\nb\n\nc\n") << QByteArray("a\nb\nc\n") << 3;
        QTest::newRow("LF only empty lines") << QByteArray("\n\n\n") << QByteArray() << 0;
        QTest::newRow("LF file already tidy") << QByteArray("a\nb\n") << QByteArray("a\nb\n") << 2;
        QTest::newRow("LF spaces line stays") << QByteArray("a\n \n\nb\n") << QByteArray("a\n \nb\n") << 3;
        QTest::newRow("lone CR becomes CR LF, LF stays")
            << QByteArray("a\rb\n\nc\n") << QByteArray("a\r\nb\nc\n") << 3;
        // The dropped lines end in LF and in CR LF, the opposite of the kept line before each, so
        // a line end taken from a neighbour would show.
        QTest::newRow("mixed, each line keeps its end")
            << QByteArray("a\r\n\nb\n\r\nc\r\n") << QByteArray("a\r\nb\nc\r\n") << 3;
        QTest::newRow("LF CR: two line ends")
            << QByteArray("a\n\r\r\nb\r\n") << QByteArray("a\nb\r\n") << 2;

        // A last line without an end gets the text's most common one, CR LF on a tie or none.
        QTest::newRow("last line, LF file") << QByteArray("a\n\nb") << QByteArray("a\nb\n") << 2;
        QTest::newRow("last line, no line end at all") << QByteArray("abc") << QByteArray("abc\r\n") << 1;
        QTest::newRow("last line, tie") << QByteArray("a\nb\r\nc") << QByteArray("a\nb\r\nc\r\n") << 3;
        QTest::newRow("last line, more LF")
            << QByteArray("a\nb\nc\r\nd") << QByteArray("a\nb\nc\r\nd\n") << 4;
        // Two lone CRs, one LF: LF must outnumber both of the other kinds to be chosen, so the
        // last line gets CR LF.
        QTest::newRow("last line, more lone CR than LF")
            << QByteArray("a\rb\rc\nd") << QByteArray("a\r\nb\r\nc\nd\r\n") << 4;
        // Both LFs belong to lines that are dropped, yet they count 2 against one CR LF, and `b`
        // is given an LF.
        QTest::newRow("last line, dropped LFs count")
            << QByteArray("a\r\n\n\nb") << QByteArray("a\r\nb\n") << 2;

        // The empty line after a continued line stays.
        QTest::newRow("empty line after a backslash line kept")
            << QByteArray("#define X \\\r\n\r\nint y;\r\n\r\n")
            << QByteArray("#define X \\\r\n\r\nint y;\r\n") << 3;
        // The empty line that is kept ends the continuation, since it holds no backslash itself,
        // and so the second empty line goes.
        QTest::newRow("only the first empty line after a backslash")
            << QByteArray("// c \\\r\n\r\n\r\nz") << QByteArray("// c \\\r\n\r\nz\r\n") << 3;
        QTest::newRow("backslash on a lone-CR line")
            << QByteArray("a\\\r\rb") << QByteArray("a\\\r\n\r\nb\r\n") << 3;
        QTest::newRow("backslash, LF") << QByteArray("#define X \\\n\nint y;\n")
                                       << QByteArray("#define X \\\n\nint y;\n") << 3;
        // Blanks between the backslash and the line end do not stop the line from counting as
        // continued. The blank is kept in the output as well.
        QTest::newRow("backslash, space")
            << QByteArray("// files go to C:\\temp\\ \r\n\r\nint counter = 41;\r\n")
            << QByteArray("// files go to C:\\temp\\ \r\n\r\nint counter = 41;\r\n") << 3;
        QTest::newRow("backslash, spaces and tabs, LF")
            << QByteArray("// x \\ \t \n\n\nint y;\n")
            << QByteArray("// x \\ \t \n\nint y;\n") << 3;
        QTest::newRow("backslash, form feed and vertical tab")
            << QByteArray("a \\\f\v\r\n\r\nb\r\n") << QByteArray("a \\\f\v\r\n\r\nb\r\n") << 3;
        QTest::newRow("backslash, then text: not continued")
            << QByteArray("a\\ x\n\nb") << QByteArray("a\\ x\nb\n") << 2;
        // The line of two spaces is the one that the backslash continues onto. It stays for not
        // being empty, and the empty line after it has no continued line before it.
        QTest::newRow("only spaces after a backslash line: the empty line after them goes")
            << QByteArray("a\\\n  \n\nb\n") << QByteArray("a\\\n  \nb\n") << 3;
        QTest::newRow("backslash alone on its line")
            << QByteArray("\\\n\nb\n") << QByteArray("\\\n\nb\n") << 3;
    }

    void keepsNonEmptyLines() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, expected);
        QFETCH(int, keptCount);

        // The view is built with its length so that the row with a NUL byte is passed on whole.
        const std::string_view text(input.data(), static_cast<std::size_t>(input.size()));
        const KeptLines kept = keepNonEmptyLines(text);
        QCOMPARE(rewritten(text, kept), expected);
        QCOMPARE(static_cast<int>(kept.lines.size()), keptCount);
        // Changed means that the written bytes would differ, not just that a line was dropped:
        // `abc` loses nothing but gains a CR LF, so it counts as changed.
        QCOMPARE(kept.changed, expected != input);
    }

    // The line end written after each kind of line.
    void writtenLineEnds_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("lineLength");
        QTest::addColumn<QByteArray>("end");
        QTest::newRow("CR LF") << QByteArray("ab\r\nc") << 2 << QByteArray("\r\n");
        QTest::newRow("LF") << QByteArray("ab\nc") << 2 << QByteArray("\n");
        QTest::newRow("lone CR") << QByteArray("ab\rc") << 2 << QByteArray("\r\n");
        // The CR is the last byte, so there is no next byte to tell a CR LF from a lone CR.
        QTest::newRow("CR at the end") << QByteArray("ab\r") << 2 << QByteArray("\r\n");
        // The line has no end in the text, so the result is the fallback the test passes as the
        // third argument, an LF.
        QTest::newRow("none") << QByteArray("ab") << 2 << QByteArray("\n");
    }

    void writtenLineEnds() {
        QFETCH(QByteArray, text);
        QFETCH(int, lineLength);
        QFETCH(QByteArray, end);
        const std::string_view all(text.data(), static_cast<std::size_t>(text.size()));
        const std::string_view written =
            writtenLineEnd(all, all.substr(0, static_cast<std::size_t>(lineLength)), "\n");
        QCOMPARE(bytes(written), end);
    }

    // Long texts of few symbols, line ends falling anywhere (across the blocks the count
    // works in too), against a plain byte-by-byte reading of the rules.
    void matchesAPlainReadingOfTheRules() {
        // The fixed seed makes each run generate the same texts, so a failure can be repeated. The
        // product wraps modulo 2^32, which is defined for unsigned numbers, and the upper 16 bits
        // are used because the low bits of such a generator repeat after few steps.
        std::uint32_t seed = 12345;
        const auto next = [&] {
            seed = seed * 1103515245u + 12345u;
            return seed >> 16;
        };
        for (int round = 0; round < 3000; ++round) {
            std::string text;
            const std::size_t size = next() % 400;
            for (std::size_t i = 0; i < size; ++i) {
                // Nine symbols, with CR and LF listed twice: about four bytes in nine belong to a
                // line end, which makes empty lines, lone CRs and CR LF pairs frequent.
                text.push_back("ab \\\t\r\n\r\n"[next() % 9]);
            }
            QByteArray expected;
            std::size_t crLf = 0, lf = 0, cr = 0, lines = 0;
            std::vector<std::pair<std::string, std::string>> split;
            std::string line;
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                    split.emplace_back(line, "\r\n");
                    ++crLf;
                    // Steps over the LF of the pair, which would otherwise be read as the end of
                    // another, empty line.
                    ++i;
                } else if (text[i] == '\r') {
                    split.emplace_back(line, "\r");
                    ++cr;
                } else if (text[i] == '\n') {
                    split.emplace_back(line, "\n");
                    ++lf;
                } else {
                    line.push_back(text[i]);
                    continue;
                }
                line.clear();
            }
            // Text left after the last line end is a line without an end. When the text stops
            // right at a line end nothing is left, and no empty last line is made up.
            if (!line.empty()) {
                split.emplace_back(line, "");
            }
            const std::string last = lf > crLf && lf > cr ? "\n" : "\r\n";
            bool continued = false;
            for (const auto& [body, end] : split) {
                // `continued` still tells about the line before at this point; it is set for the
                // next line only after this one has been decided.
                if (!body.empty() || continued) {
                    expected += QByteArray::fromStdString(body);
                    expected += end == "\r" ? "\r\n" : end.empty() ? last.c_str() : end.c_str();
                    ++lines;
                }
                // An empty or blank body finds nothing and clears `continued`, which is why at
                // most one empty line survives after a backslash.
                const auto kept = body.find_last_not_of(" \t\f\v");
                continued = kept != std::string::npos && body[kept] == '\\';
            }
            const KeptLines result = keepNonEmptyLines(text);
            QCOMPARE(rewritten(text, result), expected);
            QCOMPARE(result.lines.size(), lines);
            // There can be no more lines than line ends plus one unfinished last line, so a larger
            // capacity means that room was reserved by some looser measure.
            QVERIFY(result.lines.capacity() <= crLf + lf + cr + 1);
            QCOMPARE(result.changed, expected != QByteArray::fromStdString(text));
        }
    }

    // The views point into the text itself: nothing is copied line by line.
    void linesAreViewsIntoTheText() {
        const std::string text = "one\r\n\r\ntwo\r\n";
        const KeptLines kept = keepNonEmptyLines(text);
        QCOMPARE(kept.lines.size(), std::size_t(2));
        // `two` starts at offset 7: three letters, then two CR LF pairs of two bytes each.
        // Comparing as void pointers compares the addresses and not the characters.
        QCOMPARE(static_cast<const void*>(kept.lines[1].data()),
                 static_cast<const void*>(text.data() + 7));
        // Room for at most one line per line end and one more, never one per byte.
        QVERIFY(kept.lines.capacity() <= 4);
        // Three line ends and one more line give the same bound of 4 as above, this time for a
        // text without a CR.
        const std::string lf = "one\n\ntwo\n";
        QVERIFY(keepNonEmptyLines(lf).lines.capacity() <= 4);
    }
};

// The rules work on bytes alone, so the test runs without an application object.
QTEST_APPLESS_MAIN(TestLineRules)
#include "test_line_rules.moc"
