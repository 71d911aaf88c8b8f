// The records a formatter writes about its file, and what the window reads from them.
#include "core/printable_text.h"
#include "core/report_record.h"

#include <QtTest>

#include <random>
#include <set>

using namespace tarvelin;

namespace {

// What the window reads from one record as written, line end and all.
struct ReadBack {
    std::optional<Failure> note;
    std::optional<Failure> failure;
    bool cut = false;
};

ReadBack readBack(const std::string& record) {
    ReadBack back;
    const auto split = splitRecordWriter(std::string_view(record).substr(0, record.size() - 1));
    const auto report = split ? decodeReport(split->second) : std::nullopt;
    if (report) {
        back.note = noteOf(*report);
        back.failure = back.note ? std::nullopt : failureOf("f.c", *report);
        back.cut = report->cut;
    }
    return back;
}

} // namespace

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

    void namesComeBackExactly_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("line feed") << QByteArray("./x\ny.c");
        QTest::newRow("carriage return") << QByteArray("./x\ry.c");
        QTest::newRow("tab") << QByteArray("./x\ty.c");
        QTest::newRow("right-to-left override") << QByteArray("./a\u202Eb.c");
        QTest::newRow("isolate") << QByteArray("./a\u2066b.c");
        QTest::newRow("not UTF-8") << QByteArray("./caf\xe9.c");
        QTest::newRow("escape sequence") << QByteArray("./\x1b[2Jx.c");
        QTest::newRow("backslash escape written out") << QByteArray("./x\\x0Ay.c");
        QTest::newRow("spaces") << QByteArray("./x y .c");
    }

    // A note about a file whose name holds a line feed, a right-to-left mark or bytes that
    // are not UTF-8 names that file, never one whose name looks alike ("x y.c" for "x\ny.c"),
    // and its record is one line that holds no byte a terminal would act on.
    void namesComeBackExactly() {
        QFETCH(QByteArray, name);
        const Failure note{name.toStdString(), Reason::NotUndoable, 0, "1024"};
        const std::string record = encodeRecord(4711, noteReportOf(note));
        QCOMPARE(std::count(record.begin(), record.end(), '\n'), 1);
        for (std::size_t at = 0; at + 1 < record.size();) {
            const std::size_t length = printableAt(record, at);
            QVERIFY2(length != 0, record.c_str());
            at += length;
        }
        QCOMPARE(readBack(record).note, std::optional<Failure>(note));
        // The same name as a failure's detail.
        const Failure said{"f.c", Reason::FormatterSaid, 0, name.toStdString()};
        QCOMPARE(readBack(encodeRecord(4711, reportOf(said))).failure,
                 std::optional<Failure>(said));
    }

    // A detail too long for one record is cut between two characters, never inside an
    // escape, and the cut is known: a note cut short names no file rather than another.
    void cutDetailIsKnown() {
        const std::string name = "./" + std::string(kLargestRecord, '\n') + ".c";
        const std::string record =
            encodeRecord(4711, noteReportOf(Failure{name, Reason::NotUndoable}));
        QVERIFY(record.size() <= kLargestRecord);
        const auto split = splitRecordWriter(std::string_view(record).substr(0, record.size() - 1));
        QVERIFY(split);
        const auto report = decodeReport(split->second);
        QVERIFY(report);
        QVERIFY(report->cut);
        QVERIFY(name.starts_with(report->detail));
        QCOMPARE(noteOf(*report)->path, std::string());
        // A detail that ends in a backslash is not taken for a cut one.
        const ReadBack whole =
            readBack(encodeRecord(1, reportOf(Failure{"f.c", Reason::FormatterSaid, 0, "a\\"})));
        QVERIFY(!whole.cut);
        QCOMPARE(whole.failure->detail, std::string("a\\"));
    }

    // Random names, dense in the bytes that matter, through the channel: each note names its
    // very file, or, cut short, none; a failure's detail comes back whole or as its start.
    void randomNamesRoundTrip() {
        std::mt19937 random(7411);
        const std::string pieces[] = {"\n",
                                      "\t",
                                      "\\",
                                      "\\x0A",
                                      " ",
                                      "/",
                                      std::string(1, '\0'),
                                      "\xe2\x80\xae",
                                      "\xe2\x81\xa6",
                                      "\xc2\x85",
                                      "\xff",
                                      "\xe4\xbb\xa3"};
        for (int round = 0; round < 3000; ++round) {
            std::string name;
            // Mostly names a path can hold; one in ten too long for one record.
            const std::size_t length = random() % 10 == 0 ? 1500 + random() % 1500 : random() % 120;
            while (name.size() < length) {
                if (random() % 2 == 0) {
                    name.push_back(static_cast<char>(random() % 256));
                } else {
                    name += pieces[random() % std::size(pieces)];
                }
            }
            const std::string hex = QByteArray::fromStdString(name).toHex().toStdString();
            const Failure note{name, Reason::NotUndoable, 0, "1024"};
            const std::string record =
                encodeRecord(static_cast<pid_t>(1 + random() % 99999), noteReportOf(note));
            QVERIFY2(record.size() <= kLargestRecord, hex.c_str());
            QVERIFY2(std::count(record.begin(), record.end(), '\n') == 1, hex.c_str());
            const ReadBack back = readBack(record);
            QVERIFY2(back.note, hex.c_str());
            QVERIFY2(back.note->path == name || (back.cut && back.note->path.empty()), hex.c_str());
            QCOMPARE(back.note->reason, Reason::NotUndoable);
            const Failure said{"f.c", Reason::FormatterSaid, 0, name};
            const ReadBack told = readBack(encodeRecord(4711, reportOf(said)));
            QVERIFY2(told.failure, hex.c_str());
            QVERIFY2(told.cut ? name.starts_with(told.failure->detail)
                              : told.failure->detail == name,
                     hex.c_str());
        }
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
