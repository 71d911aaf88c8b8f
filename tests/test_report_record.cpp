// The records a formatter writes about its file, and what the window reads from them.
#include "core/report_record.h"

#include <QtTest>

#include <set>

using namespace tarvelin;

class TestReportRecord : public QObject {
    Q_OBJECT

private slots:
    // What is written is read back, whatever the detail holds.
    void roundTrip_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QList<qint64>>("numbers");
        QTest::addColumn<QByteArray>("detail");
        QTest::newRow("ok") << "ok" << QList<qint64>{} << QByteArray();
        QTest::newRow("syntax error") << "syntax-error" << QList<qint64>{} << QByteArray("12");
        QTest::newRow("error number and spaces")
            << "system" << QList<qint64>{13} << QByteArray("a b  c");
        QTest::newRow("several numbers") << "too-large" << QList<qint64>{-1, 0, 40} << QByteArray("x");
    }

    void roundTrip() {
        QFETCH(QString, code);
        QFETCH(QList<qint64>, numbers);
        QFETCH(QByteArray, detail);
        const FileReport report{code.toStdString(), {numbers.begin(), numbers.end()},
                                detail.toStdString()};
        const std::string record = encodeRecord(4711, report);
        QVERIFY(record.ends_with('\n'));
        QCOMPARE(std::count(record.begin(), record.end(), '\n'), 1);
        const auto split = splitRecordWriter(std::string_view(record).substr(0, record.size() - 1));
        QVERIFY(split);
        QCOMPARE(split->first, pid_t(4711));
        QCOMPARE(decodeReport(split->second), std::optional<FileReport>(report));
    }

    // A long detail with line ends is cut so one write keeps the record whole.
    void longDetailFitsOneWrite() {
        const FileReport report{"formatting-library", {}, std::string(3 * kLargestRecord, '\n')};
        const std::string record = encodeRecord(1, report);
        QVERIFY(record.size() <= kLargestRecord);
        QCOMPARE(std::count(record.begin(), record.end(), '\n'), 1);
    }

    void malformedRecords_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("no pid") << QByteArray("ok - ");
        QTest::newRow("pid zero") << QByteArray("0 ok - ");
        QTest::newRow("negative pid") << QByteArray("-5 ok - ");
    }

    void malformedRecords() {
        QFETCH(QByteArray, record);
        QVERIFY(!splitRecordWriter(record.toStdString()));
    }

    // Each reason goes by a name of its own and comes back as itself, with its error number
    // and detail; a name nobody knows is still told.
    void everyReasonHasAName() {
        std::set<std::string_view> names;
        for (int i = 0; i < kReasonCount; ++i) {
            const auto reason = static_cast<Reason>(i);
            const std::string_view name = reasonName(reason);
            QVERIFY2(!name.empty() && name != kReportOk, qPrintable(QString::number(i)));
            QVERIFY(names.insert(name).second);
            const Failure failure{"f.c", reason, 7, "near 3"};
            QCOMPARE(failureOf("f.c", reportOf(failure)), std::optional<Failure>(failure));
        }
        QCOMPARE(failureOf("f.c", FileReport{"ok", {}, {}}), std::optional<Failure>());
        QCOMPARE(failureOf("f.c", FileReport{"new-reason", {3}, "why"}),
                 std::optional<Failure>(Failure{"f.c", Reason::FormatterSaid, 0, "new-reason why"}));
    }
};

QTEST_APPLESS_MAIN(TestReportRecord)
#include "test_report_record.moc"
