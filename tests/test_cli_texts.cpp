// The command line's texts: the language the locale asks for, the table in both languages,
// and lines that stay one line whatever the paths hold.
#include "cli/texts.h"

#include <QtTest>
#include <string>

using namespace tarvelin;
using namespace tarvelin::cli;

// Checks how a language is picked from three locale values and how the texts in that language are
// looked up, filled and joined into messages. languageOf makes the choice, words returns the
// pattern for a text, fill puts values into its "{}" holes, and usageLine and reasonWords return
// finished messages. Most tests are tables whose rows Qt feeds to the slot of the same name; the
// tests share no state and can run in any order.
Q_DECLARE_METATYPE(Language)
Q_DECLARE_METATYPE(UsageProblem)

namespace {

// Keeps unset apart from empty: constData() of a null QByteArray points to an empty string, never
// to null, so an unset variable would otherwise look like an empty one. The pointer belongs to
// `value` and is good only while that lives unchanged.
const char* orNull(const QByteArray& value) {
    return value.isNull() ? nullptr : value.constData();
}

} // namespace

class TestCliTexts : public QObject {
    Q_OBJECT

private slots:
    void language_data() {
        QTest::addColumn<QByteArray>("lcAll");
        QTest::addColumn<QByteArray>("lcMessages");
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<Language>("language");
        // A default-constructed QByteArray is null, which orNull turns into a null pointer.
        const QByteArray unset;
        QTest::newRow("nothing set") << unset << unset << unset << Language::English;
        QTest::newRow("LANG zh_CN") << unset << unset << QByteArray("zh_CN.UTF-8")
                                    << Language::Chinese;
        QTest::newRow("LANG zh_TW") << unset << unset << QByteArray("zh_TW") << Language::Chinese;
        QTest::newRow("LANG en_US") << unset << unset << QByteArray("en_US.UTF-8")
                                    << Language::English;
        QTest::newRow("LANG C") << unset << unset << QByteArray("C") << Language::English;
        QTest::newRow("LC_MESSAGES over LANG")
            << unset << QByteArray("zh_CN") << QByteArray("en_GB") << Language::Chinese;
        // The first value that is set and not empty decides, even when it leads to English:
        // "C.UTF-8" hides both zh_CN values.
        QTest::newRow("LC_ALL over both")
            << QByteArray("C.UTF-8") << QByteArray("zh_CN") << QByteArray("zh_CN")
            << Language::English;
        // QByteArray("") is empty but not null, so languageOf gets a pointer to "" and has to go
        // on to zh_HK.
        QTest::newRow("empty LC_ALL counts as unset")
            << QByteArray("") << QByteArray("zh_HK") << unset << Language::Chinese;
        QTest::newRow("zh only at the start") << unset << unset << QByteArray("en_zh")
                                              << Language::English;
    }

    void language() {
        QFETCH(QByteArray, lcAll);
        QFETCH(QByteArray, lcMessages);
        QFETCH(QByteArray, lang);
        QFETCH(Language, language);
        QCOMPARE(languageOf(orNull(lcAll), orNull(lcMessages), orNull(lang)), language);
    }

    // Every text has words in both languages, and the two hold as many values.
    void everyTextInBothLanguages() {
        // Counts through the enum by number, so its values must run from 0 without gaps and End
        // must stay last. A text added before End is then covered without a change here.
        for (int i = 0; i < static_cast<int>(Text::End); ++i) {
            const auto text = static_cast<Text>(i);
            const std::string_view english = words(text, Language::English);
            const std::string_view chinese = words(text, Language::Chinese);
            QVERIFY2(!english.empty() && !chinese.empty(), qPrintable(QString::number(i)));
            // Counts "{}" pairs, going on two characters after each find: "{} of {}" matches at 0
            // and 6, giving 2. A translation with fewer holes would lose a value, one with more
            // would show a bare "{}".
            auto holes = [](std::string_view s) {
                int n = 0;
                for (std::size_t at = s.find("{}"); at != std::string_view::npos;
                     at = s.find("{}", at + 2)) {
                    ++n;
                }
                return n;
            };
            QCOMPARE(holes(chinese), holes(english));
        }
    }

    // The command line's words are the words module's, by language, with how the file was left.
    void reasonWordsByLanguage() {
        // The "2" in the Failure is the count that appears in the sentence.
        QCOMPARE(reasonWords(Language::English, Failure{"f.c", Reason::HardLinks, 0, "2"}),
                 std::string("has 2 hard links, whose other names would keep the old content; "
                             "left as it is"));
        QCOMPARE(reasonWords(Language::English, Failure{"f.c", Reason::ChangedWhileTidied, 0, ""}),
                 std::string("changed while it was being formatted; left as it is now"));
        // The "4" becomes the line number, and with the last argument true the sentence ends in a
        // note that empty lines were removed.
        QCOMPARE(reasonWords(Language::Chinese, Failure{"f.c", Reason::SyntaxError, 0, "4"}, true),
                 std::string("第 4 行附近有语法错误,无法格式化,未格式化(已删除空行)"));
    }

