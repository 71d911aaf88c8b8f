// Settling a text: the library's rounds over it, with a fake library whose rounds follow a
// script, so that a text that settles late, one that never settles (rounds that go back and
// forth) and a round that stops or fails are each shown exactly.
#include "formatter/format/passes/settling.h"

#include <QtTest>
#include <algorithm>
#include <string>
#include <vector>

using namespace tarvelin::formatter;

namespace {

// A fake library: round K gives back the K-th text of its script (the last one again once the
// script runs out), or stops at a line where the text is "STOP N"; it records what it was
// given and which round each was.
struct ScriptedLibrary {
    std::vector<std::string> script;
    std::vector<std::string> given;
    std::vector<Round> rounds;

    LibraryRound round() {
        return [this](std::string_view text, Round which) -> tarvelin::Expected<LibraryCall> {
            given.emplace_back(text);
            rounds.push_back(which);
            const std::string& out = script[std::min(given.size(), script.size()) - 1];
            if (out == "FAIL") {
                return tarvelin::Failure{"f.c", tarvelin::Reason::FormattingLibrary};
            }
            if (out.starts_with("STOP ")) {
                return LibraryCall{std::string(text), std::stoul(out.substr(5))};
            }
            return LibraryCall{out, std::nullopt};
        };
    }
};

} // namespace

class TestSettling : public QObject {
    Q_OBJECT

private slots:
    // Rounds go on until one gives its text back; the rounds after the first say so.
    void roundsUntilTheTextStays_data() {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("calls");
        QTest::newRow("already laid out") << QStringList{"in"} << "in" << 1;
        QTest::newRow("one round, checked by a second") << QStringList{"a", "a"} << "a" << 2;
        QTest::newRow("laid out in four rounds, the fifth shows it")
            << QStringList{"a", "b", "c", "d", "d"} << "d" << 5;
    }
    void roundsUntilTheTextStays() {
        QFETCH(QStringList, script);
        QFETCH(QString, text);
        QFETCH(int, calls);
        ScriptedLibrary library;
        for (const QString& s : script) {
            library.script.push_back(s.toStdString());
        }
        const auto settled = settle("in", library.round());
        QVERIFY(settled.ok());
        QVERIFY(settled.value().settled);
        QVERIFY(!settled.value().stoppedAtLine);
        QCOMPARE(QString::fromStdString(settled.value().text), text);
        QCOMPARE(int(library.given.size()), calls);
        QCOMPARE(library.rounds.front(), Round::First);
        for (std::size_t k = 1; k < library.rounds.size(); ++k) {
            QCOMPARE(library.rounds[k], Round::Again);
            QCOMPARE(library.given[k], library.script[k - 1]);
        }
    }

    // A text known to stay (a checking round gave it back before) is settled without its
    // checking round, to the same text as the rounds give; a text not known still gets its
    // rounds, and the text given is never taken for one known unless it is.
    void aTextKnownToStayIsNotCheckedAgain_data() {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("known");
        QTest::addColumn<int>("calls");
        QTest::newRow("known after the first round") << QStringList{"a", "a"} << QStringList{"a"} << 1;
        QTest::newRow("known when a later round reaches it")
            << QStringList{"a", "b", "c", "c"} << QStringList{"c"} << 3;
        QTest::newRow("another text known") << QStringList{"a", "a"} << QStringList{"b"} << 2;
        QTest::newRow("nothing known") << QStringList{"a", "b", "b"} << QStringList{} << 3;
        QTest::newRow("the text given known: the first round is still made")
            << QStringList{"a", "a"} << QStringList{"in"} << 2;
        QTest::newRow("already laid out, known") << QStringList{"in"} << QStringList{"in"} << 1;
    }
    void aTextKnownToStayIsNotCheckedAgain() {
        QFETCH(QStringList, script);
        QFETCH(QStringList, known);
        QFETCH(int, calls);
        ScriptedLibrary checked;
        ScriptedLibrary skipping;
        for (const QString& s : script) {
            checked.script.push_back(s.toStdString());
            skipping.script.push_back(s.toStdString());
        }
        std::vector<std::string> asked;
        const auto byRounds = settle("in", checked.round());
        const auto withKnown = settle("in", skipping.round(), [&](std::string_view text) {
            asked.emplace_back(text);
            return known.contains(QString::fromUtf8(text.data(), qsizetype(text.size())));
        });
        QVERIFY(byRounds.ok() && withKnown.ok());
        QVERIFY(withKnown.value().settled);
        QCOMPARE(withKnown.value().settled, byRounds.value().settled);
        QCOMPARE(withKnown.value().text, byRounds.value().text);
        QCOMPARE(int(skipping.given.size()), calls);
        // Only texts a checking round would be given are asked about.
        for (const std::string& text : asked) {
            QVERIFY(std::find(checked.given.begin() + 1, checked.given.end(), text) !=
                    checked.given.end());
        }
    }

    // A library that goes back and forth never settles the text: after kMostRounds rounds the
    // result says so and holds the round before the last, which tells what still moves.
    void oscillatingRoundsDoNotSettle() {
        ScriptedLibrary library{{"a", "b", "a", "b", "a", "b", "a"}, {}, {}};
        const auto settled = settle("in", library.round());
        QVERIFY(settled.ok());
        QVERIFY(!settled.value().settled);
        QCOMPARE(int(library.given.size()), kMostRounds);
        QCOMPARE(settled.value().text, std::string("a"));
        QCOMPARE(settled.value().roundBefore, std::string("b"));
    }

    // A round that stops at a line it cannot parse ends the rounds with that line; a failing
    // round ends them with its failure.
    void stopsAndFailuresEndTheRounds_data() {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<int>("calls");
        QTest::addColumn<int>("line");
        QTest::newRow("stops in the first round") << QStringList{"STOP 7"} << 1 << 7;
        QTest::newRow("stops in the third round") << QStringList{"a", "b", "STOP 12"} << 3 << 12;
        QTest::newRow("fails in the second round") << QStringList{"a", "FAIL"} << 2 << -1;
    }
    void stopsAndFailuresEndTheRounds() {
        QFETCH(QStringList, script);
        QFETCH(int, calls);
        QFETCH(int, line);
        ScriptedLibrary library;
        for (const QString& s : script) {
            library.script.push_back(s.toStdString());
        }
        library.script.push_back("never reached");
        const auto settled = settle("in", library.round());
        QCOMPARE(int(library.given.size()), calls);
        if (line < 0) {
            QVERIFY(!settled.ok());
            QCOMPARE(settled.failure().reason, tarvelin::Reason::FormattingLibrary);
            return;
        }
        QVERIFY(settled.ok());
        QVERIFY(!settled.value().settled);
        QCOMPARE(settled.value().stoppedAtLine, std::optional<std::size_t>(std::size_t(line)));
    }
};

QTEST_GUILESS_MAIN(TestSettling)
#include "test_settling.moc"
