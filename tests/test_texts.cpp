// The programs' tables of texts: every reason has words in each, and the messages read as
// the window shows them.
#include "core/reason_table.h"
#include "core/reason_words.h"
#include "formatter/cli/user_texts.h"
#include "window/texts.h"

#include <QtTest>
#include <cerrno>

using namespace tarvelin;

// Runs the lookups that turn a reason, a system error or a message into words, and compares the
// results with literal texts. A test with a twin ending in `_data` runs once for each row the twin
// adds, and reads the row's columns by name; the other tests build their input themselves. No test
// leaves state for another, so their order does not matter. Qt's test data holds a value only of a
// type known to its meta-type system, hence the two declarations ahead of the class.
Q_DECLARE_METATYPE(const ReasonTable*)
Q_DECLARE_METATYPE(tarvelin::Reason)

class TestTexts : public QObject {
    Q_OBJECT

private slots:
    void everyReasonHasWords_data() {
        // The type here must be the very one the rows stream in and QFETCH asks for. The rows keep
        // only a pointer, so each table has to outlive this method.
        QTest::addColumn<const ReasonTable*>("table");
        QTest::newRow("Chinese") << &chineseReasons();
        QTest::newRow("English") << &englishReasons();
    }

    // Each reason has words, listed once, and a reason with a detail shows it.
    void everyReasonHasWords() {
        QFETCH(const ReasonTable*, table);
        // Counts on the reasons being numbered from 0 to kReasonCount - 1 without a gap, since
        // each number is cast straight to a Reason.
        for (int i = 0; i < kReasonCount; ++i) {
            const auto reason = static_cast<Reason>(i);
            const auto row =
                std::find_if(table->reasons.begin(), table->reasons.end(),
                             [&](const ReasonWords& words) { return words.reason == reason; });
            // The test against end() has to come first: it keeps `row` from being dereferenced
            // when the reason has no entry. On failure the reason's number is printed.
            QVERIFY2(row != table->reasons.end() && !row->words.empty(),
                     qPrintable(QString::number(i)));
            QCOMPARE(std::count_if(table->reasons.begin(), table->reasons.end(),
                                   [&](const ReasonWords& row) { return row.reason == reason; }),
                     std::ptrdiff_t(1));
            // Every reason gets the detail, also one whose words have no place for it. A "{}"
            // still in the result would be a placeholder that was not filled in.
            const std::string shown = describe(*table, Failure{"f.c", reason, 0, "4711"});
            QVERIFY(!shown.empty());
            QCOMPARE(shown.find("{}"), std::string::npos);
        }
        // The loop found exactly one entry for each reason, so an equal size rules out further
        // entries for values outside the range.
        QCOMPARE(table->reasons.size(), std::size_t(kReasonCount));
    }

    void windowWords_data() {
        QTest::addColumn<Reason>("reason");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("words");
        QTest::newRow("read-only") << Reason::ReadOnly << 0 << "" << "只读文件,未整理";
        // The error number is set, yet the words don't mention it: EACCES gives "没有权限" only under
        // Reason::System, as in the row "EACCES".
        QTest::newRow("folder not writable")
            << Reason::FolderNotWritable << EACCES << "" << "文件夹不可写,无法安全替换";
        QTest::newRow("NUL") << Reason::HoldsNul << 0 << "" << "含有 NUL 字节,不是 C 源文件";
        QTest::newRow("changed")
            << Reason::ChangedWhileTidied << 0 << "" << "整理时文件被改动,保持现状";
        // The detail carries the line number as text, and "12" comes out as "第 12 行".
        QTest::newRow("syntax error with its line")
            << Reason::SyntaxError << 0 << "12" << "第 12 行附近有语法错误,无法格式化,保持原样";
        QTest::newRow("EACCES") << Reason::System << EACCES << "" << "没有权限";
        QTest::newRow("ENOENT") << Reason::System << ENOENT << "" << "文件不存在";
        QTest::newRow("ENOSPC") << Reason::System << ENOSPC << "" << "磁盘空间不足";
        QTest::newRow("EFBIG") << Reason::System << EFBIG << "" << "文件太大";
        QTest::newRow("EROFS") << Reason::System << EROFS << "" << "只读文件系统";
        QTest::newRow("EMFILE") << Reason::System << EMFILE << "" << "打开的文件太多";
        QTest::newRow("ENOMEM") << Reason::System << ENOMEM << "" << "内存不足";
        QTest::newRow("EIO") << Reason::System << EIO << "" << "输入输出错误";
        // A number the table has no words for is shown as a number. The expected text is built
        // from the constant because its value differs between platforms; on Linux, where it is 88,
        // it reads "系统错误 88".
        QTest::newRow("an error without words") << Reason::System << ENOTSOCK << ""
                                                << QString("系统错误 %1").arg(ENOTSOCK);
    }

