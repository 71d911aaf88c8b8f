// The window's message box: one "确定" button, and wide enough for its whole title.
#include "tests/support/window_message_reader.h"
#include "window/message_box.h"

#include <QApplication>
#include <QProxyStyle>
#include <QtTest>

using namespace tarvelin;
using tarvelin::testing::WindowMessageReader;

namespace {

// A style that, like several desktop ones, puts a picture on the buttons of dialogs.
class PicturedButtonsStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        // Only this hint is overridden; the others must still reach the base style, or the widgets
        // would lose their usual look and behaviour.
        if (hint == QStyle::SH_DialogButtonBox_ButtonsHaveIcons) {
            return 1;
        }
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

} // namespace

class TestMessageBox : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first row, so each box is made under the picture-giving
    // style. QApplication takes ownership of the style.
    void initTestCase() { QApplication::setStyle(new PicturedButtonsStyle); }

    void wholeTitleShows_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("short title") << QStringLiteral("错误!") << QStringLiteral("请打开文件");
        // A box sized from its text alone would be too narrow here, as the text is a single
        // character.
        QTest::newRow("title longer than the text")
            << QStringLiteral("以下文件未能整理,这是一个比正文长得多的标题,整条都要看得见") << QStringLiteral("好");
        QTest::newRow("long Latin title")
            << QStringLiteral("Tarvelin! A title of many words that is longer than its text")
            << QStringLiteral("x");
    }

    void wholeTitleShows() {
        QFETCH(QString, title);
        QFETCH(QString, text);
        WindowMessageReader reader;
        window::showMessageBox(nullptr, title, text);
        // QCOMPARE returns from the test on a mismatch, so the index below is never reached with
        // an empty list.
        QCOMPARE(reader.boxes().size(), std::size_t(1));
        const WindowMessageReader::Box& box = reader.boxes()[0];
        QCOMPARE(box.title, title);
        QCOMPARE(box.text, text);
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.buttonCount, 1);
        QCOMPARE(box.okText, QStringLiteral("确定"));
        // The style answers 1 for button icons, so this fails if the button simply follows the
        // style.
        QVERIFY(!box.okHasIcon);
        // Equal widths pass; a width of 180 against a title of 240 fails and prints "180 < 240".
        QVERIFY2(box.width >= box.titleWidth,
                 qPrintable(QStringLiteral("%1 < %2").arg(box.width).arg(box.titleWidth)));
    }
};

QTEST_MAIN(TestMessageBox)
#include "test_message_box.moc"
