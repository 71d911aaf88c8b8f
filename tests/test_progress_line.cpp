// The progress line: redrawn in place on a terminal, one line per phase elsewhere, never
// wider than the terminal, and lines that stay never mixed into it.
#include "cli/progress_line.h"

#include <QtTest>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using namespace tarvelin::cli;

namespace {

// A pipe whose reading end gives back what the progress line wrote.
struct Capture {
    // Both ends are non-blocking: with the writing end still open, a read from the emptied pipe
    // fails at once instead of waiting for ever, and that is what ends the loop in take().
    Capture() { QVERIFY(::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0); }
    ~Capture() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    std::string take() {
        std::string text;
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }
    int fds[2] = {-1, -1};
};

} // namespace

class TestProgressLine : public QObject {
    Q_OBJECT

private slots:
    void width_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("columns");
        QTest::newRow("ASCII") << QByteArray("src/main.c") << 10;
        QTest::newRow("Chinese, two columns each") << QByteArray("格式化") << 6;
        QTest::newRow("mixed") << QByteArray("检查 3/7") << 8;
        QTest::newRow("combining accent") << QByteArray("e\xcc\x81") << 1;
        // `\xe9` would begin a three-byte sequence, but nothing follows, so it counts one column;
        // in the next row both bytes of the cut sequence count, giving 1 + 2 = 3.
        QTest::newRow("bytes that are not UTF-8, one each") << QByteArray("caf\xe9") << 4;
        QTest::newRow("cut sequence") << QByteArray("a\xe6\xa0") << 3;
    }

    void width() {
        QFETCH(QByteArray, text);
        QFETCH(int, columns);
        QCOMPARE(displayWidth(text.toStdString()), columns);
    }

    void lastColumns_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("room");
        QTest::addColumn<QByteArray>("kept");
        QTest::newRow("fits") << QByteArray("formatting 1/2 a.c") << 18
                              << QByteArray("formatting 1/2 a.c");
        QTest::newRow("cut at the front") << QByteArray("formatting 1/2 /long/path/a.c") << 10
                                          << QByteArray("…/path/a.c");
        QTest::newRow("nothing left but the mark") << QByteArray("abc") << 1 << QByteArray("…");
        // Of 7 columns the mark takes 1, ` 1/2` takes 4 and `化` takes 2; `式` would need two more.
        QTest::newRow("never half a wide character")
            << QByteArray("格式化 1/2") << 7 << QByteArray("…化 1/2");
    }

    void lastColumns() {
        QFETCH(QByteArray, text);
        QFETCH(int, room);
        QFETCH(QByteArray, kept);
        // Spelled out in full because the slot of the same name hides the function inside this
        // class.
        const std::string got = tarvelin::cli::lastColumns(text.toStdString(), room);
        QCOMPARE(QByteArray::fromStdString(got), kept);
        QVERIFY(displayWidth(got) <= room);
    }

    void plainWritesOneLinePerPhase() {
        Capture capture;
        {
            // The inner block ends `line` before the pipe is read, so anything its destructor
            // writes is compared too. Progress leaves no trace in this style, even with
            // Urgency::Now.
            ProgressLine line(capture.fds[1], ProgressStyle::Plain, 80);
            line.phase("src/: removing empty lines, 2 files");
            line.progress("removing empty lines 1/2 ", "src/a.c", ProgressLine::Urgency::Now);
            line.print("src/b.c: read-only");
            line.progress("removing empty lines 2/2 ", "src/b.c", ProgressLine::Urgency::Now);
            line.phase("src/: formatting, 2 files");
            line.finish();
        }
        QCOMPARE(capture.take(), std::string("src/: removing empty lines, 2 files\n"
                                             "src/b.c: read-only\n"
                                             "src/: formatting, 2 files\n"));
    }

    void redrawnInPlace() {
        Capture capture;
        {
            ProgressLine line(capture.fds[1], ProgressStyle::Redrawn, 30);
            line.phase("formatting");
            line.progress("formatting 1/2 ", "a.c", ProgressLine::Urgency::Now);
            line.print("b.c: read-only");
            // `formatting 2/2 ` is kept whole at 15 columns and just the path is cut, to 14 with
            // its mark: 29 in all, one short of the 30 given.
            line.progress("formatting 2/2 ", "/a/very/long/path/to/b.c", ProgressLine::Urgency::Now);
        }
        // print() clears the line, writes its text with a line end and draws the last progress
        // again below it. The closing clear comes from the destructor, as finish() is not called
        // here.
        QCOMPARE(capture.take(), std::string("\r\033[Kformatting"
                                             "\r\033[Kformatting 1/2 a.c"
                                             "\r\033[Kb.c: read-only\n"
                                             "\r\033[Kformatting 1/2 a.c"
                                             "\r\033[Kformatting 2/2 …g/path/to/b.c"
                                             "\r\033[K"));
    }

    // Progress asked for faster than it can be read is drawn at most every 50 ms; what it
    // came to is drawn again whenever a line that stays is printed.
    void redrawsAreThinned() {
        Capture capture;
        // Declared after `capture`, so it is destroyed while the pipe is still open. As it lives
        // past take(), its closing clear is not in `written`, which can therefore end in `1000`.
        ProgressLine line(capture.fds[1], ProgressStyle::Redrawn, 80);
        line.progress("1", {}, ProgressLine::Urgency::Now);
        for (int i = 2; i <= 1000; ++i) {
            line.progress(std::to_string(i), {});
        }
        line.print("x");
        const std::string written = capture.take();
        int draws = 0;
        for (std::size_t at = written.find("\r\033[K"); at != std::string::npos;
             at = written.find("\r\033[K", at + 1)) {
            ++draws;
        }
        // Three are certain: the first draw, print()'s clear and its redraw. That leaves 16 more,
        // or about 800 ms of loop at one per 50 ms.
        QVERIFY2(draws < 20, written.c_str());
        QVERIFY(written.ends_with("\r\033[Kx\n\r\033[K1000"));
    }

    void styleOfAPipeIsPlain() {
        Capture capture;
        // A pipe has no window size to ask for, so the width falls back to 80.
        QCOMPARE(progressStyleFor(capture.fds[1]), ProgressStyle::Plain);
        QCOMPARE(terminalWidth(capture.fds[1]), 80);
    }
};

QTEST_APPLESS_MAIN(TestProgressLine)
#include "test_progress_line.moc"
