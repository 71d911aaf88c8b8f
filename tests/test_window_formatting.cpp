// The real window on an X server, with the real code.exe: what it tells the user about the
// formatters it started, once the last of them has ended.
#include "tests/support/code_exe.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/window_message_reader.h"
#include "window/main_window.h"
#include "window/path_field.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

using namespace tarvelin;
using namespace tarvelin::testing;

namespace {

// A program folder fixed by the test.
class FixedFolder final : public ProgramFolder {
public:
    explicit FixedFolder(std::string path) : path_(std::move(path)) {}
    std::string folder() override { return path_; }

private:
    std::string path_;
};

// A file that code.exe formats: braces at line ends, empty lines.
constexpr const char* kGood = "int add(int a, int b) {\n\n    if (a) {\n        return a + b;\n    }\n"
                              "    return b;\n}\n";
// A file with a syntax error on line 3.
constexpr const char* kSyntaxError = "int f(void)\n{\n    int a = (1;\n  return a;\n}\n";

// A file over code.exe's size limit (32 MiB), with no empty line.
std::string overSizeLimit() {
    std::string text;
    const std::string line = "int  a;\n";
    text.reserve((33u << 20) + line.size());
    while (text.size() <= (33u << 20)) {
        text += line;
    }
    return text;
}

// A file of many functions that takes code.exe a while to format.
std::string slowToFormat() {
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += "int f" + std::to_string(i) + "(int a){if(a){return a+" + std::to_string(i) +
                ";}else{return 0;}}\n";
    }
    return text;
}

// The pids of this process's children whose last argument names the file `name`, whichever
// folder it is reached from.
std::vector<pid_t> childrenOn(const std::string& name) {
    std::vector<pid_t> found;
    const std::string tasks = "/proc/self/task";
    for (const std::string& task : listNames(tasks)) {
        std::ifstream children(tasks + "/" + task + "/children");
        for (pid_t pid; children >> pid;) {
            std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
            std::stringstream all;
            all << cmdline.rdbuf();
            std::string args = all.str();
            if (!args.empty() && args.back() == '\0') {
                args.pop_back();
            }
            const std::string last = args.substr(args.rfind('\0') + 1);
            if (last == name || last.ends_with("/" + name)) {
                found.push_back(pid);
            }
        }
    }
    return found;
}

// The real window with the real starter, given the program folder `program`.
struct RealWindow {
    explicit RealWindow(const std::string& program) : folder(program), form(WindowSeams{nullptr, &folder}) {
        form.show();
        QApplication::setActiveWindow(&form);
        if (!QTest::qWaitForWindowExposed(&form)) {
            qWarning("window not exposed");
        }
    }

