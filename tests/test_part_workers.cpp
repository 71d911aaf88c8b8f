// Several workers on the parts of one big file: the parts they format, joined in order, are the
// bytes one worker gives, whatever the number of workers and whatever becomes of a further
// worker (killed, crashed, ended); a further worker holds a turn only while it works, and the
// turns are the free formatting slots, taken without waiting.
// The formatting library's headers confuse moc's reading of namespaces; moc needs none of it.
#ifndef Q_MOC_RUN
#include "formatter/cli/user_texts.h"
#include "formatter/format/file/crash_guard.h"
#include "formatter/format/parts/part_formatting.h"
#include "formatter/format/parts/part_workers.h"
#include "formatter/format/passes/reformat_source.h"
#include "formatter/format/parts/row_runs.h"
#include "formatter/format/parts/top_level_parts.h"
#include "formatter/slots/formatting_slot.h"
#include "tests/support/bench_choices.h"
#include "tests/support/parts_fixture.h"
#include "tests/support/table_sources.h"
#include "tests/support/temp_dir.h"
#include "core/unique_fd.h"
#endif

#include <QtTest>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>

using namespace tarvelin::formatter;

namespace {

// Turns the test hands out, as many as it has, and how they were asked for and held.
struct TestTurns {
    int available = 0;
    // How often turns were asked for, and how many are held now.
    int asked = 0;
    int held = 0;

    // One turn, counted while it is held.
    class Turn : public HelperTurn {
    public:
        explicit Turn(TestTurns& turns) : turns_(turns) { ++turns_.held; }
        ~Turn() override { --turns_.held; }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        TestTurns& turns_;
    };

    // A turn as a further worker waits for it, after `waitMs` (in the worker that waits);
    // each turn it has is told with a byte on `toldTo`, when that is open.
    int waitMs = 0;
    int toldTo = -1;
    WaitForTurn waited() {
        return [this]() -> std::unique_ptr<HelperTurn> {
            if (waitMs > 0) {
                ::usleep(static_cast<useconds_t>(waitMs) * 1000);
            }
            if (toldTo >= 0) {
                static_cast<void>(::write(toldTo, "t", 1));
            }
            return std::make_unique<Turn>(*this);
        };
    }

