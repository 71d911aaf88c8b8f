// The undo of the last batch, as the window asks for it: the question names the folder and
// the files, the files come back byte for byte, and what was changed since is named.
#include "core/run_journal.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

#include <QtTest>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

using namespace tarvelin;
using namespace tarvelin::testing;

namespace {

// A folder of two sources with empty lines, and a journal home of its own for the test.
struct UndoCase {
    UndoCase() {
        ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        a = dir.write("a.c", "int a;\n\nint b;\n");
        b = dir.write("b.h", "int c;\r\n\r\n");
        fixture.fakes.processes.ends = FakeEnd::AtOnce;
    }

    // The batch, as "开始整理" runs it.
    void runBatch() {
        fixture.dropFile(a);
        fixture.runBatch();
        fixture.followFormatters();
    }

    // The ids of the messages given since `from`.
    std::vector<MessageId> shownSince(std::size_t from) const { return fixture.idsSince(from); }

    // The journal home of the test, made as a run makes it.
    std::string home() const {
        const std::string path = state.path() + "/tarvelin";
        ::mkdir(path.c_str(), 0700);
        return path;
    }

    TempDir state;
    TempDir dir;
    std::string a, b;
    EngineFixture fixture;
};

} // namespace

class TestBatchUndo : public QObject {
    Q_OBJECT

private slots:
    // After a batch, the undo asks, names the folder and the two files, and puts both back;
    // the formatters were told where the run's journal is, to keep what they replace there.
    void undoAfterABatch() {
        UndoCase run;
        run.runBatch();
        QCOMPARE(readFile(run.a), FileContent("int a;\nint b;\n"));
        const auto& environments = run.fixture.fakes.processes.environments;
        QCOMPARE(environments.size(), std::size_t(2));
        const std::string journal = std::string(kJournalVariable) + "=" + run.state.path() + "/tarvelin/run-";
        QVERIFY(environments[0].size() == 1 && environments[0][0].starts_with(journal));

        const std::size_t before = run.fixture.messages().size();
        run.fixture.undoLastRun();
        QCOMPARE(run.shownSince(before), (std::vector<MessageId>{MessageId::ConfirmUndo, MessageId::Undone}));
        QCOMPARE(run.fixture.messages()[before], Message(MessageId::ConfirmUndo, 2, run.dir.path() + "/"));
        QCOMPARE(run.fixture.messages().back(), Message(MessageId::Undone, 2));
        QCOMPARE(readFile(run.a), FileContent("int a;\n\nint b;\n"));
        QCOMPARE(readFile(run.b), FileContent("int c;\r\n\r\n"));
    }

    // "取消" leaves everything as the batch left it.
    void undoDeclined() {
        UndoCase run;
        run.runBatch();
        run.fixture.answer = false;
        const std::size_t before = run.fixture.messages().size();
        run.fixture.undoLastRun();
        QCOMPARE(run.shownSince(before), std::vector<MessageId>{MessageId::ConfirmUndo});
        QCOMPARE(readFile(run.a), FileContent("int a;\nint b;\n"));
    }

    // A file edited after the batch is left as it is and named with why; the other comes back.
    void fileEditedSinceIsNamed() {
        UndoCase run;
        run.runBatch();
        TempDir::writeTo(run.b, "int mine;\n");
        const std::size_t before = run.fixture.messages().size();
        run.fixture.undoLastRun();
        QCOMPARE(run.shownSince(before), (std::vector<MessageId>{MessageId::ConfirmUndo, MessageId::Undone,
                                                                 MessageId::NotUndone}));
        QCOMPARE(run.fixture.messages()[before + 1].count, 1LL);
        QCOMPARE(run.fixture.messages().back(),
                 Message::notUndone({Failure{run.b, Reason::ChangedSinceRun}}));
        QCOMPARE(readFile(run.a), FileContent("int a;\n\nint b;\n"));
        QCOMPARE(readFile(run.b), FileContent("int mine;\n"));
    }

    // A run that can keep no journal, started with a TARVELIN_JOURNAL of its own (inherited,
    // or set by hand): its formatters never get that variable. A run with a journal hands
    // them its own, whatever the program was handed.
    void inheritedJournalVariableIsNotHandedOn() {
        TempDir elsewhere;
        ::setenv(kJournalVariable, elsewhere.path().c_str(), 1);
        {
            UndoCase run;
            // No journal home can be made below a regular file.
            const std::string file = run.state.write("state", "");
            ::setenv("XDG_STATE_HOME", file.c_str(), 1);
            run.runBatch();
            const auto& fakes = run.fixture.fakes.processes;
            QCOMPARE(fakes.environments, (std::vector<std::vector<std::string>>{{}, {}}));
            QCOMPARE(fakes.removedVariables,
                     (std::vector<std::vector<std::string>>(2, {kJournalVariable})));
        }
        UndoCase run;
        run.runBatch();
        const auto& fakes = run.fixture.fakes.processes;
        const std::string own =
            std::string(kJournalVariable) + "=" + run.state.path() + "/tarvelin/run-";
        QVERIFY(fakes.environments.size() == 2 && fakes.environments[0][0].starts_with(own));
        QCOMPARE(fakes.removedVariables[0], std::vector<std::string>{kJournalVariable});
        ::unsetenv(kJournalVariable);
    }