    // Types `path` into the blue field and clicks "开始整理", as a user would.
    void start(const std::string& path) {
        auto* field = form.findChild<QLineEdit*>(QStringLiteral("Text1"));
        auto* button = form.findChild<QPushButton*>(QStringLiteral("Command2"));
        QVERIFY(field != nullptr && button != nullptr);
        field->setFocus();
        QTest::keyClicks(field, QString::fromStdString(path));
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Opens the file at `path` as a drop on the blue field does, its folder listed, and
    // clicks the entry `row` of the list.
    void openAndSelect(const std::string& path, int row) {
        auto* field = form.findChild<window::PathField*>(QStringLiteral("Text1"));
        auto* list = form.findChild<QListView*>(QStringLiteral("File1"));
        QVERIFY(field != nullptr && list != nullptr);
        emit field->fileDropped(QByteArray::fromStdString(path));
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Waits until every formatter the window started has ended and it is back at rest.
    bool settled(int timeoutMs = 60000) {
        return QTest::qWaitFor([&] { return form.session().engine().idle(); }, timeoutMs);
    }

    FixedFolder folder;
    MainWindow form;
};

} // namespace

class TestWindowFormatting : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!formatterBuilt()) {
            QSKIP("code.exe is not built");
        }
        // The formatters' slots in a folder of this test's own.
        ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        ::chmod(runtime_.path().c_str(), 0700);
    }

    // The completion message first, then the files code.exe left alone with its reasons in
    // the window's words; the good file formatted.
    void namesTheFilesLeftAlone() {
        TempDir src;
        const std::string good = src.write("a.c", kGood);
        const std::string bad = src.write("b.c", kSyntaxError);
        const std::string huge = src.write("c.c", overSizeLimit());
        WindowMessageReader reader;
        RealWindow window(binFolder());
        window.start(good);
        QTRY_VERIFY_WITH_TIMEOUT(reader.boxes().size() >= 2, 60000);
        QVERIFY2(reader.boxes()[0].title == QStringLiteral("Tarvelin!"), qPrintable(reader.boxes()[0].text));
        QCOMPARE(reader.boxes()[0].text, QStringLiteral("整理完毕,共3个文件"));
        QCOMPARE(reader.boxes()[1].title, QStringLiteral("错误!"));
        QCOMPARE(reader.boxes()[1].text,
                 QString::fromStdString("以下文件未能格式化:\n" + bad +
                                        ": 第 3 行附近有语法错误,无法格式化,保持原样\n" + huge +
                                        ": 大于 32 MiB,文件太大,保持原样"));
        QVERIFY(window.settled());
        QVERIFY(readFile(good).value_or("").find("\n{\n") != std::string::npos);
        QCOMPARE(window.form.windowTitle(), QStringLiteral("Tarvelin"));
        QTest::qWait(200);
        QCOMPARE(reader.boxes().size(), std::size_t(2));
    }

    // Thirty files the formatter refuses after pass 1 took their empty lines out, one with a
    // name that would forge lines of the message: one failure box after the completion
    // message, inside the screen at any scaling, naming all thirty, each on one line, in
    // words that never say a changed file was left as it was.
    void longFailureListFitsTheScreen() {
        TempDir src;
        const std::string refused = std::string(kSyntaxError) + "\n\n";
        std::vector<std::string> names;
        for (int i = 0; i < 29; ++i) {
            names.push_back("refused_file_with_a_long_name_" + std::to_string(100 + i) + ".c");
        }
        const std::string evil = "evil\n以下文件未能格式化:\nfake.c";
        names.push_back(evil);
        for (const std::string& name : names) {
            src.write(name, refused);
        }
        WindowMessageReader reader;
        RealWindow window(binFolder());
        window.start(src.file(names[0]));
        QTRY_VERIFY_WITH_TIMEOUT(reader.boxes().size() >= 2, 60000);
        QVERIFY(window.settled());
        QTest::qWait(200);
        QCOMPARE(reader.boxes().size(), std::size_t(2));
        QCOMPARE(reader.boxes()[0].text, QStringLiteral("整理完毕,共30个文件"));
        const WindowMessageReader::Box& box = reader.boxes()[1];
        QCOMPARE(box.summary, QStringLiteral("以下文件未能格式化:共30个"));
        QCOMPARE(box.buttonCount, 1);
        QVERIFY2(box.screen.contains(box.frame),
                 qPrintable(QStringLiteral("box %1,%2 %3x%4 on a screen of %5x%6")
                                .arg(box.frame.x()).arg(box.frame.y())
                                .arg(box.frame.width()).arg(box.frame.height())
                                .arg(box.screen.width()).arg(box.screen.height())));
        qInfo("failure box %dx%d, its list %dx%d, on a screen of %dx%d", box.frame.width(),
              box.frame.height(), box.detailsSize.width(), box.detailsSize.height(),
              box.screen.width(), box.screen.height());
        const QStringList lines = box.text.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 31);
        QCOMPARE(lines[0], QStringLiteral("以下文件未能格式化:"));
        const QString words = QStringLiteral(": 第 3 行附近有语法错误,无法格式化,未格式化(已删除空行)");
        for (const std::string& name : names) {
            const std::string shown = name == evil ? "evil\\x0A以下文件未能格式化:\\x0Afake.c" : name;
            QVERIFY2(lines.contains(QString::fromStdString(src.file(shown)) + words), shown.c_str());
        }
    }

    // Every formatter succeeds: the completion message and nothing more.
    void cleanFolderHasNoSecondMessage() {
        TempDir src;
        const std::string first = src.write("a.c", kGood);
        src.write("b.h", "#define B 1\n");
        WindowMessageReader reader;
        RealWindow window(binFolder());
        window.start(first);
        QTRY_VERIFY_WITH_TIMEOUT(!reader.boxes().empty(), 60000);
        QVERIFY(window.settled());
        QTest::qWait(300);
        QCOMPARE(reader.boxes().size(), std::size_t(1));
        QCOMPARE(reader.boxes()[0].text, QStringLiteral("整理完毕,共2个文件"));
        QVERIFY(readFile(first).value_or("").find("\n{\n") != std::string::npos);
    }

    // The format button formats the selected file as a run of its own, journaled: Ctrl+Z asks
    // to undo it and puts the file back.
    void formatButtonUndoneByCtrlZ() {
        TempDir state;
        ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        TempDir src;
        const std::string file = src.write("a.c", kGood);
        src.write("b.c", kGood);
        WindowMessageReader reader;
        RealWindow window(binFolder());
        window.openAndSelect(file, 0);
        QCOMPARE(window.form.session().sources().selected(), 0);
        auto* button = window.form.findChild<QPushButton*>(QStringLiteral("Command1"));
        QVERIFY(button != nullptr);
        // Hidden: reached by Tab and Space, as a click does.
        button->click();
        QTRY_VERIFY_WITH_TIMEOUT(readFile(file).value_or("").find("\n{\n") != std::string::npos,
                                 20000);
        QVERIFY(window.settled());
        QCOMPARE(readFile(src.file("b.c")), FileContent(kGood));
        QTest::qWait(200);
        const std::size_t shown = reader.boxes().size();
        QApplication::setActiveWindow(&window.form);
        QTest::keySequence(&window.form, QKeySequence(Qt::CTRL | Qt::Key_Z));
        QTRY_COMPARE_WITH_TIMEOUT(reader.boxes().size(), shown + 2, 20000);
        const QStringList asked = reader.boxes()[shown].text.split(QLatin1Char('\n'));
        QCOMPARE(asked.value(0), QStringLiteral("撤销上次整理?"));
        QCOMPARE(asked.value(1), QString::fromStdString(src.path() + "/"));
        QCOMPARE(asked.value(2), QStringLiteral("共1个文件"));
        QCOMPARE(reader.boxes()[shown + 1].text, QStringLiteral("撤销完毕,共1个文件"));
        QCOMPARE(readFile(file), FileContent(kGood));
        ::unsetenv("XDG_STATE_HOME");
    }

    // No code.exe beside the program: the user is told, and no file is touched.
    void formatterMissing() {
        TempDir program;
        TempDir src;
        const std::string first = src.write("a.c", kGood);
        const std::string second = src.write("b.c", "\n\nint b;\n");
        WindowMessageReader reader;
        RealWindow window(program.path());
        window.start(first);
        QTRY_VERIFY_WITH_TIMEOUT(!reader.boxes().empty(), 20000);
        QTest::qWait(200);
        QCOMPARE(reader.boxes().size(), std::size_t(1));
        QCOMPARE(reader.boxes()[0].title, QStringLiteral("错误!"));
        QCOMPARE(reader.boxes()[0].text,
                 QString::fromStdString("找不到格式化程序:" + program.file("code.exe")));
        QCOMPARE(readFile(first), std::string(kGood));
        QCOMPARE(readFile(second), std::string("\n\nint b;\n"));
    }

    // A formatter killed with SIGKILL (as the kernel kills for memory) is named with that.
    void killedFormatterIsNamed() {
        TempDir src;
        const std::string good = src.write("a.c", kGood);
        const std::string victim = src.write("v.c", slowToFormat());
        WindowMessageReader reader;
        int killed = 0;
        QTimer killer;
        killer.setInterval(1);
        QObject::connect(&killer, &QTimer::timeout, [&] {
            for (pid_t pid : childrenOn("v.c")) {
                if (::kill(pid, SIGKILL) == 0) {
                    ++killed;
                }
            }
        });
        killer.start();
        RealWindow window(binFolder());
        window.start(good);
        QTRY_VERIFY_WITH_TIMEOUT(reader.boxes().size() >= 2, 60000);
        QVERIFY(killed > 0);
        QCOMPARE(reader.boxes()[0].text, QStringLiteral("整理完毕,共2个文件"));
        QCOMPARE(reader.boxes()[1].title, QStringLiteral("错误!"));
        QCOMPARE(reader.boxes()[1].text,
                 QString::fromStdString("以下文件未能格式化:\n" + victim +
                                        ": 格式化程序被强行终止(SIGKILL),多半是内存不足"));
        QVERIFY(window.settled());
    }

private:
    TempDir runtime_;
};

QTEST_MAIN(TestWindowFormatting)
#include "test_window_formatting.moc"
