// The main window on the offscreen platform: its layout, keyboard, drops, messages and the
// batch it runs through the engine.
#include "tests/support/fake_seams.h"
#include "window/main_window.h"
#include "engine/formatter_pool.h"
#include "window/texts.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_message_reader.h"
#include "tests/support/window_stub_formatter.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTextDocument>
#include <QTimer>
#include "core/folder.h"

#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <functional>
#include <ctime>
#include <string>
#include <unistd.h>

using namespace tarvelin;
using namespace tarvelin::testing;

namespace {

constexpr qreal kDpi = 96;

// Twips as pixels at 96 DPI: 15 twips a pixel.
int px(int twips) {
    // An inch is 1440 twips, so 120 twips become 8 pixels and 5295 become 353. qRound takes the
    // nearest pixel where the division leaves a rest.
    return qRound(twips * kDpi / 1440);
}

QString utf8(const std::string& bytes) {
    // The length is passed along, so the bytes need no closing NUL. Bytes that are not valid UTF-8
    // come out as replacement characters, which is how a name such as `caf\xe9.c` is compared with
    // what the window shows.
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// A C file with empty lines; its lines end in CR LF.
constexpr const char* kSource = "int f(void) {\r\n\r\n    return 1;\r\n\r\n\r\n}\r\n\r\n";
// The same without its empty lines.
constexpr const char* kTidied = "int f(void) {\r\n    return 1;\r\n}\r\n";

// Whether the file at `path` holds the source without its empty lines.
bool isTidied(const std::string& path) {
    return readFile(path) == kTidied;
}

// Runs `action` between the steps of a running batch, with its number from 1: a timer that
// only fires while the batch runs, as the window handles its events between two steps.
class BetweenSteps {
public:
    BetweenSteps(const MainWindow& form, std::function<void(int)> action)
        : form_(form), action_(std::move(action)) {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (form_.session().batchRunning()) {
                action_(++calls_);
            }
        });
        timer_.start();
    }

    int calls() const { return calls_; }

private:
    const MainWindow& form_;
    std::function<void(int)> action_;
    QTimer timer_;
    int calls_ = 0;
};

// The result of dragging data onto a widget and dropping it there.
struct DropResult {
    bool enterAccepted = false;
    bool dropAccepted = false;
};

// Sends the enter event and then the drop, straight to the widget. The drop is sent even when the
// enter was refused, so that a test can check that both are answered alike.
DropResult dropOn(QWidget& target, const QMimeData& mime) {
    const QPoint at(5, 5);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&target, &drop);
    return {enter.isAccepted(), drop.isAccepted()};
}

// A file URI for `path`, its bytes percent-encoded.
QByteArray fileUri(const std::string& path) {
    // The slashes stay as they are and other special bytes are encoded one by one: the byte E9
    // becomes `%E9`, so a name that is not UTF-8 survives the trip.
    return "file://" +
           QByteArray(path.data(), static_cast<qsizetype>(path.size())).toPercentEncoding("/");
}

// Drop data carrying the files at `paths`.
std::unique_ptr<QMimeData> filesMime(const std::vector<std::string>& paths) {
    QByteArray list;
    for (const std::string& path : paths) {
        // The text/uri-list format ends each address with CR LF.
        list += fileUri(path) + "\r\n";
    }
    auto mime = std::make_unique<QMimeData>();
    mime->setData(QStringLiteral("text/uri-list"), list);
    return mime;
}

// A window over a fixture folder, with the controls the tests use.
struct WindowFixture {
    explicit WindowFixture(WindowSeams seams = {}) : form(seams) {}

    template <class T> T& control(const char* name) {
        T* widget = form.findChild<T*>(QString::fromLatin1(name));
        if (widget == nullptr) {
            qFatal("no control %s", name);
        }
        return *widget;
    }
    QLineEdit& text1() { return control<QLineEdit>("Text1"); }
    QListView& file1() { return control<QListView>("File1"); }
    QPushButton& button(const char* name) { return control<QPushButton>(name); }
    const window::WindowSession& state() const { return form.session(); }

    // Clicks "开始整理" and handles events until the batch no longer runs: its files tidied
    // and their formatters started, or it stopped.
    void startBatch(int timeoutMs = 60000) {
        button("Command2").click();
        QTRY_VERIFY_WITH_TIMEOUT(!form.session().batchRunning(), timeoutMs);
    }

    // Drops the file at `path` on Text1 and checks the drop was taken.
    void dropFile(const std::string& path) {
        // A failing QVERIFY in a helper returns from the helper alone: the test is marked as
        // failed, but its remaining lines still run.
        const DropResult result = dropOn(text1(), *filesMime({path}));
        QVERIFY(result.dropAccepted);
    }

    // Clicks entry `row` of File1 with the mouse.
    void clickEntry(int row) {
        QListView& view = file1();
        // visualRect gives the row's place in the coordinates of the viewport, so the click goes
        // to the viewport and not to the list view. The row has to be in sight, as nothing here
        // scrolls to it.
        const QRect rect = view.visualRect(view.model()->index(row, 0));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, rect.center());
    }

    void showAndActivate() {
        form.show();
        // Makes the window the active one directly, since key presses and focusWidget() depend on
        // it. The wait that follows lets the activation arrive before a test sends keys.
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form));
    }

    MainWindow form;
};

// Where a test keeps its files: the system's temporary folder, or memory, where writing a file
// never waits for a disk the machine shares.
enum class Storage { Disk, Memory };

// A folder for test files in `storage`.
std::string storageFolder(Storage storage) {
    const char* memory = "/dev/shm";
    // Creating files in a folder takes both write and search permission. Where the memory folder
    // is absent or closed to the user, the files go to the temporary folder, as for Disk.
    if (storage == Storage::Memory && ::access(memory, W_OK | X_OK) == 0) {
        return memory;
    }
    return std::filesystem::temp_directory_path().string();
}

// A folder of C files holding empty lines, and one file that is no C file.
struct SourceFolder {
    explicit SourceFolder(const std::vector<std::string>& names, Storage storage = Storage::Disk)
        : dir(storageFolder(storage)) {
        for (const std::string& name : names) {
            // `paths` follows the order in which the names were given, which need not be the order
            // of the window's list: for b.h, a.c, C.c the first path is b.h.
            paths.push_back(dir.write(name, kSource));
        }
        // It holds the same empty lines as the sources but is left out of `paths`, so a test can
        // tell that the batch passed it by.
        dir.write("notes.txt", kSource);
    }
    TempDir dir;
    std::vector<std::string> paths;
};