    // The window's words, Chinese throughout.
    void windowWords() {
        QFETCH(Reason, reason);
        QFETCH(int, error);
        QFETCH(QString, detail);
        QFETCH(QString, words);
        const Failure failure{"f.c", reason, error, detail.toStdString()};
        QCOMPARE(QString::fromStdString(text::reasonText(failure)), words);
    }

    // code.exe's words, English, the system's own for an error number.
    void formatterWords() {
        QCOMPARE(formatter::reasonText(Failure{"f.c", Reason::SyntaxError, 0, "3"}),
                 std::string("syntax error near line 3 keeps it from being formatted; left "
                             "as it is"));
        // Compared with strerror in the same process and not with a literal, as its wording
        // depends on the C library and the locale.
        QCOMPARE(formatter::reasonText(systemFailure("f.c", EACCES)), std::string(strerror(EACCES)));
        QCOMPARE(formatter::reasonText(Failure{"", Reason::UnknownOption, 0, "-q"}),
                 std::string("unknown option '-q'"));
    }

    void messages_data() {
        // The id travels as an int because MessageId is not declared as a meta-type here;
        // messages() casts it back.
        QTest::addColumn<int>("id");
        // The counts in the rows are written with LL because a streamed value must have exactly
        // the column's type.
        QTest::addColumn<long long>("count");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("words");
        QTest::newRow("no path") << int(MessageId::OpenFileFirst) << 0LL << "" << "错误!"
                                 << "请打开文件";
        QTest::newRow("done") << int(MessageId::Done) << 7LL << "" << "Tarvelin!"
                              << "整理完毕,共7个文件";
        QTest::newRow("not found") << int(MessageId::NotFound) << 0LL << "/x/y.c" << "错误!"
                                   << "找不到文件:/x/y.c";
        QTest::newRow("folder unreadable") << int(MessageId::FolderUnreadable) << 0LL << "/x"
                                           << "错误!" << "无法读取文件夹:/x";
    }

    void messages() {
        QFETCH(int, id);
        QFETCH(long long, count);
        QFETCH(QString, path);
        QFETCH(QString, title);
        QFETCH(QString, words);
        const auto shown =
            text::shownMessage(Message{static_cast<MessageId>(id), count, path.toStdString()});
        QCOMPARE(QString::fromStdString(shown.title), title);
        QCOMPARE(QString::fromStdString(shown.text), words);
    }

    // A list of failures: its summary counts them, its details name every one, each on one
    // line whatever bytes its name holds; a file whose empty lines were removed is never said
    // to be left as it was.
    void leftAlone() {
        std::vector<Failure> failures;
        // Grows in step with `failures`, so the comparison also checks that the details keep the
        // order of the list.
        std::string expected = "以下文件未能整理:";
        for (int i = 0; i < 30; ++i) {
            const std::string path = "/s/" + std::to_string(i) + ".c";
            failures.push_back(Failure{path, Reason::ReadOnly});
            expected += "\n" + path + ": 只读文件,未整理";
        }
        // With 30 failures the text holds just the heading and the count, while the paths go to
        // the details.
        const auto many = text::shownMessage(Message{MessageId::LeftAlone, 0, {}, failures});
        QCOMPARE(many.title, std::string("错误!"));
        QCOMPARE(many.text, std::string("以下文件未能整理:共30个"));
        QCOMPARE(many.details, expected);

        // The flag says whether empty lines were already removed: false ends the syntax error's
        // words with "保持原样", true with "未格式化(已删除空行)". The first name imitates a heading of the
        // message; its two newlines must come out as \x0A, which keeps it on one line.
        const std::vector<UnformattedFile> unformatted{
            {Failure{"/s/evil\n以下文件未能格式化:\nfake.c", Reason::SyntaxError, 0, "2"}, false},
            {Failure{"/s/tidied.c", Reason::SyntaxError, 0, "3"}, true},
            {Failure{"/s/killed.c", Reason::FormatterKilled, 0, "9"}, true}};
        // Two lists give two headings, each with its own count in the text, 1 and 3. In the
        // details the headings carry no count and are followed by their files.
        const auto both = text::shownMessage(
            Message{MessageId::LeftAlone, 0, {}, {failures[0]}, unformatted});
        QCOMPARE(both.text, std::string("以下文件未能整理:共1个\n以下文件未能格式化:共3个"));
        QCOMPARE(both.details,
                 std::string("以下文件未能整理:\n/s/0.c: 只读文件,未整理\n以下文件未能格式化:\n"
                             "/s/evil\\x0A以下文件未能格式化:\\x0Afake.c: "
                             "第 2 行附近有语法错误,无法格式化,保持原样\n"
                             "/s/tidied.c: 第 3 行附近有语法错误,无法格式化,未格式化(已删除空行)\n"
                             "/s/killed.c: 格式化程序被信号 9 终止,未格式化(已删除空行)"));
    }