    void helpNamesEveryOption_data() {
        QTest::addColumn<Language>("language");
        QTest::newRow("English") << Language::English;
        QTest::newRow("Chinese") << Language::Chinese;
    }

    void helpNamesEveryOption() {
        QFETCH(Language, language);
        const std::string_view help = words(Text::Help, language);
        // Short and long spellings are searched as one string, so the help must list them
        // together, in this form, in both languages.
        for (const char* option : {"--tidy", "--check", "-r, --recursive", "-q, --quiet", "--help", "--version"}) {
            QVERIFY2(help.find(option) != std::string_view::npos, option);
        }
        // The help brings its own final line end, while the usage lines below have none.
        QVERIFY(help.ends_with('\n'));
    }

    void fill_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("filled");
        QTest::newRow("in order") << "{} of {}" << QStringList{"3", "7"} << "3 of 7";
        // A value without a hole is dropped, and in the next row a hole without a value stays as
        // it is.
        QTest::newRow("no holes") << "plain" << QStringList{"x"} << "plain";
        QTest::newRow("a hole left") << "{}: {}" << QStringList{"a"} << "a: {}";
        // A value already put in is not searched for holes. Starting again from the front would
        // put "b" into the first value and give "b, {}".
        QTest::newRow("braces in a value stay")
            << "{}, {}" << QStringList{"{}", "b"} << "{}, b";
    }

    void fill() {
        QFETCH(QString, pattern);
        QFETCH(QStringList, values);
        QFETCH(QString, filled);
        const std::string p = pattern.toStdString();
        std::vector<std::string> v;
        for (const QString& value : values) {
            v.push_back(value.toStdString());
        }
        // The values go in as a braced list, whose length is fixed when compiling, so each size
        // has its own call; a row with three or more values would be filled with none. The name is
        // qualified because this slot, also called fill, hides the function.
        const std::string got = v.size() == 1   ? tarvelin::cli::fill(p, {v[0]})
                                : v.size() == 2 ? tarvelin::cli::fill(p, {v[0], v[1]})
                                                : tarvelin::cli::fill(p, {});
        QCOMPARE(QString::fromStdString(got), filled);
    }

    void usageLines_data() {
        QTest::addColumn<UsageProblem>("problem");
        QTest::addColumn<QByteArray>("detail");
        QTest::addColumn<QByteArray>("english");
        QTest::newRow("unknown option")
            << UsageProblem::UnknownOption << QByteArray("--loud")
            << QByteArray("tarvelin: unknown option '--loud' (usage: tarvelin [--tidy | --check] [-r] [-q] PATH...; see --help)");
        // The line end must come out as the four characters \x0A, so that the message stays on one
        // line.
        QTest::newRow("an option with a line end")
            << UsageProblem::UnknownOption << QByteArray("--a\nb")
            << QByteArray("tarvelin: unknown option '--a\\x0Ab' (usage: tarvelin [--tidy | --check] [-r] [-q] PATH...; see --help)");
        QTest::newRow("no path") << UsageProblem::NoPath << QByteArray()
                                 << QByteArray("tarvelin: no PATH given (usage: tarvelin [--tidy | --check] [-r] [-q] PATH...; see --help)");
        QTest::newRow("window takes one")
            << UsageProblem::WindowTakesOne << QByteArray("3")
            << QByteArray("tarvelin: the window opens one file, got 3; --tidy and --check take more (usage: tarvelin [--tidy | --check] [-r] [-q] PATH...; see --help)");
    }

    void usageLines() {
        QFETCH(UsageProblem, problem);
        QFETCH(QByteArray, detail);
        QFETCH(QByteArray, english);
        const UsageError error{problem, detail.toStdString()};
        QCOMPARE(QByteArray::fromStdString(usageLine(Language::English, error)), english);
        // The Chinese line is checked by its traits, not word for word: the program's name in
        // front, no raw line end even for the "--a\nb" row, and the word for "usage" somewhere in
        // it.
        const std::string chinese = usageLine(Language::Chinese, error);
        QVERIFY(chinese.starts_with("tarvelin: "));
        QVERIFY(chinese.find('\n') == std::string::npos);
        QVERIFY(chinese.find("用法") != std::string::npos);
    }
};

QTEST_APPLESS_MAIN(TestCliTexts)
#include "test_cli_texts.moc"