// The names "fN.c" of `count` sources, N from `first` on, so that they sort as numbered.
std::vector<std::string> numberedSources(int count, int first) {
    // The names sort as numbered only while the numbers have equally many digits: 60 from 100 on
    // give f100.c to f159.c, but 10 from 1 on would put f10.c before f2.c.
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back("f" + std::to_string(first + i) + ".c");
    }
    return names;
}

// A program folder whose code.exe does nothing and exits 0 at once.
class TrivialFormatter final : public ProgramFolder {
public:
    // A copy of the system's `true` program, made executable by the mode 0755. Real processes are
    // started and ended this way, at next to no cost for each.
    TrivialFormatter() { TempDir::writeTo(dir_.file("code.exe"), readFile("/bin/true").value(), 0755); }
    std::string folder() override { return dir_.path(); }

private:
    TempDir dir_;
};

// The longest time between two events the window handled, measured from its creation until
// stop(): a timer that fires every 10 ms whenever the window handles its events.
class EventGapMeter {
public:
    EventGapMeter() {
        // The default timer type may stray from its interval by some percent; the precise one
        // keeps to the millisecond, which matters when the gaps are judged in milliseconds.
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { lap(); });
        clock_.start();
        timer_.start();
    }

    // Stops measuring; gives the longest gap in milliseconds.
    qint64 stop() {
        // Counts the time since the last timeout too; a window that stopped handling events
        // shortly before the end would otherwise go unnoticed.
        lap();
        timer_.stop();
        return longest_;
    }

private:
    void lap() {
        // restart() gives the time since the last lap and starts the next one in the same step, so
        // no time falls between two laps.
        const qint64 gap = clock_.restart();
        const qint64 ran = threadMilliseconds();
        // Of several gaps of the same length the first is kept, along with its processor time and
        // title.
        if (gap > longest_) {
            longest_ = gap;
            ranInLongest_ = ran - ranBefore_;
            title_ = QApplication::activeWindow() != nullptr
                         ? QApplication::activeWindow()->windowTitle()
                         : QString();
        }
        // Updated at each lap, longest or not, so that the next difference covers one gap and not
        // several.
        ranBefore_ = ran;
    }

    // The processor time this thread has used, in milliseconds.
    static qint64 threadMilliseconds() {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        // Whole seconds and the rest are joined with the fraction cut off: 2 s and 345,678,901 ns
        // give 2345.
        return static_cast<qint64>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
    // Starts from the time the thread has already used, so the first gap is not charged with the
    // work of earlier tests.
    qint64 ranBefore_ = threadMilliseconds();
    qint64 ranInLongest_ = 0;
    QString title_;

public:
    // What the longest gap was: its length, the processor time the thread used in it (the
    // rest it waited for the machine), and the active window's title at its end.
    QString longestGap() const {
        // The two figures tell a slow step from a busy machine: 120 ms of which the thread ran 115
        // point at the window's own work, 120 ms of which it ran 4 do not.
        return QStringLiteral("%1 ms (the thread ran %2 ms of it), ending at \"%3\"")
            .arg(longest_)
            .arg(ranInLongest_)
            .arg(title_);
    }
};

// Names f0000.c, f0001.c, … for `count` files.
std::vector<std::string> numberedNames(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        // The number is padded with zeros to four digits, 7 giving f0007.c, so up to 10,000 names
        // sort in the order they were made.
        names.push_back(QStringLiteral("f%1.c").arg(i, 4, 10, QLatin1Char('0')).toStdString());
    }
    return names;
}

// A shown window with `count` files of one folder dropped on it, and a formatter that does
// nothing.
struct LargeBatch {
    // Dropping the first file is enough to list the whole folder. Activation and drop happen here,
    // so a test can start its clocks and counters after them.
    explicit LargeBatch(int count)
        : folder(numberedNames(count), Storage::Memory), window(WindowSeams{nullptr, &formatter}) {
        window.showAndActivate();
        window.dropFile(folder.paths[0]);
    }

    // Members are created in this order: the files must exist before the constructor drops one,
    // and the window is given the address of the formatter. Destruction runs the other way, so the
    // window goes first.
    SourceFolder folder;
    TrivialFormatter formatter;
    WindowFixture window;
};

// What the stub logs for a run on `path`: started in its folder, with the name relative to it.
std::string formatterRun(const std::string& path) {
    const auto slash = path.rfind('/');
    // canonical() resolves symbolic links, so the expected line names the real folder even where
    // the temporary folder is reached through a link.
    const std::string folder = std::filesystem::canonical(path.substr(0, slash)).string();
    // For a.c in /tmp/x this gives `/tmp/x: -A1 -a -c -x -j -n ./a.c`, provided that no part of
    // the folder is a link.
    return folder + ": -A1 -a -c -x -j -n ./" + path.substr(slash + 1);
}

} // namespace

