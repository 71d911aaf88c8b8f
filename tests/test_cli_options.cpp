// The command line of the program: which mode, which paths, and what a wrong one is told.
#include "cli/options.h"

#include <QtTest>
#include <string>
#include <vector>

using namespace tarvelin;
using namespace tarvelin::cli;

// Runs parseOptions over made-up command lines and checks which alternative of its variant comes
// back: an Invocation to act on, or a UsageError with a problem and a detail. Each table row is a
// QStringList that parse turns into the argc and argv of a C program. accepted and refused then
// take out the expected alternative with std::get_if, and QVERIFY ends the row before a null
// pointer could be read. scopeAndListing covers the fields that the accepted table has no column
// for. The macros let the enums serve as table columns.
Q_DECLARE_METATYPE(Mode)
Q_DECLARE_METATYPE(FolderDepth)
Q_DECLARE_METATYPE(UsageProblem)

namespace {

// Parses `args` as the arguments after the program's name.
std::variant<Invocation, UsageError> parse(const QStringList& args) {
    // Element 0 is the program's name, so an empty args still gives an argc of 1.
    std::vector<std::string> strings{"tarvelin"};
    for (const QString& arg : args) {
        strings.push_back(arg.toStdString());
    }
    // Pointers are taken only once strings is complete: a later push_back could move the strings
    // and leave argv pointing at freed memory.
    std::vector<char*> argv;
    for (std::string& s : strings) {
        argv.push_back(s.data());
    }
    // C promises that argv[argc] is null, and a parser may rely on it. The count passed below
    // comes from strings, so it leaves this entry out.
    argv.push_back(nullptr);
    // strings and argv end with this function, so the result must own its text and not point into
    // them.
    return parseOptions(static_cast<int>(strings.size()), argv.data());
}

// Keeps the order given, so comparing the lists also catches paths that were swapped.
QStringList pathsOf(const Invocation& invocation) {
    QStringList paths;
    for (const std::string& path : invocation.paths) {
        paths << QString::fromStdString(path);
    }
    return paths;
}

} // namespace