    // Ctrl+Z over a journal damaged in a.c's entry: nothing aborts, b.h comes back, and the
    // message names the damaged line.
    void damagedEntryIsNamed() {
        UndoCase run;
        run.runBatch();
        const std::string home = run.state.path() + "/tarvelin";
        const std::string journal = journaledRuns(home).front().path;
        // a.c's entry, whose name line is "name " and the name's bytes in hexadecimal.
        std::string meta;
        for (const std::string& name : listNames(journal)) {
            std::string text =
                name.ends_with(".meta") ? readFile(journal + "/" + name).value_or("") : "";
            const auto owner = text.find("\nowner ") + 1;
            if (text.find("\nname 612e63\n") != std::string::npos && owner != 0) {
                meta = journal + "/" + name;
                text.replace(owner, text.find('\n', owner) - owner, "owner garbled");
                TempDir::writeTo(meta, text, 0600);
            }
        }
        QVERIFY(!meta.empty());
        const std::size_t before = run.fixture.messages().size();
        run.fixture.undoLastRun();
        QCOMPARE(run.shownSince(before),
                 (std::vector<MessageId>{MessageId::ConfirmUndo, MessageId::Undone,
                                         MessageId::NotUndone}));
        QCOMPARE(run.fixture.messages()[before].count, 1LL);
        QCOMPARE(run.fixture.messages().back(),
                 Message::notUndone({Failure{meta, Reason::JournalDamaged, 0, "3"}}));
        QCOMPARE(readFile(run.b), FileContent("int c;\r\n\r\n"));
    }

    // A run stopped (Ctrl-Z) while it holds the journal's lock: a batch begun then touches
    // no file, starts no formatter, and says which process holds the journal.
    void batchTouchesNothingWhileAStoppedRunHoldsTheJournal() {
        UndoCase run;
        LockHolder holder(run.home() + "/usage", LockHolder::State::Stopped);
        QVERIFY(holder.pid() > 0);
        run.runBatch();
        QCOMPARE(run.shownSince(0), std::vector<MessageId>{MessageId::JournalHeld});
        QCOMPARE(run.fixture.messages().front(),
                 Message(MessageId::JournalHeld, holder.pid(), run.home() + "/usage"));
        QCOMPARE(readFile(run.a), FileContent("int a;\n\nint b;\n"));
        QCOMPARE(readFile(run.b), FileContent("int c;\r\n\r\n"));
        QVERIFY(run.fixture.fakes.processes.environments.empty());
        QVERIFY(!run.fixture.engine.batchRunning());
    }

    // The holder stops while the batch goes (its journal begun already, as a run over many
    // folders has it): the file in hand is left with why, the rest is not reached, no
    // formatter starts, and the engine tells that no further batch should begin.
    void batchStopsWhenAStoppedRunHoldsTheJournalMidway() {
        UndoCase run;
        auto journal = RunJournal::begin(run.home(), "tidy");
        QVERIFY(journal.ok());
        run.fixture.engine.useRunJournal(&journal.value());
        LockHolder holder(run.home() + "/usage", LockHolder::State::Stopped);
        QVERIFY(holder.pid() > 0);
        run.runBatch();
        const BatchReport& report = run.fixture.engine.report();
        QCOMPARE(kinds(report), (std::vector<std::pair<TidyOutcome, FormatOutcome>>{
                                    {TidyOutcome::Left, FormatOutcome::NotReached},
                                    {TidyOutcome::NotReached, FormatOutcome::NotReached}}));
        QCOMPARE(report.files[0].failure, std::optional(Failure(run.a, Reason::JournalHeld, 0,
                                                                std::to_string(holder.pid()))));
        QVERIFY(run.fixture.engine.journalHeld());
        QVERIFY(run.fixture.fakes.processes.environments.empty());
        QCOMPARE(readFile(run.a), FileContent("int a;\n\nint b;\n"));
        QCOMPARE(readFile(run.b), FileContent("int c;\r\n\r\n"));
        QVERIFY(!run.shownSince(0).empty() && run.shownSince(0).back() == MessageId::LeftAlone);
        const std::vector<Failure>& left = run.fixture.messages().back().failures;
        QVERIFY(std::find(left.begin(), left.end(), *report.files[0].failure) != left.end());
    }

    // The undo asked for while so held puts nothing back, and says why.
    void undoWhileAStoppedRunHoldsTheJournal() {
        UndoCase run;
        run.runBatch();
        LockHolder holder(run.home() + "/usage", LockHolder::State::Stopped);
        QVERIFY(holder.pid() > 0);
        const std::size_t before = run.fixture.messages().size();
        run.fixture.undoLastRun();
        QCOMPARE(run.shownSince(before),
                 (std::vector<MessageId>{MessageId::ConfirmUndo, MessageId::JournalHeld}));
        QCOMPARE(readFile(run.a), FileContent("int a;\nint b;\n"));
    }

    // Without any run of the folder, nothing is asked.
    void nothingToUndo() {
        UndoCase run;
        run.fixture.dropFile(run.a);
        run.fixture.undoLastRun();
        QCOMPARE(run.shownSince(0), std::vector<MessageId>{MessageId::NothingToUndo});
        QCOMPARE(readFile(run.a), FileContent("int a;\n\nint b;\n"));
    }
};

QTEST_APPLESS_MAIN(TestBatchUndo)
#include "test_batch_undo.moc"