    TakeFreeTurns take() {
        return [this](int most) {
            ++asked;
            std::vector<std::unique_ptr<HelperTurn>> turns;
            for (int i = 0; i < std::min(most, available); ++i) {
                turns.push_back(std::make_unique<Turn>(*this));
            }
            return turns;
        };
    }
};

// The content of the fixture `name` in tests/data/parts.
std::string fixture(const QString& name) { return tarvelin::testing::partsFixture(name); }

// `count` small functions not in the house style, from `first` on.
std::string functions(int count, int first = 0) {
    std::string code;
    for (int i = first; i < first + count; ++i) {
        const std::string n = std::to_string(i);
        code += "int g" + n + "(int a)\n{\n  if (a>" + n + ") return  a*" + n + ";\n  return " + n +
                ";\n}\n";
    }
    return code;
}

// A source of many parts with `inside` between its functions.
std::string manyPartsAround(const std::string& inside) {
    return functions(600) + inside + functions(600, 600);
}

// A function the library changes each time it is given it: it never settles.
const char* const kRestless = "int f(void)\n{\n  if (s)\n    {\n      if (a)\n\trv = EOF;\n"
                              "      else\n\trv = *p++;\n  \\ \n  }\n  else\n    {\n"
                              "      rv = fgetc (the_file);\n    }\n  return rv;\n}\n";

// What formatting a text gave: its bytes, or the failure's reason and detail.
QString outcomeOf(const tarvelin::Expected<std::string>& formatted) {
    if (!formatted) {
        return "failed: " + QString::fromStdString(reasonText(formatted.failure())) + " / " +
               QString::fromStdString(formatted.failure().detail);
    }
    return QString::fromStdString(formatted.value());
}

// `code` formatted in parts of the formatter's size, by one worker or with `workers`.
tarvelin::Expected<std::string> formatted(const std::string& code,
                                          const PartWorkers* workers = nullptr) {
    return reformatSource({.code = code, .choices = tarvelin::testing::benchChoices(), .path = "parts.c", .workers = workers, .wholeCode = 1024});
}

// What ends a further worker before it takes part or run `index`: nothing unless `every`
// divides it, then an exit when `how` is 0, else the signal `how`.
std::function<void(std::size_t)> endingAt(int every, int how) {
    return [every, how](std::size_t index) {
        if (every == 0 || index % static_cast<std::size_t>(every) != 0) {
            return;
        }
        how == 0 ? ::_exit(3) : static_cast<void>(::raise(how));
    };
}

// The failure line of the crash guard in these tests.
std::string guardLine(const tarvelin::Failure& failure) { return reasonText(failure) + "\n"; }

// A table of `rows` short rows whose first column widens from row `widensAt` on: a run of
// rows before it does not see the widths the library sizes the whole list's columns by.
std::string wideningTable(int rows, int widensAt) {
    std::string table = "static const int grow[][2] = {\n";
    for (int r = 0; r < rows; ++r) {
        const int scale = r < widensAt ? 1 : 100000;
        table += "  {" + std::to_string(r % 7 * scale) + ",  " + std::to_string(r % 5) + "},\n";
    }
    return table + "};\n";
}

// The library's layout of a whole text in `style`, as layOutByRows is given one; each call is
// counted in `calls` when it is given.
TextLayout wholeLayout(const clang::format::FormatStyle& style, const std::string& path,
                       int* calls = nullptr) {
    return [&style, &path, calls](std::string_view text) -> tarvelin::Expected<LibraryCall> {
        if (calls != nullptr) {
            ++*calls;
        }
        auto settled = formatWhole({style, path}, text);
        if (!settled) {
            return settled.failure();
        }
        return LibraryCall{settled.value().text, settled.value().stoppedAtLine};
    };
}

// What `work` gives, done under the crash guard of a file of `size` bytes when `guarded`.
template <typename Work>
auto guardedIf(bool guarded, std::size_t size, const Work& work) {
    if (!guarded) {
        return work();
    }
    const WorkBounds bounds = workBounds(size, 1);
    const LibraryCrashGuard guard("parts.c", bounds, {guardLine, nullptr, nullptr, 1});
    return work();
}

} // namespace

class TestPartWorkers : public QObject {
    Q_OBJECT

private slots:
    // Real sources and sources with parts that need care, formatted by one worker and by
    // several: the same bytes, or the same failure, and every turn given back.
    void severalWorkersGiveTheBytesOfOne_data() {
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<int>("turns");
        QTest::addColumn<bool>("fails");

        for (const char* name : {"sqlite3-piece.c", "xxhash.c", "cred.c"}) {
            for (int turns : {1, 3, 7}) {
                // Three times over, to make a file of many parts.
                const std::string code = fixture(name);
                QTest::newRow(qPrintable(QString(name) + ", " + QString::number(turns) + " more"))
                    << QByteArray::fromStdString(code + code + code) << turns << false;
            }
        }
        // The part that never settles stays as written in either case.
        QTest::newRow("a part that never settles")
            << QByteArray::fromStdString(manyPartsAround(kRestless)) << 5 << false;
        // A stringified argument would mean another string if its spacing changed: its line
        // stays as written.
        QTest::newRow("a part whose layout would change its meaning")
            << QByteArray::fromStdString("#define STR(x) #x\n" +
                                         manyPartsAround("const char *s = STR(a+b);\n"))
            << 5 << false;
        // The first failing part in order is the file's failure: here a syntax error in the
        // middle and another one near the end, where a further worker meets it first.
        QTest::newRow("parts the library cannot parse")
            << QByteArray::fromStdString(manyPartsAround("int h(void)\n{\n  return ((1;\n}\n") +
                                         "int k(void)\n{\n  return ]];\n}\n" + functions(3, 1200))
            << 5 << true;
        // The workers take the biggest parts first: a big part near the end that fails is met
        // before the small one in the middle, which is still the file's failure.
        std::string big = "int big(int a)\n{\n";
        for (int i = 0; i < 400; ++i) {
            big += "  a = a*3 + " + std::to_string(i) + ";\n";
        }
        big += "  return ]];\n}\n";
        QTest::newRow("a failing part bigger than the first that fails")
            << QByteArray::fromStdString(manyPartsAround("int h(void)\n{\n  return ((1;\n}\n") +
                                         big + functions(3, 1200))
            << 5 << true;
    }