class TestForm1 : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before the other test functions and skips them all if it fails, so a
    // screen of another density gives one clear failure here and not a wrong pixel figure in each
    // row.
    void initTestCase() {
        QVERIFY(QGuiApplication::primaryScreen() != nullptr);
        // The pixel figures below hold for 96 DPI, the offscreen platform's logical DPI.
        QCOMPARE(QGuiApplication::primaryScreen()->logicalDotsPerInch(), kDpi);
    }

    // The figures are in twips; geometry() turns them into pixels through px(). Text1, for one, is
    // expected at 8, 8 with 353 by 33 pixels.
    void geometry_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("Text1") << "Text1" << 120 << 120 << 5295 << 495;
        QTest::newRow("File1") << "File1" << 120 << 720 << 2175 << 810;
        QTest::newRow("Command2") << "Command2" << 2520 << 720 << 1335 << 855;
        QTest::newRow("Command3") << "Command3" << 4080 << 720 << 1335 << 855;
        // 6000 twips are 400 pixels, while the window is 380 wide, so this button lies wholly to
        // the right of what can be seen.
        QTest::newRow("Command1") << "Command1" << 6000 << 1800 << 855 << 495;
        QTest::newRow("Label1(1)") << "Label1(1)" << 120 << 1920 << 5175 << 855;
        QTest::newRow("Label1(0)") << "Label1(0)" << 120 << 2880 << 5175 << 255;
        QTest::newRow("Label2") << "Label2" << 120 << 3240 << 4815 << 375;
        QTest::newRow("Label3") << "Label3" << 120 << 3600 << 4695 << 495;
    }

    void geometry() {
        QFETCH(QString, name);
        QFETCH(int, left);
        QFETCH(int, top);
        QFETCH(int, width);
        QFETCH(int, height);
        WindowFixture window;
        auto* widget = window.form.findChild<QWidget*>(name);
        QVERIFY(widget != nullptr);
        // The window has not been shown at this point, so its layout must be complete once it is
        // constructed.
        QCOMPARE(widget->geometry(), QRect(px(left), px(top), px(width), px(height)));
    }

    void windowFrame() {
        WindowFixture window;
        QCOMPARE(window.form.size(), QSize(px(5700), px(4140)));
        QCOMPARE(window.form.size(), QSize(380, 276));
        // Equal minimum and maximum sizes keep the user from resizing the window, which the fixed
        // positions of the controls rely on.
        QCOMPARE(window.form.minimumSize(), window.form.maximumSize());
        QCOMPARE(window.form.windowTitle(), QStringLiteral("Tarvelin"));
        const Qt::WindowFlags flags = window.form.windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(!window.form.windowIcon().isNull());
        // An icon object can be non-null and still have no picture to draw, so a pixmap is asked
        // of it as well.
        QVERIFY(!window.form.windowIcon().pixmap(32, 32).isNull());
    }

    void colours_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        QTest::addColumn<QColor>("colour");
        // The form and its labels are expected to have the colour of menu text as their
        // background. It is read from the running style, since it differs between styles and is no
        // fixed value.
        const QColor menuText =
            QApplication::palette("QMenu").color(QPalette::Active, QPalette::WindowText);
        QTest::newRow("Text1 text") << "Text1" << int(QPalette::Text) << QColor(0, 255, 0);
        QTest::newRow("Text1 back") << "Text1" << int(QPalette::Base) << QColor(0, 0, 255);
        QTest::newRow("File1 back") << "File1" << int(QPalette::Base) << QColor(255, 255, 0);
        QTest::newRow("Command2 back")
            << "Command2" << int(QPalette::Button) << QColor(255, 255, 0);
        QTest::newRow("Command3 back")
            << "Command3" << int(QPalette::Button) << QColor(255, 255, 0);
        QTest::newRow("form back") << "Form1" << int(QPalette::Window) << menuText;
        for (const char* label : {"Label1(0)", "Label1(1)", "Label2", "Label3"}) {
            QTest::addRow("%s text", label)
                << label << int(QPalette::WindowText) << QColor(255, 0, 0);
            QTest::addRow("%s back", label) << label << int(QPalette::Window) << menuText;
        }
    }

    void colours() {
        QFETCH(QString, name);
        QFETCH(int, role);
        QFETCH(QColor, colour);
        WindowFixture window;
        // findChild searches the children alone and would not find the form itself, so the name
        // Form1 is mapped to the window by hand.
        QWidget* widget =
            name == QStringLiteral("Form1") ? &window.form : window.form.findChild<QWidget*>(name);
        QVERIFY(widget != nullptr);
        const auto colourRole = static_cast<QPalette::ColorRole>(role);
        // The inactive group is checked too, or the colours could change as soon as another
        // window, such as a message box, takes the focus.
        for (const auto group : {QPalette::Active, QPalette::Inactive}) {
            QCOMPARE(widget->palette().color(group, colourRole), colour);
        }
        if (colourRole == QPalette::Window) {
            // Otherwise the background is never painted.
            QVERIFY(widget->autoFillBackground());
        }
    }

    void commandOneKeepsStyleColours() {
        WindowFixture window;
        // The palette Qt would give this button without any setting of its own, for comparison
        // with the one it has.
        const QPalette standard = QApplication::palette(&window.button("Command1"));
        QCOMPARE(window.button("Command1").palette().color(QPalette::Button),
                 standard.color(QPalette::Button));
    }

    void fonts_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("song");
        QTest::addColumn<qreal>("points");
        QTest::newRow("Command2") << "Command2" << true << 15.0;
        QTest::newRow("Command3") << "Command3" << true << 15.0;
        QTest::newRow("Label1(0)") << "Label1(0)" << true << 14.25;
        QTest::newRow("Label1(1)") << "Label1(1)" << true << 14.25;
        QTest::newRow("Label2") << "Label2" << true << 14.25;
        QTest::newRow("Label3") << "Label3" << true << 14.25;
        // For the rows marked false the size is not compared, so the 0.0 is a mere filler.
        QTest::newRow("Text1") << "Text1" << false << 0.0;
        QTest::newRow("File1") << "File1" << false << 0.0;
        QTest::newRow("Command1") << "Command1" << false << 0.0;
    }

    void fonts() {
        QFETCH(QString, name);
        QFETCH(bool, song);
        QFETCH(qreal, points);
        WindowFixture window;
        auto* widget = window.form.findChild<QWidget*>(name);
        QVERIFY(widget != nullptr);
        const QFont font = widget->font();
        QCOMPARE(font.weight(), QFont::Normal);
        QVERIFY(!font.italic());
        QVERIFY(!font.underline());
        QVERIFY(!font.strikeOut());
        // These controls are expected to follow the application's font for their kind of widget,
        // so only the families are compared with it.
        if (!song) {
            QCOMPARE(font.families(), QApplication::font(widget).families());
            return;
        }
        QCOMPARE(font.pointSizeF(), points);
        // The families the font database lists for Simplified Chinese. Whatever family the control
        // names must be one of them, even where neither of the two names tried below is installed.
        const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
        QVERIFY2(chinese.contains(font.family()), qPrintable(font.family()));
        // The two names are tried in order of preference. On a machine with both, the first must
        // win; with neither, being a Chinese family is enough.
        if (chinese.contains(QStringLiteral("宋体"))) {
            QCOMPARE(font.family(), QStringLiteral("宋体"));
        } else if (chinese.contains(QStringLiteral("Noto Serif CJK SC"))) {
            // The Song-style family set-up installs.
            QCOMPARE(font.family(), QStringLiteral("Noto Serif CJK SC"));
        }
        // QFontInfo tells the font really used for drawing. If the family were not installed, Qt
        // would quietly substitute another and the two names would differ.
        QCOMPARE(QFontInfo(font).family(), font.family());
    }

    void captions_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::newRow("Text1") << "Text1" << QString();
        QTest::newRow("Command2") << "Command2" << QStringLiteral("开始整理");
        QTest::newRow("Command3") << "Command3" << QStringLiteral("退出");
        QTest::newRow("Command1") << "Command1" << QStringLiteral("C,H代码整理");
        QTest::newRow("Label1(1)")
            << "Label1(1)"
            << QStringLiteral("把要整理的文件名拖放到蓝色的文本框内程序会开始对整个目录下的.c和.."
                              "h的文件进行格式整理!");
        QTest::newRow("Label1(0)")
            << "Label1(0)" << QStringLiteral("有什么意见和问题可以和我联系:");
    }

    void captions() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        WindowFixture window;
        QWidget* widget = window.form.findChild<QWidget*>(name);
        QVERIFY(widget != nullptr);
        // The kind of control decides how its caption is read. For the empty field the expected
        // null string compares equal to an empty one.
        if (auto* field = qobject_cast<QLineEdit*>(widget)) {
            QCOMPARE(field->text(), caption);
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            QCOMPARE(button->text(), caption);
            // In a button's text an ampersand marks a shortcut letter, so a stray one would be
            // swallowed or underline the letter after it.
            QVERIFY(!button->text().contains(QLatin1Char('&')));
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            // The label may hold rich text. It is parsed and turned back into plain text, so the
            // comparison sees the words and not the markup.
            QTextDocument shown;
            shown.setHtml(label->text());
            QCOMPARE(shown.toPlainText(), caption);
            QVERIFY(label->wordWrap());
        }
    }

    void feedbackLinesNameNoOne() {
        WindowFixture window;
        for (const char* name : {"Label2", "Label3"}) {
            QTextDocument shown;
            shown.setHtml(window.control<QLabel>(name).text());
            const QString text = shown.toPlainText();
            QVERIFY(!text.isEmpty());
            // An at sign would be the mark of a mail address; the lines must say something, but
            // without one.
            QVERIFY2(!text.contains(QLatin1Char('@')), qPrintable(text));
        }
    }

    void buttonsAreNeverDefault() {
        WindowFixture window;
        for (const char* name : {"Command1", "Command2", "Command3"}) {
            // In a dialog an auto-default button can be pressed by Enter typed in another control.
            // Clearing both properties keeps Enter in the field from starting a batch.
            QVERIFY(!window.button(name).autoDefault());
            QVERIFY(!window.button(name).isDefault());
        }
    }

    void tabOrder() {
        WindowFixture window;
        window.showAndActivate();
        QCOMPARE(QApplication::focusWidget(), &window.text1());
        const QStringList expected = {QStringLiteral("Command1"), QStringLiteral("File1"),
                                      QStringLiteral("Command2"), QStringLiteral("Command3"),
                                      QStringLiteral("Text1")};
        QStringList visited;
        for (int i = 0; i < expected.size(); ++i) {
            // The key goes to whichever control holds the focus now, as each Tab has moved it.
            // Five Tabs from Text1 visit the other four controls and come back to it, which shows
            // that the order is a closed ring.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(visited, expected);
    }

    void labelsTakeNoFocus() {
        WindowFixture window;
        for (QLabel* label : window.form.findChildren<QLabel*>()) {
            // With this policy neither Tab nor a click can give a label the focus.
            QCOMPARE(label->focusPolicy(), Qt::NoFocus);
        }
    }

    void commandOneStaysReachable() {
        WindowFixture window;
        window.showAndActivate();
        QPushButton& command1 = window.button("Command1");
        QVERIFY(command1.isVisible());
        QVERIFY(command1.isEnabled());
        // The button is enabled and shown as far as Qt is concerned, yet begins at pixel 400 of a
        // window 380 wide. It must not be hidden to get the same effect, since a hidden widget
        // takes no focus and the keyboard route would be lost.
        QVERIFY(!window.form.rect().contains(command1.geometry()));
    }

    // Tab from the field to the hidden button, then Space or Enter: the formatter starts on
    // the selected entry.
    void keyboardRouteLaunchesFormatter_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Space") << int(Qt::Key_Space);
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    }

    void keyboardRouteLaunchesFormatter() {
        QFETCH(int, key);
        SourceFolder folder({"a.c", "b.c"});
        FakeProcesses processes;
        FakeProgramFolder program("/opt/tools");
        WindowFixture window(WindowSeams{&processes, &program});
        window.showAndActivate();
        window.dropFile(folder.paths[0]);
        window.clickEntry(1);
        QCOMPARE(window.state().sources().selected(), 1);
        window.text1().setFocus();
        QTest::keyClick(&window.text1(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), &window.button("Command1"));
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key));
        QCOMPARE(processes.started.size(), std::size_t(1));
        std::vector<std::string> expected = {"/opt/tools/code.exe"};
        expected.insert(expected.end(), kFormatterOptions.begin(), kFormatterOptions.end());
        expected.push_back("./b.c");
        QCOMPARE(processes.started[0], expected);
        QCOMPARE(processes.workingFolders[0], folderIdentity(statusOf(folder.dir.path())));
        QCOMPARE(readFile(folder.paths[1]), std::string(kSource));
    }

    void keysInTheFieldStartNothing_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
        QTest::newRow("Escape") << int(Qt::Key_Escape);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    void keysInTheFieldStartNothing() {
        QFETCH(int, key);
        SourceFolder folder({"a.c"});
        FakeProcesses processes;
        FakeProgramFolder program("/opt/tools");
        WindowFixture window(WindowSeams{&processes, &program});
        window.showAndActivate();
        window.dropFile(folder.paths[0]);
        // With a file chosen and an entry selected, a key that did reach a button would have
        // something to work on, so the test cannot pass merely for want of input.
        window.clickEntry(0);
        window.text1().setFocus();
        WindowMessageReader reader;
        QTest::keyClick(&window.text1(), static_cast<Qt::Key>(key));
        // Gives a message box or a start that was put off to a later event the time to show up
        // before the checks.
        QTest::qWait(50);
        QVERIFY(reader.boxes().empty());
        QVERIFY(processes.started.empty());
        QVERIFY(window.form.isVisible());
        QCOMPARE(readFile(folder.paths[0]), std::string(kSource));
    }

    void typingSetsTheChosenPath() {
        WindowFixture window;
        window.showAndActivate();
        QTest::keyClicks(&window.text1(), QStringLiteral("/tmp/x.c"));
        QCOMPARE(window.state().chosenPath(), std::string("/tmp/x.c"));
        QTest::keyClick(&window.text1(), Qt::Key_Backspace);
        QCOMPARE(window.state().chosenPath(), std::string("/tmp/x."));
        // Only what the user types reaches the engine.
        window.text1().setText(QStringLiteral("/elsewhere"));
        QCOMPARE(window.state().chosenPath(), std::string("/tmp/x."));
    }

    void clickingAnEntrySelectsIt() {
        SourceFolder folder({"a.c", "b.c", "c.h"});
        WindowFixture window;
        window.showAndActivate();
        window.dropFile(folder.paths[0]);
        QCOMPARE(window.file1().model()->rowCount(), 3);
        QCOMPARE(window.state().sources().selected(), -1);
        window.clickEntry(2);
        QCOMPARE(window.state().sources().selected(), 2);
        QCOMPARE(window.state().sources().selectedName(), std::string("c.h"));
    }

    // Each row names its file and no other: a line feed, a right-to-left override and a byte
    // that is not UTF-8 are shown escaped, and "x\ny.c" never looks like "x y.c".
    void rowsShowNamesEscaped() {
        SourceFolder folder({"x\ny.c", "x y.c", "a\u202Eb.c", "caf\xe9.c"});
        WindowFixture window;
        window.showAndActivate();
        window.dropFile(folder.paths[1]);
        QStringList rows;
        for (int row = 0; row < window.file1().model()->rowCount(); ++row) {
            rows << window.file1().model()->index(row, 0).data().toString();
        }
        QCOMPARE(rows,
                 (QStringList{QStringLiteral("a\\xE2\\x80\\xAEb.c"), QStringLiteral("caf\\xE9.c"),
                              QStringLiteral("x\\x0Ay.c"), QStringLiteral("x y.c")}));
        QCOMPARE(window.state().sources().entries()[2], std::string("x\ny.c"));
    }

    // A folder of 40,000 sources lists quickly, and following the engine does not rebuild the
    // view.
    void manyEntriesListQuickly() {
        TempDir dir;
        constexpr int kCount = 40000;
        for (int i = 0; i < kCount; ++i) {
            TempDir::writeTo(dir.file("f" + std::to_string(100000 + i) + ".c"), "");
        }
        WindowFixture window;
        window.showAndActivate();
        int resets = 0;
        QObject::connect(window.file1().model(), &QAbstractItemModel::modelReset,
                         [&resets] { ++resets; });
        QElapsedTimer clock;
        clock.start();
        window.dropFile(dir.file("f100000.c"));
        QApplication::processEvents();
        QCOMPARE(window.file1().model()->rowCount(), kCount);
        QCOMPARE(resets, 1);
        for (int i = 0; i < 1000; ++i) {
            window.form.followEngine();
            QApplication::processEvents();
        }
        QCOMPARE(resets, 1);
        // Generous: a view that re-reads all entries at each step takes minutes.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(window.file1().model()->index(kCount - 1, 0).data().toString(),
                 QStringLiteral("f139999.c"));
    }

    void drops_data() {
        QTest::addColumn<QByteArray>("uriList"); // "%DIR%" stands for the folder, encoded
        QTest::addColumn<QString>("plainText");
        QTest::addColumn<QByteArray>("chosenName"); // empty: the drop changes nothing
        QTest::newRow("one file") << QByteArray("file://%DIR%/first.c\r\n") << QString()
                                  << QByteArray("first.c");
        // Of several files only the first in the list is chosen; the order of the addresses
        // decides, not that of the names.
        QTest::newRow("first of two files")
            << QByteArray("file://%DIR%/second.h\r\nfile://%DIR%/first.c\r\n") << QString()
            << QByteArray("second.h");
        // An address may name its host. `localhost` is this machine and is accepted, while the row
        // with another host's name must be refused though its path exists here.
        QTest::newRow("localhost") << QByteArray("file://localhost%DIR%/first.c\r\n") << QString()
                                   << QByteArray("first.c");
        // The escape `%E9` must come back as the single byte E9 and not be read as part of a UTF-8
        // character.
        QTest::newRow("name not UTF-8")
            << QByteArray("file://%DIR%/caf%E9.c\r\n") << QString() << QByteArray("caf\xe9.c");
        // Plain text is refused even when it spells the path of a file; it is the kind of data
        // that counts.
        QTest::newRow("text") << QByteArray() << QStringLiteral("/etc/passwd") << QByteArray();
        QTest::newRow("remote address")
            << QByteArray("https://example.org/first.c\r\n") << QString() << QByteArray();
        QTest::newRow("file of another host")
            << QByteArray("file://elsewhere.example%DIR%/first.c\r\n") << QString() << QByteArray();
    }

    void drops() {
        QFETCH(QByteArray, uriList);
        QFETCH(QString, plainText);
        QFETCH(QByteArray, chosenName);
        TempDir dir;
        for (const char* name : {"first.c", "second.h", "caf\xe9.c"}) {
            dir.write(name, kSource);
        }
        WindowFixture window;
        window.showAndActivate();
        QTest::keyClicks(&window.text1(), QStringLiteral("typed"));

        QMimeData mime;
        if (!uriList.isEmpty()) {
            const QByteArray encodedDir =
                QByteArray::fromStdString(dir.path()).toPercentEncoding("/");
            mime.setData(QStringLiteral("text/uri-list"), uriList.replace("%DIR%", encodedDir));
        }
        if (!plainText.isNull()) {
            mime.setText(plainText);
        }
        const DropResult result = dropOn(window.text1(), mime);

        QCOMPARE(result.enterAccepted, !chosenName.isEmpty());
        QCOMPARE(result.dropAccepted, !chosenName.isEmpty());
        if (chosenName.isEmpty()) {
            QCOMPARE(window.state().chosenPath(), std::string("typed"));
            QCOMPARE(window.text1().text(), QStringLiteral("typed"));
            QCOMPARE(window.file1().model()->rowCount(), 0);
            return;
        }
        const std::string chosen = dir.file(chosenName.toStdString());
        QCOMPARE(window.state().chosenPath(), chosen);
        QCOMPARE(window.text1().text(), utf8(chosen));
        QCOMPARE(window.state().sources().folder(), dir.path() + "/");
        QCOMPARE(window.file1().model()->rowCount(), 3);
    }

    // A file named on the command line is chosen exactly as a drop of it would choose it.
    void openedFileIsChosenAsDropped() {
        TempDir dir;
        for (const char* name : {"first.c", "second.h", "caf\xe9.c"}) {
            dir.write(name, kSource);
        }
        const std::string chosen = dir.file("caf\xe9.c");
        WindowFixture dropped;
        dropped.showAndActivate();
        dropped.dropFile(chosen);
        WindowFixture opened;
        opened.form.show();
        opened.form.openFile(chosen);

        QCOMPARE(opened.state().chosenPath(), chosen);
        QCOMPARE(opened.text1().text(), dropped.text1().text());
        QCOMPARE(opened.state().sources().folder(), dropped.state().sources().folder());
        QCOMPARE(opened.state().sources().entries(), dropped.state().sources().entries());
        QCOMPARE(opened.state().sources().selected(), dropped.state().sources().selected());
        QCOMPARE(opened.file1().model()->rowCount(), 3);
    }

    // A start that cannot begin is reported in a box, and nothing is started.
    void startErrorsAreReported_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty path") << QString() << QStringLiteral("请打开文件");
        QTest::newRow("nothing there") << QStringLiteral("/nonexistent-tarvelin/a.c")
                                       << QStringLiteral("找不到文件:/nonexistent-tarvelin/a.c");
    }

    void startErrorsAreReported() {
        QFETCH(QString, typed);
        QFETCH(QString, text);
        FakeProcesses processes;
        FakeProgramFolder program("/opt/tools");
        WindowFixture window(WindowSeams{&processes, &program});
        window.showAndActivate();
        QTest::keyClicks(&window.text1(), typed);
        WindowMessageReader reader;
        window.startBatch();
        QCOMPARE(reader.boxes().size(), std::size_t(1));
        const WindowMessageReader::Box& box = reader.boxes()[0];
        QCOMPARE(box.title, QStringLiteral("错误!"));
        QCOMPARE(box.text, text);
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.buttonCount, 1);
        QVERIFY(box.hadOkButton);
        QCOMPARE(box.okText, QStringLiteral("确定"));
        QVERIFY2(box.width >= box.titleWidth,
                 qPrintable(QStringLiteral("%1 < %2").arg(box.width).arg(box.titleWidth)));
        QVERIFY(processes.started.empty());
        QVERIFY(!window.text1().isReadOnly());
        QCOMPARE(window.form.windowTitle(), QStringLiteral("Tarvelin"));
    }

    void batchTidiesAndFormatsTheFolder() {
        SourceFolder folder({"b.h", "a.c", "C.c"});
        WindowStubFormatter stub;
        // The view follows every step, so that every title can be seen.
        WindowFixture window(WindowSeams{nullptr, &stub, std::chrono::milliseconds(0)});
        window.dropFile(folder.paths[0]);
        WindowMessageReader reader;
        QStringList titles;
        bool readOnlyThroughout = true;
        int resets = 0;
        QObject::connect(window.file1().model(), &QAbstractItemModel::modelReset,
                         [&resets] { ++resets; });
        BetweenSteps watch(window.form, [&](int) {
            titles << window.form.windowTitle();
            readOnlyThroughout = readOnlyThroughout && window.text1().isReadOnly();
        });

        window.startBatch();

        QCOMPARE(reader.boxes().size(), std::size_t(1));
        QCOMPARE(reader.boxes()[0].title, QStringLiteral("Tarvelin!"));
        QCOMPARE(reader.boxes()[0].text, QStringLiteral("整理完毕,共3个文件"));
        QCOMPARE(reader.boxes()[0].icon, QMessageBox::NoIcon);
        QCOMPARE(reader.boxes()[0].buttonCount, 1);
        for (const std::string& path : folder.paths) {
            QVERIFY2(isTidied(path), path.c_str());
        }
        QCOMPARE(readFile(folder.dir.file("notes.txt")), std::string(kSource));

        const std::vector<std::string> runs = stub.runs(3);
        QCOMPARE(runs.size(), std::size_t(3));
        for (const std::string& path : folder.paths) {
            QVERIFY2(std::find(runs.begin(), runs.end(), formatterRun(path)) != runs.end(),
                     path.c_str());
        }

        QVERIFY(watch.calls() >= 3);
        QVERIFY(readOnlyThroughout);
        for (const char* title : {"Tarvelin (整理 1/3)", "Tarvelin (整理 2/3)", "Tarvelin (整理 3/3)"}) {
            QVERIFY2(titles.contains(QString::fromUtf8(title)), qPrintable(titles.join('|')));
        }
        // While they start, the formatting title counts the formatters that have ended.
        const QRegularExpression formatting(QStringLiteral("^Tarvelin \\(格式化 [0-3]/3\\)$"));
        QVERIFY2(titles.indexOf(formatting) > titles.indexOf(QStringLiteral("Tarvelin (整理 3/3)")),
                 qPrintable(titles.join('|')));
        // The list is read once for the batch, not rebuilt at every step.
        QCOMPARE(resets, 1);
        // The title goes back to the caption alone once the last formatter has ended.
        QTRY_COMPARE_WITH_TIMEOUT(window.form.windowTitle(), QStringLiteral("Tarvelin"), 10000);
        QVERIFY(!window.text1().isReadOnly());
        QCOMPARE(window.file1().currentIndex().row(), 2);
        QCOMPARE(window.state().sources().selected(), 2);
    }

    // Over many files the view follows the batch about 30 times a second, and always at the
    // first and last file of each phase, while the events are handled between every two steps.
    void viewFollowsAtMostThirtyTimesASecond() {
        constexpr int kCount = 3000;
        LargeBatch batch(kCount);
        WindowFixture& window = batch.window;
        WindowMessageReader reader;
        QStringList titles;
        QObject::connect(&window.form, &QWidget::windowTitleChanged,
                         [&titles](const QString& title) { titles << title; });
        int selections = 0;
        QObject::connect(window.file1().selectionModel(), &QItemSelectionModel::currentRowChanged,
                         [&selections] { ++selections; });
        BetweenSteps steps(window.form, [](int) {});
        QElapsedTimer clock;
        clock.start();

        window.startBatch();
        QTRY_COMPARE_WITH_TIMEOUT(window.form.windowTitle(), QStringLiteral("Tarvelin"), 60000);

        const qint64 elapsed = clock.elapsed();
        QCOMPARE(reader.boxes().size(), std::size_t(1));
        // Each update begun by time is at least the interval after the one before (and the
        // first of them may come at once: one more than the intervals that fit). The others
        // are the first and last file of each of the two phases and the end (5), and the view
        // brought up to date before each of at most two message boxes.
        const qint64 allowed = elapsed / kViewInterval.count() + 1 + 5 + 2;
        QVERIFY2(titles.size() <= allowed, qPrintable(QStringLiteral("%1 titles in %2 ms")
                                                          .arg(titles.size())
                                                          .arg(elapsed)));
        QVERIFY2(selections <= allowed, qPrintable(QString::number(selections)));
        // The formatting phase begins with none of the formatters ended, and ends when the
        // last has ended: the title is the caption alone again.
        for (const char* title : {"Tarvelin (整理 1/3000)", "Tarvelin (整理 3000/3000)",
                                  "Tarvelin (格式化 0/3000)"}) {
            QVERIFY2(titles.contains(QString::fromUtf8(title)), qPrintable(titles.join('|')));
        }
        QCOMPARE(titles.last(), QStringLiteral("Tarvelin"));
        QCOMPARE(titles.count(QStringLiteral("Tarvelin")), 1);
        QVERIFY2(steps.calls() >= 2 * kCount, qPrintable(QString::number(steps.calls())));
        QCOMPARE(window.file1().currentIndex().row(), kCount - 1);
        for (const std::string& path : batch.folder.paths) {
            QVERIFY2(isTidied(path), path.c_str());
        }
    }

    // Through a batch of 5,000 files the window handles its events at least every 100 ms:
    // while it tidies, while it starts the formatters and until the last has ended.
    void eventsFlowThroughoutALargeBatch() {
        LargeBatch batch(5000);
        WindowFixture& window = batch.window;
        WindowMessageReader reader;
        EventGapMeter gaps;

        window.startBatch();
        QTRY_COMPARE_WITH_TIMEOUT(window.form.windowTitle(), QStringLiteral("Tarvelin"), 60000);

        const qint64 longest = gaps.stop();
        qInfo("longest gap between two handled events: %s", qPrintable(gaps.longestGap()));
        QVERIFY2(longest <= 100, qPrintable(gaps.longestGap()));
        QCOMPARE(reader.boxes().size(), std::size_t(1));
        QCOMPARE(reader.boxes()[0].text, QStringLiteral("整理完毕,共5000个文件"));
        QVERIFY(isTidied(batch.folder.paths.back()));
    }

    // The user ending the program while the formatters start: the window closes once the
    // batch has stopped, no further formatter starts, and nothing more is shown.
    void quitWhileFormattersStart_data() {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("Command3") << false;
        QTest::newRow("close box") << true;
    }

    void quitWhileFormattersStart() {
        QFETCH(bool, closeBox);
        SourceFolder folder(numberedNames(20));
        WindowStubFormatter stub;
        WindowFixture window(WindowSeams{nullptr, &stub});
        window.showAndActivate();
        window.dropFile(folder.paths[0]);
        WindowMessageReader reader;
        qint64 startedAtQuit = -1;
        BetweenSteps quit(window.form, [&](int) {
            const BatchProgress progress = window.state().engine().progress();
            if (startedAtQuit >= 0 || progress.phase != BatchPhase::Formatting ||
                progress.started < 3) {
                return;
            }
            startedAtQuit = progress.started;
            if (closeBox) {
                window.form.close();
            } else {
                window.button("Command3").click();
            }
        });

        window.button("Command2").click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.form.isVisible(), 20000);

        QVERIFY(startedAtQuit >= 3);
        QVERIFY(reader.boxes().empty());
        for (const std::string& path : folder.paths) {
            QVERIFY2(isTidied(path), path.c_str());
        }
        // Give a stray further run the time to show itself.
        const auto runs = stub.runs(static_cast<std::size_t>(startedAtQuit) + 1,
                                    std::chrono::milliseconds(300));
        QCOMPARE(static_cast<qint64>(runs.size()), startedAtQuit);
    }

    // The user ending the program while the batch waits for a formatter to end, every turn
    // held by formatters that do not end: the window closes at once, and nothing more starts.
    void quitWhileWaitingForATurn() {
        const auto bound = static_cast<int>(defaultFormatterBound());
        SourceFolder folder(numberedNames(bound + 3));
        FakeProcesses processes;
        processes.ends = FakeEnd::WhenTold;
        FakeProgramFolder program("/opt/tools");
        WindowFixture window(WindowSeams{&processes, &program});
        window.showAndActivate();
        window.dropFile(folder.paths[0]);
        WindowMessageReader reader;
        window.button("Command2").click();
        QTRY_COMPARE_WITH_TIMEOUT(processes.started.size(), static_cast<std::size_t>(bound), 20000);
        QTest::qWait(50);
        QVERIFY(window.state().batchRunning());
        window.form.close();
        QTRY_VERIFY_WITH_TIMEOUT(!window.form.isVisible(), 5000);
        QCOMPARE(processes.started.size(), static_cast<std::size_t>(bound));
        QVERIFY(reader.boxes().empty());
    }

    void failedFileIsReported() {
        SourceFolder folder({"good.c"});
        const std::string bom =
            folder.dir.write("bom.c", std::string("\xff\xfei\0n\0t\0\n\0\n\0", 12));
        WindowStubFormatter stub;
        WindowFixture window(WindowSeams{nullptr, &stub});
        window.dropFile(folder.paths[0]);
        WindowMessageReader reader;

        window.button("Command2").click();

        // The failure message follows once the formatters have ended.
        QTRY_COMPARE_WITH_TIMEOUT(reader.boxes().size(), std::size_t(2), 20000);
        // The count takes in the file that failed: two C files were found, and two are named.
        QCOMPARE(reader.boxes()[0].text, QStringLiteral("整理完毕,共2个文件"));
        const WindowMessageReader::Box& failure = reader.boxes()[1];
        QCOMPARE(failure.title, QStringLiteral("错误!"));
        QCOMPARE(failure.icon, QMessageBox::NoIcon);
        // One heading and one line for each failed file; good.c must not be listed.
        const QStringList lines = failure.text.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("以下文件未能整理:"));
        QVERIFY2(lines[1].startsWith(utf8(bom) + QStringLiteral(": ")), qPrintable(lines[1]));
        QVERIFY(lines[1].size() > utf8(bom).size() + 2);
        QCOMPARE(lines[1], utf8(bom) + QStringLiteral(": UTF-16 或 UTF-32 文本,保持原样"));
        // The file is left byte for byte as it was. Dropping line ends from two-byte characters
        // would have shifted everything after them.
        QCOMPARE(readFile(bom), std::string("\xff\xfei\0n\0t\0\n\0\n\0", 12));
        QVERIFY(isTidied(folder.paths[0]));
    }

    void undoFromTheKeyboard_data() {
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<bool>("midBatch");
        QTest::newRow("Ctrl+Z after the batch") << QKeySequence(Qt::CTRL | Qt::Key_Z) << false;
        QTest::newRow("Alt+Backspace after the batch")
            << QKeySequence(Qt::ALT | Qt::Key_Backspace) << false;
        QTest::newRow("Ctrl+Z while the batch runs") << QKeySequence(Qt::CTRL | Qt::Key_Z) << true;
    }

    // Ctrl+Z asks "撤销上次整理?" with the folder and the file count, puts every file back
    // and tells how many; pressed while the batch runs, it stops the batch first and undoes
    // what it had done.
    void undoFromTheKeyboard() {
        QFETCH(QKeySequence, keys);
        QFETCH(bool, midBatch);
        TempDir state;
        ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        SourceFolder folder(numberedSources(midBatch ? 60 : 3, 100));
        WindowStubFormatter stub;
        WindowFixture window(WindowSeams{nullptr, &stub});
        window.showAndActivate();
        window.dropFile(folder.paths[0]);
        WindowMessageReader reader;
        std::optional<BetweenSteps> press;
        if (midBatch) {
            press.emplace(window.form, [&](int step) {
                if (step == 20) {
                    QTest::keySequence(&window.form, keys);
                }
            });
        }
        window.button("Command2").click();
        if (!midBatch) {
            QTRY_COMPARE_WITH_TIMEOUT(reader.boxes().size(), std::size_t(1), 20000);
            QVERIFY(std::all_of(folder.paths.begin(), folder.paths.end(), isTidied));
            window.showAndActivate();
            QTest::keySequence(&window.form, keys);
        }
        const std::size_t question = midBatch ? 0 : 1;
        QTRY_COMPARE_WITH_TIMEOUT(reader.boxes().size(), question + 2, 20000);
        const WindowMessageReader::Box& asked = reader.boxes()[question];
        QCOMPARE(asked.buttonCount, 2);
        const QStringList lines = asked.text.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral("撤销上次整理?"));
        QCOMPARE(lines[1], utf8(folder.dir.path() + "/"));
        QVERIFY(lines[2].startsWith(QStringLiteral("共")));
        QCOMPARE(reader.boxes()[question + 1].text,
                 QStringLiteral("撤销完毕,") + lines[2]);
        for (const std::string& path : folder.paths) {
            QVERIFY2(readFile(path) == std::string(kSource), path.c_str());
        }
        ::unsetenv("XDG_STATE_HOME");
    }

    // What the user does between two steps of the running batch: all of it is refused.
    void busyWindowRefuses_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("second start") << "Command2";
        QTest::newRow("launch one") << "Command1";
        QTest::newRow("drop") << "drop";
        QTest::newRow("typing") << "typing";
    }

    void busyWindowRefuses() {
        QFETCH(QString, action);
        SourceFolder folder({"a.c", "b.c", "c.c"});
        SourceFolder other({"x.c"});
        WindowStubFormatter stub;
        WindowFixture window(WindowSeams{nullptr, &stub});
        window.showAndActivate();
        window.dropFile(folder.paths[0]);
        window.clickEntry(0);
        WindowMessageReader reader;
        DropResult refusedDrop;
        bool readOnlyAfter = true;
        BetweenSteps meddle(window.form, [&](int call) {
            if (call != 1) {
                readOnlyAfter = readOnlyAfter && window.text1().isReadOnly();
                return;
            }
            if (action == QStringLiteral("Command2")) {
                window.button("Command2").click();
            } else if (action == QStringLiteral("Command1")) {
                window.button("Command1").click();
            } else if (action == QStringLiteral("drop")) {
                refusedDrop = dropOn(window.text1(), *filesMime({other.paths[0]}));
            } else {
                QTest::keyClicks(&window.text1(), QStringLiteral("zz"));
            }
        });

        window.startBatch();

        QVERIFY(meddle.calls() >= 2);
        // The refused action left the field locked for the rest of the batch.
        QVERIFY(readOnlyAfter);
        QVERIFY(!window.text1().isReadOnly());
        QCOMPARE(reader.boxes().size(), std::size_t(1));
        QCOMPARE(reader.boxes()[0].text, QStringLiteral("整理完毕,共3个文件"));
        QCOMPARE(window.state().chosenPath(), folder.paths[0]);
        QCOMPARE(window.text1().text(), utf8(folder.paths[0]));
        QCOMPARE(readFile(other.paths[0]), std::string(kSource));
        for (const std::string& path : folder.paths) {
            QVERIFY(isTidied(path));
        }
        // Give a stray fourth run the time to show itself.
        QCOMPARE(stub.runs(4, std::chrono::milliseconds(300)).size(), std::size_t(3));
        QCOMPARE(window.state().sources().selected(), 2);
    }

    void quitDuringBatchStopsTouchingFiles_data() {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("Command3") << false;
        QTest::newRow("close box") << true;
    }

    void quitDuringBatchStopsTouchingFiles() {
        QFETCH(bool, closeBox);
        SourceFolder folder(numberedSources(20, 10));
        WindowStubFormatter stub;
        WindowFixture window(WindowSeams{nullptr, &stub});
        window.showAndActivate();
        window.dropFile(folder.paths[0]);
        WindowMessageReader reader;
        bool stillShownAtQuit = false;
        BetweenSteps quit(window.form, [&](int call) {
            if (call != 1) {
                return;
            }
            if (closeBox) {
                window.form.close();
            } else {
                window.button("Command3").click();
            }
            stillShownAtQuit = window.form.isVisible();
        });

        window.button("Command2").click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.form.isVisible(), 20000);

        // The window waited for the batch to stop, then ended the program.
        QVERIFY(stillShownAtQuit);
        QVERIFY(reader.boxes().empty());
        int untouched = 0;
        for (const std::string& path : folder.paths) {
            untouched += readFile(path) == kSource ? 1 : 0;
        }
        // At most the file in hand when the user quit.
        QVERIFY2(untouched >= 19, qPrintable(QString::number(untouched)));
        QVERIFY(stub.runs(1, std::chrono::milliseconds(300)).empty());
    }

    void quitOutsideBatchClosesAtOnce() {
        WindowFixture window;
        window.showAndActivate();
        window.button("Command3").click();
        // With no batch to wait for, the window is gone as soon as the click returns, with no
        // event handled in between.
        QVERIFY(!window.form.isVisible());
    }
};

// Widgets need a full QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(TestForm1)
#include "test_main_window.moc"
