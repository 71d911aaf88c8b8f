// The programs' tables of texts: every reason has words in each, and the messages read as
// the window shows them.
#include "core/reason_table.h"
#include "formatter/cli/user_texts.h"
#include "window/texts.h"

#include <QtTest>
#include <cerrno>

using namespace tarvelin;

Q_DECLARE_METATYPE(const ReasonTable*)
Q_DECLARE_METATYPE(tarvelin::Reason)

class TestTexts : public QObject {
    Q_OBJECT

private slots:
    void everyReasonHasWords_data() {
        QTest::addColumn<const ReasonTable*>("table");
        QTest::newRow("window") << &text::reasonTable();
        QTest::newRow("code.exe") << &formatter::reasonTable();
    }

    // Each reason has words, listed once, and a reason with a detail shows it.
    void everyReasonHasWords() {
        QFETCH(const ReasonTable*, table);
        for (int i = 0; i < kReasonCount; ++i) {
            const auto reason = static_cast<Reason>(i);
            QVERIFY2(!wordsOf(*table, reason).empty(), qPrintable(QString::number(i)));
            QCOMPARE(std::count_if(table->reasons.begin(), table->reasons.end(),
                                   [&](const ReasonWords& row) { return row.reason == reason; }),
                     std::ptrdiff_t(1));
            const std::string shown = describe(*table, Failure{"f.c", reason, 0, "4711"});
            QVERIFY(!shown.empty());
            QCOMPARE(shown.find("{}"), std::string::npos);
        }
        QCOMPARE(table->reasons.size(), std::size_t(kReasonCount));
    }

    void windowWords_data() {
        QTest::addColumn<Reason>("reason");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("words");
        QTest::newRow("read-only") << Reason::ReadOnly << 0 << "" << "只读文件,未整理";
        QTest::newRow("folder not writable")
            << Reason::FolderNotWritable << EACCES << "" << "文件夹不可写,无法安全替换";
        QTest::newRow("NUL") << Reason::HoldsNul << 0 << "" << "含有 NUL 字节,不是 C 源文件";
        QTest::newRow("changed")
            << Reason::ChangedWhileTidied << 0 << "" << "整理时文件被改动,保持现状";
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
                             "unchanged"));
        QCOMPARE(formatter::reasonText(systemFailure("f.c", EACCES)), std::string(strerror(EACCES)));
        QCOMPARE(formatter::reasonText(Failure{"", Reason::UnknownOption, 0, "-q"}),
                 std::string("unknown option '-q'"));
    }

    void messages_data() {
        QTest::addColumn<int>("id");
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

    // Twenty failures are listed, one a line; beyond that only their number.
    void failedFiles() {
        std::vector<Failure> failures;
        std::string expected = "以下文件未能整理:";
        for (int i = 0; i < 21; ++i) {
            const std::string path = "/s/" + std::to_string(i) + ".c";
            failures.push_back(Failure{path, Reason::ReadOnly});
            if (i < 20) {
                expected += "\n" + path + ": 只读文件,未整理";
            }
        }
        const auto one = text::shownMessage(Message{MessageId::FailedFiles, 0, {}, {failures[0]}});
        QCOMPARE(one.title, std::string("错误!"));
        QCOMPARE(one.text, std::string("以下文件未能整理:\n/s/0.c: 只读文件,未整理"));
        const auto many = text::shownMessage(Message{MessageId::FailedFiles, 0, {}, failures});
        QCOMPARE(many.text, expected + "\n……共21个");
    }
};


QTEST_APPLESS_MAIN(TestTexts)
#include "test_texts.moc"