    void severalWorkersGiveTheBytesOfOne() {
        QFETCH(QByteArray, code);
        QFETCH(int, turns);
        QFETCH(bool, fails);
        const std::string source = code.toStdString();
        QVERIFY(cutTopLevelParts(source, kPartCode).size() >= 4 * kLeastPartsPerWorker);
        const auto one = formatted(source);
        QCOMPARE(!one.ok(), fails);
        TestTurns given{turns};
        const PartWorkers workers{given.take(), {}};
        const auto several = formatted(source, &workers);
        QCOMPARE(outcomeOf(several), outcomeOf(one));
        QVERIFY(given.asked > 0);
        QCOMPARE(given.held, 0);
    }

    // A further worker that ends before it has sent all its parts, however it ends: the parts
    // it did not deliver are formatted by the worker that joins them, and the file comes out
    // as one worker gives it.
    void aFurtherWorkerThatEndsLeavesNoGap_data() {
        QTest::addColumn<int>("every");
        QTest::addColumn<int>("how");
        QTest::addColumn<bool>("guarded");
        // SIGKILL at its first part, or at every third; an exit; a crash under the guard.
        QTest::newRow("killed at the first part it takes") << 1 << SIGKILL << false;
        QTest::newRow("killed at every third part") << 3 << SIGKILL << false;
        QTest::newRow("ends at every fifth part") << 5 << 0 << false;
        QTest::newRow("crashes at every fourth part, under the crash guard") << 4 << SIGSEGV << true;
        QTest::newRow("killed under the crash guard") << 2 << SIGKILL << true;
    }

    void aFurtherWorkerThatEndsLeavesNoGap() {
        QFETCH(int, every);
        QFETCH(int, how);
        QFETCH(bool, guarded);
        const std::string source = fixture("sqlite3-piece.c") + functions(600);
        QVERIFY(cutTopLevelParts(source, kPartCode).size() >= 4 * kLeastPartsPerWorker);
        const auto one = formatted(source);
        QVERIFY(one.ok());
        TestTurns given{6};
        const PartWorkers workers{given.take(), endingAt(every, how)};
        const auto several =
            guardedIf(guarded, source.size(), [&] { return formatted(source, &workers); });
        QCOMPARE(outcomeOf(several), outcomeOf(one));
        QCOMPARE(given.held, 0);
    }

    // The runs of a big table laid out by several workers, however many and whatever becomes
    // of one of them: the bytes of one worker, and every turn given back.
    void runsBySeveralWorkersGiveTheBytesOfOne_data() {
        QTest::addColumn<int>("turns");
        QTest::addColumn<int>("every");
        QTest::addColumn<int>("how");
        QTest::addColumn<bool>("guarded");
        QTest::newRow("one more worker") << 1 << 0 << 0 << false;
        QTest::newRow("three more workers") << 3 << 0 << 0 << false;
        QTest::newRow("seven more workers") << 7 << 0 << 0 << false;
        QTest::newRow("killed at the first run it takes") << 4 << 1 << SIGKILL << false;
        QTest::newRow("killed at every third run") << 4 << 3 << SIGKILL << false;
        QTest::newRow("ends at every fourth run") << 4 << 4 << 0 << false;
        QTest::newRow("crashes at every second run, under the crash guard")
            << 4 << 2 << SIGSEGV << true;
    }

