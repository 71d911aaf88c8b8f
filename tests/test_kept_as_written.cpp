// What of a laid-out text must stay as written: placeholders with the space beside them, the
// insides of arguments made into strings, tokens whose spacing the library's rounds never
// settle, and a comment left open at the end.
#ifndef Q_MOC_RUN
#include "formatter/format/passes/kept_as_written.h"
#endif

#include <QtTest>
#include <string>

using namespace tarvelin::formatter;

namespace {

// The kept parts as "first-last edges" lines.
QStringList described(const std::vector<KeptPart>& parts) {
    // Both ends of a part are included, so a single token reads "3-3". Tokens are counted from 0.
    QStringList lines;
    for (const KeptPart& part : parts) {
        lines << QString("%1-%2 %3")
                     .arg(part.tokens.first)
                     .arg(part.tokens.last)
                     .arg(part.edges == KeptEdges::TokensOnly ? "tokens" : "with space");
    }
    return lines;
}

} // namespace

class TestKeptAsWritten : public QObject {
    Q_OBJECT

private slots:
    void keptParts_data() {
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QByteArray>("roundBefore");
        QTest::addColumn<QByteArray>("lastRound");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("nothing to keep") << QByteArray("int a = 1;\n") << QByteArray()
                                         << QByteArray("int a = 1;\n") << QStringList{};
        // The tokens are int, w, =, @size@ and ;, so the placeholder is one token, number 3.
        QTest::newRow("a placeholder")
            << QByteArray("int w = @size@;\n") << QByteArray() << QByteArray("int w = @size@;\n")
            << QStringList{"3-3 with space"};
        // The part named is token 2, the semicolon before the comment, and the space beside it is
        // kept as well.
        QTest::newRow("a comment left open")
            << QByteArray("int a;\n/* open") << QByteArray() << QByteArray("int a;\n/* open")
            << QStringList{"2-2 with space"};
        // The last round has an empty line before the second int that the round before had not.
        // That int is token 3, so it is kept with its space.
        QTest::newRow("rounds that differ before one token")
            << QByteArray("int a;\nint b;\n") << QByteArray("int a;\nint b;\n")
            << QByteArray("int a;\n\nint b;\n") << QStringList{"3-3 with space"};
        // The rounds differ only after the last token. No token follows to carry the difference,
        // so the semicolon, token 2, is kept.
        QTest::newRow("rounds that differ at the end")
            << QByteArray("int a;\n") << QByteArray("int a;\n") << QByteArray("int a;\n\n")
            << QStringList{"2-2 with space"};
    }
    void keptParts() {
        QFETCH(QByteArray, code);
        QFETCH(QByteArray, roundBefore);
        QFETCH(QByteArray, lastRound);
        QFETCH(QStringList, kept);
        const std::string source = code.toStdString();
        const PpTokens tokens(source);
        const std::string last = lastRound.toStdString();
        // An empty column stands for "no earlier round", so in those rows there is nothing to
        // compare the last round with, and only the text itself can give kept parts.
        const std::optional<std::string> before =
            roundBefore.isEmpty() ? std::nullopt : std::optional(roundBefore.toStdString());
        QCOMPARE(described(keptAsWritten({tokens, last, before, BracesAdded::No})), kept);
    }
};

// The tests work on text alone, so the application object is created without a GUI.
QTEST_GUILESS_MAIN(TestKeptAsWritten)
#include "test_kept_as_written.moc"