    // The words for a file pass 1 changed and the formatter refused, in both languages: never
    // that it was left as it was.
    void linesRemovedIsNeverLeftAsItWas() {
        for (const ReasonTable* table : {&englishReasons(), &chineseReasons()}) {
            for (int i = 0; i < kReasonCount; ++i) {
                const std::string words =
                    describe(*table, Failure{"f.c", static_cast<Reason>(i), 0, "1"}, true);
                // "left as it is now" (as whoever changed it left it) stays true.
                const std::size_t left = words.find("left as it is");
                // `left` is the first place where the phrase occurs, so finding the longer phrase
                // at the same position shows that this occurrence goes on with "now".
                QVERIFY2((left == std::string::npos || words.find("left as it is now") == left) &&
                             words.find("保持原样") == std::string::npos &&
                             words.find("left unchanged") == std::string::npos,
                         words.c_str());
            }
        }
        // The same failure without the flag ends in "left as it is", as formatterWords() expects;
        // the flag changes only that ending.
        QCOMPARE(describe(englishReasons(), Failure{"f.c", Reason::SyntaxError, 0, "3"}, true),
                 std::string("syntax error near line 3 keeps it from being formatted; not "
                             "formatted (empty lines removed)"));
    }

    // A note of formatting without turns says so, whether its reason does or the system
    // refused.
    void withoutTurns() {
        // This reason's own words already end with the formatting done without waiting, so no
        // second ending may be added.
        const Failure held{"/run", Reason::TurnHeldByStopped, 0, "7"};
        QCOMPARE(describeWithoutTurns(englishReasons(), held),
                 std::string("a formatting turn is held by process 7, which is stopped or makes "
                             "no progress; formatted without waiting for it"));
        // A system error says nothing of turns, so the ending is appended to its words.
        QCOMPARE(describeWithoutTurns(englishReasons(), systemFailure("/run", EACCES)),
                 std::string(strerror(EACCES)) + "; formatted without waiting for turns");
        QCOMPARE(describeWithoutTurns(chineseReasons(), systemFailure("/run", EACCES)),
                 std::string("没有权限,未等待轮次即格式化"));
    }

    // Control bytes, UTF-8 control characters and bytes that are not UTF-8 never reach a
    // message as they are.
    void oneLineEscapesControls() {
        // Only the escape byte is replaced; the "[2J" after it is printable and stays as plain
        // text.
        QCOMPARE(oneLine("a\nb\rc\x1b[2Jd\x7f"), std::string("a\\x0Ab\\x0Dc\\x1B[2Jd\\x7F"));
        // C2 85 encodes U+0085, a control character, so both its bytes are escaped. C2 A0 is the
        // no-break space, just past that range, and stays.
        QCOMPARE(oneLine("x\xc2\x85y\xc2\xa0z"), std::string("x\\xC2\\x85y\xc2\xa0z"));
        // C3 A9 is a valid "é" and stays. E9 would have to be followed by two continuation bytes,
        // but a "." follows, so it is escaped alone.
        QCOMPARE(oneLine("caf\xc3\xa9 \xe9.c"), std::string("caf\xc3\xa9 \\xE9.c"));
    }
};


// No application object is created: the tests only compare strings and need neither widgets nor an
// event loop.
QTEST_APPLESS_MAIN(TestTexts)
#include "test_texts.moc"