class TestCliOptions : public QObject {
    Q_OBJECT

private slots:
    void accepted_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<FolderDepth>("depth");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<bool>("quiet");
        const auto one = FolderDepth::OneFolder;
        const auto below = FolderDepth::WithFoldersBelow;
        // The window is the mode that needs no path; a bare --tidy is refused with NoPath in the
        // other table.
        QTest::newRow("nothing: the window") << QStringList{} << Mode::Window << one << QStringList{} << false;
        QTest::newRow("a file: the window with it")
            << QStringList{"src/main.c"} << Mode::Window << one << QStringList{"src/main.c"} << false;
        QTest::newRow("--tidy") << QStringList{"--tidy", "a", "b"} << Mode::Tidy << one
                                << QStringList{"a", "b"} << false;
        QTest::newRow("--tidy after the paths")
            << QStringList{"a", "--tidy"} << Mode::Tidy << one << QStringList{"a"} << false;
        QTest::newRow("--check alone") << QStringList{"--check", "a"} << Mode::Check << one
                                       << QStringList{"a"} << false;
        QTest::newRow("-r") << QStringList{"-r", "--tidy", "a"} << Mode::Tidy << below
                            << QStringList{"a"} << false;
        QTest::newRow("--recursive") << QStringList{"--check", "--recursive", "a"} << Mode::Check
                                     << below << QStringList{"a"} << false;
        // After "--" both words are paths, so the depth stays one folder and --check does not
        // clash with --tidy.
        QTest::newRow("-- before a path like an option")
            << QStringList{"--tidy", "--", "-r", "--check"} << Mode::Tidy << one
            << QStringList{"-r", "--check"} << false;
        QTest::newRow("a lone dash is a path")
            << QStringList{"--tidy", "-"} << Mode::Tidy << one << QStringList{"-"} << false;
        // Help is given even where the rest would be refused: --tidy has no path here, and the
        // next row has two paths without a run mode.
        QTest::newRow("--help wins") << QStringList{"--tidy", "--help"} << Mode::Help << one
                                     << QStringList{} << false;
        QTest::newRow("--help with a path") << QStringList{"a", "b", "--help"} << Mode::Help
                                            << one << QStringList{"a", "b"} << false;
        QTest::newRow("--version") << QStringList{"--version"} << Mode::Version << one
                                   << QStringList{} << false;
        QTest::newRow("-h") << QStringList{"-h"} << Mode::Help << one << QStringList{} << false;
        // Shows only that the three go together; scopeAndListing checks that the diff and nulNames
        // fields are set.
        QTest::newRow("--check --diff -z")
            << QStringList{"--check", "--diff", "-z", "a"} << Mode::Check << one
            << QStringList{"a"} << false;
        // Both spellings of the value are used. The pattern after the second --exclude must be
        // taken as its value, or "*.gen.c" would turn up among the paths.
        QTest::newRow("--exclude and --no-ignore")
            << QStringList{"--tidy", "--exclude=build", "--exclude", "*.gen.c", "--no-ignore", "a"}
            << Mode::Tidy << one << QStringList{"a"} << false;
        QTest::newRow("--help over --version")
            << QStringList{"--version", "--help"} << Mode::Help << one << QStringList{} << false;
        QTest::newRow("-q") << QStringList{"--check", "-q", "a"} << Mode::Check << one
                            << QStringList{"a"} << true;
        // One dash with two letters sets both the depth and quiet.
        QTest::newRow("--quiet with -r") << QStringList{"-rq", "--tidy", "a"} << Mode::Tidy << below
                                         << QStringList{"a"} << true;
        // Beside --undo, --check does not choose the mode and is no conflict, unlike --tidy with
        // --check.
        QTest::newRow("--undo with --check and --removed-too")
            << QStringList{"--undo", "--check", "--removed-too", "a"} << Mode::Undo << one
            << QStringList{"a"} << false;
    }

    void accepted() {
        QFETCH(QStringList, args);
        QFETCH(Mode, mode);
        QFETCH(FolderDepth, depth);
        QFETCH(QStringList, paths);
        QFETCH(bool, quiet);
        const auto parsed = parse(args);
        const auto* invocation = std::get_if<Invocation>(&parsed);
        QVERIFY(invocation != nullptr);
        QCOMPARE(invocation->mode, mode);
        QCOMPARE(invocation->depth, depth);
        QCOMPARE(invocation->quiet, quiet);
        QCOMPARE(pathsOf(*invocation), paths);
    }

    // The options that shape a run are kept as given: every --exclude in order.
    void scopeAndListing() {
        const auto parsed = parse({"--check", "--exclude=build", "-z", "--exclude", "*/gen",
                                   "--no-ignore", "--diff", "a"});
        const auto* invocation = std::get_if<Invocation>(&parsed);
        QVERIFY(invocation != nullptr);
        QCOMPARE(invocation->scope.excludes, (std::vector<std::string>{"build", "*/gen"}));
        QVERIFY(!invocation->scope.gitIgnores);
        QVERIFY(invocation->nulNames);
        QVERIFY(invocation->diff);
        // Without this second line the false above could just be the default; it shows that
        // --no-ignore is what turns gitIgnores off.
        const auto plain = parse({"--check", "a"});
        QVERIFY(std::get<Invocation>(plain).scope.gitIgnores);
    }

    void refused_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<UsageProblem>("problem");
        // Holds the option or the count the message needs, and is empty where the problem alone
        // says enough.
        QTest::addColumn<QString>("detail");
        QTest::newRow("unknown long option")
            << QStringList{"--tidy", "--loud", "a"} << UsageProblem::UnknownOption << "--loud";
        QTest::newRow("unknown short option")
            << QStringList{"-v", "a"} << UsageProblem::UnknownOption << "-v";
        // The r is valid, so the detail names only the offending letter, with a dash of its own,
        // and not the whole group.
        QTest::newRow("unknown letter in a group")
            << QStringList{"--tidy", "-rx", "a"} << UsageProblem::UnknownOption << "-x";
        // Reported as an unknown option, with the "=yes" cut from the detail.
        QTest::newRow("a value for an option that takes none")
            << QStringList{"--tidy=yes", "a"} << UsageProblem::UnknownOption << "--tidy";
        QTest::newRow("--tidy without a path")
            << QStringList{"--tidy"} << UsageProblem::NoPath << "";
        QTest::newRow("--check -r without a path")
            << QStringList{"--check", "-r"} << UsageProblem::NoPath << "";
        // One empty path refuses the whole line, even beside a good one.
        QTest::newRow("an empty path")
            << QStringList{"--tidy", "a", ""} << UsageProblem::EmptyPath << "";
        QTest::newRow("an empty file for the window")
            << QStringList{""} << UsageProblem::EmptyPath << "";
        QTest::newRow("two files for the window")
            << QStringList{"a.c", "b.c"} << UsageProblem::WindowTakesOne << "2";
        QTest::newRow("-r for the window")
            << QStringList{"-r", "a.c"} << UsageProblem::RecursiveNeedsRun << "";
        QTest::newRow("-q for the window")
            << QStringList{"-q", "a.c"} << UsageProblem::QuietNeedsRun << "";
        QTest::newRow("--undo with --tidy")
            << QStringList{"--undo", "--tidy", "a"} << UsageProblem::UndoWithTidy << "";
        QTest::newRow("--undo with -r")
            << QStringList{"--undo", "-r", "a"} << UsageProblem::UndoWithTidy << "";
        // UndoWithTidy is wider than its name: it also answers -r, --exclude and --diff beside
        // --undo, and here --removed-too with no --undo at all.
        QTest::newRow("--removed-too without --undo")
            << QStringList{"--removed-too", "a"} << UsageProblem::UndoWithTidy << "";
        QTest::newRow("--undo on two paths")
            << QStringList{"--undo", "a", "b"} << UsageProblem::UndoTakesOne << "2";
        QTest::newRow("--tidy with --check")
            << QStringList{"--tidy", "--check", "a"} << UsageProblem::ModesConflict << "--check";
        QTest::newRow("--undo with --exclude")
            << QStringList{"--undo", "--exclude=b", "a"} << UsageProblem::UndoWithTidy << "";
        QTest::newRow("--undo --check with --diff")
            << QStringList{"--undo", "--check", "--diff"} << UsageProblem::UndoWithTidy << "";
        QTest::newRow("--diff without --check")
            << QStringList{"--tidy", "--diff", "a"} << UsageProblem::OptionNeedsCheck << "--diff";
        QTest::newRow("-z without --check")
            << QStringList{"--tidy", "-z", "a"} << UsageProblem::OptionNeedsCheck << "-z";
        // The detail is the option's name without its "=b".
        QTest::newRow("--exclude for the window")
            << QStringList{"--exclude=b", "a.c"} << UsageProblem::OptionNeedsRun << "--exclude";
        QTest::newRow("--no-ignore for the window")
            << QStringList{"--no-ignore", "a.c"} << UsageProblem::OptionNeedsRun << "--no-ignore";
        // --exclude has to come last here: placed before "a" it would take that word as its
        // pattern.
        QTest::newRow("--exclude without its pattern")
            << QStringList{"--tidy", "a", "--exclude"} << UsageProblem::OptionNeedsValue
            << "--exclude";
    }

    void refused() {
        QFETCH(QStringList, args);
        QFETCH(UsageProblem, problem);
        QFETCH(QString, detail);
        const auto parsed = parse(args);
        const auto* error = std::get_if<UsageError>(&parsed);
        // Ends the row if the line was accepted, before error is read.
        QVERIFY(error != nullptr);
        QCOMPARE(error->problem, problem);
        QCOMPARE(QString::fromStdString(error->detail), detail);
    }
};

// No application object is made, so code that needs one, such as an event loop, cannot be tested
// here without changing this macro.
QTEST_APPLESS_MAIN(TestCliOptions)
#include "test_cli_options.moc"