    void runsBySeveralWorkersGiveTheBytesOfOne() {
        QFETCH(int, turns);
        QFETCH(int, every);
        QFETCH(int, how);
        QFETCH(bool, guarded);
        // Lists of more than 2 KiB cut into runs of 1 KiB: about twenty runs.
        const RowCut cut{2 << 10, 1 << 10};
        const std::string source = tarvelin::testing::xxdTable(3500, false);
        const clang::format::FormatStyle style =
            sourceStyle(source, tarvelin::testing::benchChoices());
        const std::string path = "table.c";
        // The layouts this process made (a further worker counts its own).
        int calls = 0;
        const TextLayout layOut = wholeLayout(style, path, &calls);
        const auto one = layOutByRows(source, cut, layOut);
        QVERIFY(one.done() && one.outcome() && !one.outcome().value().stoppedAtLine);
        const int callsOfOne = std::exchange(calls, 0);
        TestTurns given{turns};
        const PartWorkers workers{given.take(), endingAt(every, how)};
        const auto several = guardedIf(guarded, source.size(),
                                       [&] { return layOutByRows(source, cut, layOut, &workers); });
        QVERIFY(several.done() && several.outcome() && !several.outcome().value().stoppedAtLine);
        QCOMPARE(QByteArray::fromStdString(several.outcome().value().text),
                 QByteArray::fromStdString(one.outcome().value().text));
        // Where no further worker ends, they laid out some runs, and the runs were not laid
        // out again one after the other.
        if (every == 0) {
            QVERIFY2(calls < callsOfOne, qPrintable(QString::number(calls)));
        }
        QVERIFY(given.asked > 0);
        QCOMPARE(given.held, 0);
    }

    // A table whose elements widen in the first planned run: the further workers begun on the
    // later runs are ended once that run is found to disagree, every turn comes back, and the
    // table comes out as one worker lays it out. The list is kept as one that disagreed: a
    // later round lays out its first planned run before it asks for any turn.
    void aFirstPlannedRunThatDisagreesEndsTheOthers() {
        // Lists of more than 2 KiB cut into runs of 1 KiB; the widths change in the second run.
        const RowCut cut{2 << 10, 1 << 10};
        const std::string source = wideningTable(1200, 120);
        const clang::format::FormatStyle style =
            sourceStyle(source, tarvelin::testing::benchChoices());
        const std::string path = "grow.c";
        const TextLayout layOut = wholeLayout(style, path);
        const auto whole = layOut(source);
        QVERIFY(whole && !whole.value().stoppedAtLine);
        RowRunsSeen seen;
        for (const bool seenBefore : {false, true}) {
            TestTurns given{4};
            const PartWorkers workers{given.take(), {}};
            const auto byRows = layOutByRows(source, cut, layOut, &workers, &seen);
            if (byRows.done()) {
                QVERIFY(byRows.outcome() && !byRows.outcome().value().stoppedAtLine);
                QCOMPARE(QByteArray::fromStdString(byRows.outcome().value().text),
                         QByteArray::fromStdString(whole.value().text));
            }
            QCOMPARE(given.asked > 0, !seenBefore);
            QCOMPARE(given.held, 0);
        }
    }

    // Work done first, beside the further workers: when it says the parts are not wanted,
    // those workers are ended where they are, no outcome is kept and every turn comes back;
    // when it says they are, the parts come out as without it. With no turn free, it is done
    // all the same.
    void workDoneFirstCanEndTheOthers_data() {
        QTest::addColumn<int>("turns");
        QTest::addColumn<bool>("wanted");
        QTest::newRow("wanted") << 4 << true;
        QTest::newRow("not wanted") << 4 << false;
        QTest::newRow("not wanted, no turn free") << 0 << false;
        QTest::newRow("wanted, no turn free") << 0 << true;
    }

