// tarvelin-window-drive: the program's real main window on the display of the environment,
// driven as a user would: the file dropped on the path field, "开始整理" pressed, every
// message box closed with OK, and the program ended once the batch is over. Writes what
// it measured to a result file.
//   tarvelin-window-drive pass1 FILE RESULT   the seconds from the press to the end of pass 1
//   tarvelin-window-drive gaps FILE RESULT    the longest gap between two handled events,
//                                             in milliseconds: overall, in each phase, the
//                                             seconds of the run, the thread's processor
//                                             time in the longest gap
//   tarvelin-window-drive whole FILE RESULT   the seconds from the press to the end of the
//                                             last formatter the window follows
// The window starts the code.exe that lies beside this program.
#include "window/main_window.h"
#include "window/texts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QEventLoop>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

namespace {

using tarvelin::MainWindow;

// The phases a run goes through, as the window's title tells them.
enum class Phase { Tidying, Formatting, After };

// The phase the title `title` tells.
Phase phaseOfTitle(const QString& title) {
    if (title.contains(QString::fromUtf8(tarvelin::text::kTidyingCaption))) {
        return Phase::Tidying;
    }
    if (title.contains(QString::fromUtf8(tarvelin::text::kFormattingCaption))) {
        return Phase::Formatting;
    }
    return Phase::After;
}

// Drops the file at `path` on `field`, as a file manager would.
void dropFile(QWidget& field, const std::string& path) {
    QMimeData mime;
    mime.setData(QStringLiteral("text/uri-list"),
                 "file://" + QByteArray::fromStdString(path).toPercentEncoding("/") + "\r\n");
    const QPoint at(5, 5);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&field, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&field, &drop);
}

// Closes each message box the window shows with its OK button, looking every 5 ms.
class BoxCloser {
public:
    BoxCloser() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { closeShownBox(); });
    }
    void start() { timer_.start(); }
    int closed() const { return closed_; }
    // Whether a box is shown now.
    static bool boxShown() { return QApplication::activeModalWidget() != nullptr; }

private:
    void closeShownBox() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        std::fprintf(stderr, "%s: %s\n", qPrintable(box->windowTitle()), qPrintable(box->text()));
        ++closed_;
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            ok->click();
        } else {
            box->reject();
        }
    }

    QTimer timer_;
    int closed_ = 0;
};

// The longest gap between two firings of a 10 ms timer, which fires only when the window
// handles its events, in each phase the title tells.
class GapMeter {
public:
    explicit GapMeter(const QWidget& form) : form_(form) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { lap(); });
    }
    void start() {
        ranBefore_ = threadMilliseconds();
        clock_.start();
        timer_.start();
    }
    void stop() {
        lap();
        timer_.stop();
    }
    // The longest gap ending in `phase`, in milliseconds.
    qint64 longest(Phase phase) const { return longest_[static_cast<std::size_t>(phase)]; }
    // The longest gap of all, and the processor time the thread used in it (the rest of it
    // the thread waited: for the processor, the disk, a child to start).
    qint64 longestOverall() const { return longestOverall_; }
    qint64 ranInLongest() const { return ranInLongest_; }

private:
    void lap() {
        const qint64 gap = clock_.restart();
        const qint64 ran = threadMilliseconds();
        qint64& longest = longest_[static_cast<std::size_t>(phaseOfTitle(form_.windowTitle()))];
        longest = std::max(longest, gap);
        if (gap > longestOverall_) {
            longestOverall_ = gap;
            ranInLongest_ = ran - ranBefore_;
        }
        ranBefore_ = ran;
    }

    // The processor time this thread has used, in milliseconds.
    static qint64 threadMilliseconds() {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<qint64>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }

    const QWidget& form_;
    QTimer timer_;
    QElapsedTimer clock_;
    std::array<qint64, 3> longest_{};
    qint64 longestOverall_ = 0;
    qint64 ranBefore_ = 0;
    qint64 ranInLongest_ = 0;
};

// Runs the event loop until `done` holds, looking every 5 ms: the window advances its batch
// from its own events, as it does in the program's loop.
template <class Done> void waitFor(Done done) {
    if (done()) {
        return;
    }
    QEventLoop loop;
    QTimer look;
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (done()) {
            loop.quit();
        }
    });
    look.start();
    loop.exec();
}

int usage() {
    std::fputs("usage: tarvelin-window-drive pass1|gaps|whole FILE RESULT\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 4) {
        return usage();
    }
    const std::string mode = argv[1];
    const std::string chosen = argv[2];
    const std::string resultPath = argv[3];
    if (mode != "pass1" && mode != "gaps" && mode != "whole") {
        return usage();
    }
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    MainWindow form;
    form.show();
    waitFor([&form] { return form.windowHandle() != nullptr && form.windowHandle()->isExposed(); });

    auto* field = form.findChild<QLineEdit*>(QStringLiteral("Text1"));
    auto* start = form.findChild<QPushButton*>(QStringLiteral("Command2"));
    if (field == nullptr || start == nullptr) {
        std::fputs("tarvelin-window-drive: the window lacks its controls\n", stderr);
        return 1;
    }
    dropFile(*field, chosen);
    if (form.session().sources().count() == 0) {
        std::fprintf(stderr, "tarvelin-window-drive: nothing listed for %s\n", chosen.c_str());
        return 1;
    }

    BoxCloser closer;
    GapMeter gaps(form);
    QElapsedTimer clock;
    qint64 pass1Nanoseconds = -1;
    // The end of pass 1: the title tells the formatting phase for the first time.
    QObject::connect(&form, &QWidget::windowTitleChanged, [&](const QString& title) {
        if (pass1Nanoseconds < 0 && phaseOfTitle(title) == Phase::Formatting) {
            pass1Nanoseconds = clock.nsecsElapsed();
            closer.start();
        }
    });
    if (mode != "pass1") {
        closer.start();
    }
    if (mode == "gaps") {
        gaps.start();
    }
    clock.start();
    start->click();
    // The batch runs from the window's events: first its files are tidied and started.
    waitFor([&form] { return !form.session().batchRunning(); });
    // Formatters the window still follows keep the title on the formatting phase.
    waitFor([&form] {
        return !BoxCloser::boxShown() && phaseOfTitle(form.windowTitle()) == Phase::After;
    });
    gaps.stop();
    const double totalSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;

    std::ofstream result(resultPath);
    if (mode == "pass1") {
        result << static_cast<double>(pass1Nanoseconds) / 1e9 << "\n";
    } else if (mode == "whole") {
        result << totalSeconds << "\n";
    } else {
        result << gaps.longestOverall() << " " << gaps.longest(Phase::Tidying) << " "
               << gaps.longest(Phase::Formatting) << " " << gaps.longest(Phase::After) << " "
               << totalSeconds << " " << gaps.ranInLongest() << "\n";
    }
    result.close();
    form.close();
    return pass1Nanoseconds < 0 || closer.closed() == 0 || !result ? 1 : 0;
}
