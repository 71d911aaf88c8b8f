// The pieces the window is laid out and painted with: twips, colours, fonts, label text.
#include "window/table_rendering.h"
#include "window/main_window_layout.h"

#include <QApplication>
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>
#include <set>

using namespace tarvelin::window;

// These tests call the layout and painting helpers directly, without opening the main window.
// QTEST_MAIN still supplies the application object that the palettes, fonts and the label depend
// on.
class TestWindowLayout : public QObject {
    Q_OBJECT

private slots:
    // A twip is 1/1440 inch, so pixels are twips * dpi / 1440: 5700 twips give 380 pixels at 96
    // dpi and 475 at 120.
    void twipsToPixels_data() {
        QTest::addColumn<int>("twips");
        QTest::addColumn<qreal>("dpi");
        QTest::addColumn<int>("pixels");
        QTest::newRow("inch at 96") << 1440 << 96.0 << 96;
        QTest::newRow("client width at 96") << 5700 << 96.0 << 380;
        QTest::newRow("client height at 96") << 4140 << 96.0 << 276;
        QTest::newRow("client width at 120") << 5700 << 120.0 << 475;
        QTest::newRow("client width at 144") << 5700 << 144.0 << 570;
        // At 96 dpi a pixel is 15 twips, so 7 and 8 lie on either side of half a pixel. Truncating
        // would turn both into 0.
        QTest::newRow("rounds down") << 7 << 96.0 << 0;    // 0.47 px
        QTest::newRow("rounds half up") << 8 << 96.0 << 1; // 0.53 px
        QTest::newRow("zero") << 0 << 96.0 << 0;
    }

    void twipsToPixels() {
        QFETCH(int, twips);
        QFETCH(qreal, dpi);
        QFETCH(int, pixels);
        QCOMPARE(tarvelin::window::twipsToPixels(twips, dpi), pixels);
    }

    // At 120 dpi a pixel is 12 twips: 2520 and 720 divide evenly into 210 and 60, while 1335 and
    // 855 give 111.25 and 71.25, which round to 111 and 71.
    void rectangleAtAnotherDpi() {
        QCOMPARE(tarvelin::window::twipsToPixels(TwipRect{2520, 720, 1335, 855}, 120.0),
                 QRect(210, 60, 111, 71));
    }

    void tableIsConsistent() {
        std::set<int> tabIndexes;
        for (const ControlRow& row : kControls) {
            // The set drops duplicates, so two rows with the same tab index leave it smaller than
            // the table.
            tabIndexes.insert(row.tabIndex);
            QVERIFY(row.rect.width > 0 && row.rect.height > 0);
        }
        // Every place of the tab order taken once, from 0.
        QCOMPARE(tabIndexes.size(), kControls.size());
        // Distinct values alone could still leave a gap, as 0, 1, 3 do. With n distinct integers,
        // a least of 0 and a greatest of n - 1 leave no room for one.
        QCOMPARE(*tabIndexes.begin(), 0);
        QCOMPARE(*tabIndexes.rbegin(), int(kControls.size()) - 1);
        // The name and the two indexes below check that controlRow returns the row belonging to
        // the control asked for.
        QCOMPARE(QString::fromLatin1(controlRow(Control::FormatButton).name),
                 QStringLiteral("Command1"));
        QCOMPARE(controlRow(Control::ContactPrompt).index, 0);
        QCOMPARE(controlRow(Control::Instructions).index, 1);
    }

