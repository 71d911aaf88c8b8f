// The window's session without a widget: what the user does while a batch runs is refused,
// and the format button starts the formatter on the entry of the list as it was read.
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_seams.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "window/window_session.h"

#include <QtTest>

#include <unistd.h>

using namespace tarvelin;
using namespace tarvelin::testing;
using tarvelin::window::WindowSession;

namespace {

// A session over recording fakes, whose formatters end as soon as they start.
struct SessionFixture {
    SessionFixture() { fakes.processes.ends = FakeEnd::AtOnce; }

    // Advances the session's engine until nothing is left to follow, calling `between` after
    // each step that leaves a file in hand; gives how many such steps there were.
    int runToTheEnd(const std::function<void()>& between = {}) {
        int steps = 0;
        for (;;) {
            const BatchStep step = session.advance();
            shown.insert(shown.end(), step.messages.begin(), step.messages.end());
            if (step.kind == StepKind::Tidied || step.kind == StepKind::Reached) {
                ++steps;
                if (between) {
                    between();
                }
            }
            if (step.kind == StepKind::Idle) {
                return steps;
            }
        }
    }

    FakeSeams fakes;
    WindowSession session{fakes.seams()};
    std::vector<Message> shown;
};

} // namespace

class TestWindowSession : public QObject {
    Q_OBJECT

private slots:
    // What the user does between two steps of the batch cannot start a second batch, launch a
    // formatter, or point the rest of the batch at other files.
    void eventsBetweenStepsAreRefused() {
        TempDir dir;
        const std::string a = dir.write("a.c", "int a;\r\n\r\n");
        const std::string main = dir.write("main.c", "\r\nint main;\r\n");
        const std::string util = dir.write("util.h", "\r\n\r\n#define U 1");
        TempDir other;
        const std::string elsewhere = other.write("x.c", "x\r\n\r\n");
        SessionFixture f;
        QVERIFY(f.session.dropFile(a).taken);
        QVERIFY(f.session.start().empty());
        bool meddled = false;
        const int steps = f.runToTheEnd([&] {
            if (meddled) {
                return;
            }
            meddled = true;
            QVERIFY(f.session.start().empty());
            f.session.formatSelected();
            f.session.setChosenPath(elsewhere);
            QVERIFY(!f.session.dropFile(elsewhere).taken);
            f.session.selectEntry(2);
            // Even the chosen file vanishing does not move the batch.
            ::unlink(main.c_str());
        });
        // Three in pass 1, and one for each file in pass 2: the two given to a formatter and
        // the one that vanished, which is not given to one.
        QCOMPARE(steps, 6);
        QCOMPARE(readFile(elsewhere), std::string("x\r\n\r\n"));
        QCOMPARE(readFile(util), std::string("#define U 1\r\n"));
        QCOMPARE(f.session.chosenPath(), a);
        QCOMPARE(f.fakes.processes.started.size(), std::size_t(2));
        QCOMPARE(f.shown, (std::vector<Message>{Message{MessageId::Done, 3},
                                                Message::leftAlone({systemFailure(main, ENOENT)})}));
        // After the batch everything works again.
        f.session.setChosenPath(elsewhere);
        QCOMPARE(f.session.chosenPath(), elsewhere);
    }

    void startsNothingWithoutAFile_data() {
        QTest::addColumn<bool>("select");
        QTest::addColumn<bool>("clearPath");
        QTest::newRow("nothing selected") << false << false;
        QTest::newRow("chosen path emptied") << true << true;
    }

    void startsNothingWithoutAFile() {
        QFETCH(bool, select);
        QFETCH(bool, clearPath);
        TempDir files;
        const std::string main = files.write("main.c", "");
        SessionFixture f;
        (void)f.session.dropFile(main);
        if (select) {
            f.session.selectEntry(0);
        }
        if (clearPath) {
            f.session.setChosenPath("");
        }
        f.session.formatSelected();
        QCOMPARE(f.runToTheEnd(), 0);
        QVERIFY(f.fakes.processes.started.empty());
        QVERIFY(f.shown.empty());
    }

    // The format button formats the selected entry of the list as it was read, not a file of
    // the folder of a path typed since.
    void formatButtonUsesTheListedFolder() {
        TempDir a;
        TempDir b;
        const std::string main = a.write("main.c", "");
        b.write("main.c", "");
        const std::string typed = b.write("x.c", "");
        SessionFixture f;
        (void)f.session.dropFile(main);
        f.session.selectEntry(0);
        f.session.setChosenPath(typed);
        f.session.formatSelected();
        QCOMPARE(f.fakes.processes.started.size(), std::size_t(1));
        QCOMPARE(f.fakes.processes.started[0].back(), std::string("./main.c"));
        QCOMPARE(f.fakes.processes.workingFolders[0], folderIdentity(statusOf(a.path())));
        QVERIFY(folderIdentity(statusOf(a.path())) != folderIdentity(statusOf(b.path())));
        QCOMPARE(f.runToTheEnd(), 0);
        QVERIFY(f.shown.empty());
    }

    // A drop whose folder cannot be listed is taken, and told.
    void dropOfAPathThatNamesNothingIsTold() {
        TempDir dir;
        const std::string gone = dir.file("gone/main.c");
        SessionFixture f;
        const window::Drop drop = f.session.dropFile(gone);
        QVERIFY(drop.taken);
        QCOMPARE(drop.messages, (std::vector<Message>{Message{MessageId::NotFound, 0, gone}}));
        QCOMPARE(f.session.chosenPath(), gone);
        QVERIFY(f.session.sources().entries().empty());
    }
};

QTEST_APPLESS_MAIN(TestWindowSession)
#include "test_window_session.moc"