    void workDoneFirstCanEndTheOthers() {
        QFETCH(int, turns);
        QFETCH(bool, wanted);
        const std::size_t count = 128;
        // Each part takes a while, so that the further workers are at work when they are ended.
        const FormatOnePart format = [](std::size_t i) -> tarvelin::Expected<PartResult> {
            ::usleep(20000);
            return PartResult{LibraryCall{"part " + std::to_string(i), std::nullopt}, false};
        };
        TestTurns given{turns};
        int firstCalls = 0;
        QElapsedTimer clock;
        clock.start();
        const auto results =
            formatPartsAtOnce({count, count, format, PartWorkers{given.take(), {}}, 1024, 2, [&] {
                                   ++firstCalls;
                                   return wanted;
                               }});
        QCOMPARE(firstCalls, 1);
        QCOMPARE(results.size(), count);
        QCOMPARE(given.held, 0);
        std::size_t delivered = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (results[i].done()) {
                QVERIFY(results[i].outcome());
                QCOMPARE(results[i].outcome().value().call.text, "part " + std::to_string(i));
                ++delivered;
            }
        }
        if (!wanted) {
            QCOMPARE(delivered, std::size_t(0));
            // Ended where they were: in far less than the 0.85 s three further workers take.
            QVERIFY2(clock.elapsed() < 400,
                     qPrintable(QString::number(clock.elapsed())));
        } else if (turns > 0) {
            QCOMPARE(delivered, count);
        }
    }

    // A file that is one big table: its runs, reached through the formatting of its parts,
    // are shared out among the workers, and it comes out as one worker gives it. (The first
    // planned run is laid out before the others are shared out: the table holds enough runs
    // after it for a further worker.)
    void aBigTableInPartsTakesTurnsForItsRuns() {
        const std::string source = tarvelin::testing::xxdTable(30000, false);
        QVERIFY(source.size() > kRowCutBytes);
        const auto one = formatted(source);
        QVERIFY(one.ok());
        TestTurns given{3};
        const PartWorkers workers{given.take(), {}};
        QCOMPARE(outcomeOf(formatted(source, &workers)), outcomeOf(one));
        QVERIFY(given.asked > 0);
        QCOMPARE(given.held, 0);
    }

    void nextPassLaidOutAheadGivesTheSameBytes_data() {
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<bool>("guessed");
        QTest::addColumn<bool>("kept");
        QTest::newRow("a turn at once, the next pass as guessed") << 0 << true << true;
        QTest::newRow("a turn at once, the next pass otherwise") << 0 << false << true;
        // Its worker waits longer than the checking round takes: it is ended, and the next
        // pass lays its text out itself.
        QTest::newRow("no turn before the checking round ends") << 60000 << true << false;
    }

    // A big part's checking round made beside the first round of the text the next pass is
    // guessed to give it, by a further worker that waits for its turn: both passes give the
    // bytes of passes without it, whether the next pass is given the text guessed or another,
    // and whether that worker had its turn in time or was ended waiting for it.
    void nextPassLaidOutAheadGivesTheSameBytes() {
        QFETCH(int, waitMs);
        QFETCH(bool, guessed);
        QFETCH(bool, kept);
        const auto start = std::chrono::steady_clock::now();
        // A table of structs first, one part of more than kAheadBytes, then small functions.
        std::string table = "struct entry { const char *name; int v[3]; } entries[] = {\n";
        for (int i = 0; table.size() < kAheadBytes + 4096; ++i) {
            table += "  {\"e" + std::to_string(i) + "\", {  " + std::to_string(i) + ",1,2}},\n";
        }
        const std::string code = table + "};\n" + functions(40);
        const auto style = sourceStyle(code, tarvelin::testing::benchChoices());
        const std::string path = "ahead.c";
        const LibraryRun run{style, path};
        // The guess: the layout with a blank after its first brace, as a mending may keep one.
        const auto withBlank = [](std::string text, const char* blank) {
            text.insert(text.find('{') + 1, blank);
            return text;
        };
        const NextPassText nextPass = [&](std::string_view, std::string_view laidOut) {
            return std::optional<std::string>(withBlank(std::string(laidOut), " "));
        };
        // The turns the workers beside this one had: each tells its turn on a pipe.
        int told[2];
        QVERIFY(::pipe2(told, O_CLOEXEC | O_NONBLOCK) == 0);
        const tarvelin::UniqueFd toldFrom(told[0]);
        const tarvelin::UniqueFd toldTo(told[1]);
        const auto turnsHad = [&] {
            char bytes[64];
            const ssize_t got = ::read(toldFrom.get(), bytes, sizeof bytes);
            return got > 0 ? static_cast<int>(got) : 0;
        };
        TestTurns given{2};
        given.waitMs = waitMs;
        given.toldTo = toldTo.get();
        const PartWorkers workers{given.take(), {}, given.waited()};
        StableParts stable;
        const auto first = formatInParts({run, code, 1024, &stable, nullptr, &workers, &nextPass});
        const auto plainFirst = formatInParts({run, code, 1024});
        QVERIFY(first.ok() && plainFirst.ok());
        QVERIFY(first.value().text == plainFirst.value().text);
        // The worker beside had its turn, and laid the next pass's first round out, only in time.
        QCOMPARE(turnsHad() > 0, kept);
        // The next pass: the table as guessed (or with another blank), the rest as laid out.
        const std::string next = withBlank(first.value().text, guessed ? " " : "  ");
        const auto second = formatInParts({run, next, 1024, &stable, nullptr, &workers, &nextPass});
        const auto plainSecond = formatInParts({run, next, 1024});
        QVERIFY(second.ok() && plainSecond.ok());
        QVERIFY(second.value().text == plainSecond.value().text);
        QVERIFY(second.value().text != next);
        QCOMPARE(given.held, 0);
        QVERIFY(std::chrono::steady_clock::now() - start < std::chrono::seconds(30));
    }

    void aTableLaidOutWholeGivesTheBytesOfOneWorker_data() {
        QTest::addColumn<int>("turns");
        QTest::newRow("turns free") << 3;
        QTest::newRow("no turn free") << 0;
    }

    // A table whose runs disagree (its elements widen halfway) falls back from its runs,
    // planned and one after the other, to the whole layout, with further workers at hand or
    // not: the bytes of one worker.
    void aTableLaidOutWholeGivesTheBytesOfOneWorker() {
        QFETCH(int, turns);
        // Short rows whose widths change halfway: no run of the first half sees the widths the
        // library sizes the whole list's columns by.
        const std::string table = wideningTable(12000, 6000);
        QVERIFY(table.size() > kAheadBytes);
        const std::string code = table + functions(40);
        const auto one = formatted(code);
        QVERIFY(one.ok());
        TestTurns given{turns};
        const PartWorkers workers{given.take(), {}, given.waited()};
        QCOMPARE(outcomeOf(formatted(code, &workers)), outcomeOf(one));
        QCOMPARE(given.held, 0);
    }

    // The sharing as such, with parts of made-up text: each part delivered is the one its
    // worker formatted, however long; what no worker may say (a text longer than allowed) is
    // dropped rather than joined, and left to the caller; and a text of few parts is not
    // shared out at all.
    void partsComeBackAsFormatted_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("mostBytes");
        QTest::addColumn<bool>("shared");
        QTest::newRow("short parts") << 200 << 10 << 100 << true;
        // Longer than a pipe holds: a further worker waits until it is read.
        QTest::newRow("parts longer than a pipe holds") << 24 << (3 << 20) << (4 << 20) << true;
        QTest::newRow("parts longer than allowed") << 64 << 1000 << 999 << true;
        QTest::newRow("too few parts to share") << static_cast<int>(2 * kLeastPartsPerWorker - 1)
                                                << 10 << 100 << false;
    }

    void partsComeBackAsFormatted() {
        QFETCH(int, count);
        QFETCH(int, bytes);
        QFETCH(int, mostBytes);
        QFETCH(bool, shared);
        // Part i: its index in letters, repeated to its length; every seventh stops at a line,
        // every eleventh fails.
        const auto text = [bytes](std::size_t i) {
            const std::string index = std::to_string(i) + ";";
            std::string out;
            while (out.size() < static_cast<std::size_t>(bytes)) {
                out += index;
            }
            out.resize(static_cast<std::size_t>(bytes));
            return out;
        };
        const FormatOnePart format = [&](std::size_t i) -> tarvelin::Expected<PartResult> {
            if (i % 11 == 0) {
                return tarvelin::Failure{"made-up.c", tarvelin::Reason::FormattingLibrary};
            }
            if (i % 7 == 0) {
                return PartResult{LibraryCall{{}, i + 1}, false};
            }
            PartResult result{LibraryCall{text(i), std::nullopt}, i % 2 == 0};
            if (i % 3 == 0) {
                // What was laid out ahead travels with the part.
                result.ahead = LaidOutAhead{"given " + std::to_string(i), text(i) + "!"};
            }
            return result;
        };
        TestTurns given{4};
        const auto results =
            formatPartsAtOnce({static_cast<std::size_t>(count), static_cast<std::size_t>(count),
                               format, PartWorkers{given.take(), {}},
                               static_cast<std::size_t>(mostBytes)});
        QCOMPARE(results.size(), static_cast<std::size_t>(count));
        QCOMPARE(given.asked > 0, shared);
        QCOMPARE(given.held, 0);
        // Unless a further worker said too much, every part is there but those that failed in
        // a further worker, which the caller formats again to meet the failure itself.
        const bool allowed = bytes <= mostBytes;
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (!results[i].done()) {
                QVERIFY2(!shared || !allowed || i % 11 == 0, qPrintable("part " + QString::number(i)));
                continue;
            }
            QVERIFY(shared);
            const auto& result = results[i].outcome();
            if (i % 11 == 0) {
                QVERIFY(!result.ok());
                continue;
            }
            QVERIFY(result.ok());
            const LibraryCall& call = result.value().call;
            if (i % 7 == 0) {
                QCOMPARE(call.stoppedAtLine, std::optional<std::size_t>(i + 1));
                continue;
            }
            QVERIFY(!call.stoppedAtLine);
            QVERIFY2(call.text == text(i), qPrintable("part " + QString::number(i)));
            QCOMPARE(result.value().stays, i % 2 == 0);
            const auto& ahead = result.value().ahead;
            QCOMPARE(ahead.has_value(), i % 3 == 0);
            if (ahead) {
                QCOMPARE(ahead->given, "given " + std::to_string(i));
                QVERIFY(ahead->firstRound == text(i) + "!");
            }
        }
    }

    // The free slots are taken as they are, never waited for: those held stay held, and
    // those given back are free again.
    void freeSlotsAreTakenWithoutWaiting() {
        tarvelin::testing::TempDir dir;
        SlotFolder folder{tarvelin::UniqueFd(::open(dir.path().c_str(),
                                                    O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                          dir.path()};
        QVERIFY(folder.fd.get() >= 0);
        auto first = takeFreeSlots(folder, 4, 3);
        QCOMPARE(first.size(), std::size_t{3});
        const auto second = takeFreeSlots(folder, 4, 3);
        QCOMPARE(second.size(), std::size_t{1});
        QCOMPARE(takeFreeSlots(folder, 4, 4).size(), std::size_t{0});
        first.clear();
        QCOMPARE(takeFreeSlots(folder, 4, 4).size(), std::size_t{3});
    }
};

QTEST_GUILESS_MAIN(TestPartWorkers)
#include "test_part_workers.moc"