    // The enum values travel through the table as int, and the test casts the kind back before the
    // call.
    void colourRoles_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("foreground");
        QTest::addColumn<int>("background");
        QTest::newRow("text box") << int(ControlKind::TextBox) << int(QPalette::Text)
                                  << int(QPalette::Base);
        QTest::newRow("file list")
            << int(ControlKind::FileListBox) << int(QPalette::Text) << int(QPalette::Base);
        QTest::newRow("button") << int(ControlKind::GraphicalButton) << int(QPalette::ButtonText)
                                << int(QPalette::Button);
        QTest::newRow("label") << int(ControlKind::Label) << int(QPalette::WindowText)
                               << int(QPalette::Window);
    }

    void colourRoles() {
        QFETCH(int, kind);
        QFETCH(int, foreground);
        QFETCH(int, background);
        const ColourRoles roles = tarvelin::window::colourRoles(static_cast<ControlKind>(kind));
        QCOMPARE(int(roles.foreground), foreground);
        QCOMPARE(int(roles.background), background);
    }

    void resolveColour() {
        // The second argument is the fallback. A colour given as RGB must ignore it, and
        // kStyleColour must return it unchanged.
        QCOMPARE(tarvelin::window::resolveColour(rgb(1, 2, 3), Qt::white), QColor(1, 2, 3));
        QCOMPARE(tarvelin::window::resolveColour(kStyleColour, QColor(9, 9, 9)), QColor(9, 9, 9));
        QCOMPARE(tarvelin::window::resolveColour(kMenuTextColour, Qt::white),
                 QApplication::palette("QMenu").color(QPalette::Active, QPalette::WindowText));
    }

    // Gives QMenu a text colour that differs from the rest of the application, which shows that
    // menuTextColour reads the menu palette and not the general one.
    void menuTextFollowsTheDesktop() {
        QPalette menus = QApplication::palette();
        menus.setColor(QPalette::WindowText, QColor(10, 20, 30));
        QApplication::setPalette(menus, "QMenu");
        QCOMPARE(menuTextColour(), QColor(10, 20, 30));
        // Takes the marker colour away again, so that later tests do not see it in QMenu's
        // palette.
        QApplication::setPalette(QApplication::palette(), "QMenu");
    }

    // Only the foreground is given here. The background must stay as the style has it, and the
    // label must not start filling its area.
    void stylelessColoursKeepTheStyle() {
        QLabel label;
        const QColor before = label.palette().color(QPalette::Window);
        applyColours(label, ControlKind::Label, rgb(255, 0, 0), kStyleColour);
        QCOMPARE(label.palette().color(QPalette::WindowText), QColor(255, 0, 0));
        QCOMPARE(label.palette().color(QPalette::Window), before);
        QVERIFY(!label.autoFillBackground());
    }

    // The numbers are Windows character set codes. Code 0 names no particular writing system and
    // so maps to Any.
    void writingSystemOfCharset_data() {
        QTest::addColumn<int>("charset");
        QTest::addColumn<int>("system");
        QTest::newRow("GB2312") << 134 << int(QFontDatabase::SimplifiedChinese);
        QTest::newRow("Big5") << 136 << int(QFontDatabase::TraditionalChinese);
        QTest::newRow("Shift-JIS") << 128 << int(QFontDatabase::Japanese);
        QTest::newRow("Hangul") << 129 << int(QFontDatabase::Korean);
        QTest::newRow("ANSI") << 0 << int(QFontDatabase::Any);
    }

    void writingSystemOfCharset() {
        QFETCH(int, charset);
        QFETCH(int, system);
        QCOMPARE(int(tarvelin::window::writingSystemOfCharset(charset)), system);
    }

    // The family asked for does not exist, so the result depends on the fonts installed. What must
    // hold everywhere is that the substitute can write Chinese.
    void missingFamilyFallsBackToOneThatWritesChinese() {
        const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
        if (chinese.isEmpty()) {
            QSKIP("no Chinese font installed (set-up installs fonts-noto-cjk)");
        }
        const QString family =
            resolveFamily(QStringLiteral("No Such Family 12345"), QFontDatabase::SimplifiedChinese);
        QVERIFY2(chinese.contains(family), qPrintable(family));
        // The exact substitute is checked only where Noto Serif CJK SC is installed and 宋体 is not;
        // elsewhere the test leaves the choice open.
        if (chinese.contains(QStringLiteral("Noto Serif CJK SC")) &&
            !chinese.contains(QStringLiteral("宋体"))) {
            QCOMPARE(family, QStringLiteral("Noto Serif CJK SC"));
        }
    }

    void installedFamilyIsKept() {
        const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
        if (chinese.isEmpty()) {
            QSKIP("no Chinese font installed");
        }
        // The last family is asked for, so that where several are installed, simply returning the
        // first one would fail.
        QCOMPARE(resolveFamily(chinese.back(), QFontDatabase::SimplifiedChinese), chinese.back());
    }

    // The base font is made bold, italic and underlined so that any of these carried over into the
    // result shows up.
    void tableFontIsPlain() {
        QFont base = QApplication::font();
        base.setBold(true);
        base.setItalic(true);
        base.setUnderline(true);
        const QFont song = tableFont(kSong1425, base);
        QCOMPARE(song.pointSizeF(), 14.25);
        QCOMPARE(song.weight(), QFont::Normal);
        QVERIFY(!song.italic());
        QVERIFY(!song.underline());
        // kDefaultFont takes its families and size from the base font, but its weight is still
        // normal although the base is bold.
        const QFont plain = tableFont(kDefaultFont, base);
        QCOMPARE(plain.families(), base.families());
        QCOMPARE(plain.pointSizeF(), base.pointSizeF());
        QCOMPARE(plain.weight(), QFont::Normal);
    }

    // These captions hold characters that mean something in HTML. Unescaped, the tags in the
    // second one would be read as formatting and vanish from the text.
    void tightLinesShowTheCaptionAsItIs_data() {
        QTest::addColumn<QString>("caption");
        QTest::newRow("Chinese") << QStringLiteral("有什么意见和问题可以和我联系:");
        QTest::newRow("markup") << QStringLiteral("<b>a</b> & <i>");
        QTest::newRow("ampersand") << QStringLiteral("C&H");
    }

    // Parses the generated HTML back into a document, so the comparison is with what a reader
    // would see and not with the markup.
    void tightLinesShowTheCaptionAsItIs() {
        QFETCH(QString, caption);
        QTextDocument shown;
        shown.setHtml(tightLines(caption, 19));
        QCOMPARE(shown.toPlainText(), caption);
        // The line height belongs to the block. FixedHeight makes it exactly 19, whatever height
        // the font would ask for.
        const QTextBlockFormat format = shown.begin().blockFormat();
        QCOMPARE(format.lineHeightType(), int(QTextBlockFormat::FixedHeight));
        QCOMPARE(format.lineHeight(), 19.0);
    }
};

QTEST_MAIN(TestWindowLayout)
#include "test_window_layout.moc"
