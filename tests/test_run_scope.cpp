// What a run leaves out of the folders named: what --exclude's patterns match below the named
// folder, and inside a git work tree what git ignores, asked of git itself.
#include "engine/folder_walk.h"
#include "engine/run_scope.h"
#include "tests/support/temp_dir.h"

#include <QProcess>
#include <QtTest>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

using namespace tarvelin;
using namespace tarvelin::testing;

namespace {

// A tree: top.c, gen.c; src/ with a.c, b.gen.c and src/deep/ with d.c; build/ with o.c;
// vendor/lib/ with v.c. With `git`, a git work tree ignoring build/ and *.gen.c.
struct Tree {
    explicit Tree(bool git) {
        for (const char* folder : {"src", "src/deep", "build", "vendor", "vendor/lib"}) {
            ::mkdir(dir.file(folder).c_str(), 0755);
        }
        for (const char* file : {"top.c", "gen.c", "src/a.c", "src/b.gen.c", "src/deep/d.c",
                                 "build/o.c", "vendor/lib/v.c"}) {
            dir.write(file, "int a;\n");
        }
        if (git) {
            dir.write(".gitignore", "build/\n*.gen.c\n");
            QProcess init;
            init.start("git", {"init", "-q", QString::fromStdString(dir.path())});
            QVERIFY(init.waitForFinished() && init.exitCode() == 0);
        }
    }
    std::string root() const { return dir.path() + "/"; }
    TempDir dir;
};

// The walk of the whole tree, scoped by `rules`: the folders kept (each "path: names" or
// "path: all"), and what was left out ("path (why)").
std::pair<QStringList, QStringList> scoped(const Tree& tree, const ScopeRules& rules) {
    FolderWalk walk(FolderDepth::WithFoldersBelow);
    walk.add(tree.root());
    const ScopedWalk scope = scopeWalk(walk, 0, walk.folders().size(), rules);
    QStringList kept;
    for (const ScopedFolder& folder : scope.folders) {
        QString line =
            QString::fromStdString(walk.folders()[folder.walked].path.substr(tree.root().size()));
        line += ": ";
        if (!folder.kept) {
            line += "all";
        } else {
            for (const std::string& name : *folder.kept) {
                line += QString::fromStdString(name) + " ";
            }
        }
        kept << line.trimmed();
    }
    QStringList left;
    for (const auto& [path, why] : scope.leftOut) {
        left << QString::fromStdString(path.substr(tree.root().size()) + " (" + why + ")");
    }
    return {kept, left};
}

} // namespace

class TestRunScope : public QObject {
    Q_OBJECT

private slots:
    void leftOut_data() {
        QTest::addColumn<bool>("git");
        QTest::addColumn<QStringList>("excludes");
        QTest::addColumn<bool>("gitIgnores");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QStringList>("left");
        const QStringList everything{": all",          "build/: all",  "src/: all",
                                     "src/deep/: all", "vendor/: all", "vendor/lib/: all"};
        QTest::newRow("no rules, no git")
            << false << QStringList{} << true << everything << QStringList{};
        QTest::newRow("a folder by name, all below it")
            << false << QStringList{"vendor"} << true
            << QStringList{": all", "build/: all", "src/: all", "src/deep/: all"}
            << QStringList{"vendor/ (vendor)"};
        // '*' does not cross '/': the pattern is matched against the whole path below.
        QTest::newRow("a star stops at a slash")
            << false << QStringList{"*.gen.c"} << true << everything << QStringList{};
        QTest::newRow("a file below, by its path")
            << false << QStringList{"src/*.gen.c", "gen.c"} << true
            << QStringList{": top.c",        "build/: all",  "src/: a.c",
                           "src/deep/: all", "vendor/: all", "vendor/lib/: all"}
            << QStringList{"gen.c (gen.c)", "src/b.gen.c (src/*.gen.c)"};
        QTest::newRow("a deeper folder by a pattern")
            << false << QStringList{"*/deep"} << true
            << QStringList{": all", "build/: all", "src/: all", "vendor/: all", "vendor/lib/: all"}
            << QStringList{"src/deep/ (*/deep)"};
        QTest::newRow("what git ignores") << true << QStringList{} << true
                                          << QStringList{": all", "src/: a.c", "src/deep/: all",
                                                         "vendor/: all", "vendor/lib/: all"}
                                          << QStringList{"build/ ()", "src/b.gen.c ()"};
        QTest::newRow("git and a pattern")
            << true << QStringList{"vendor"} << true
            << QStringList{": all", "src/: a.c", "src/deep/: all"}
            << QStringList{"build/ ()", "src/b.gen.c ()", "vendor/ (vendor)"};
        QTest::newRow("--no-ignore")
            << true << QStringList{} << false << everything << QStringList{};
        QTest::newRow("a folder whose files are all left out is no batch")
            << false << QStringList{"src/deep/d.c"} << true
            << QStringList{": all", "build/: all", "src/: all", "vendor/: all", "vendor/lib/: all"}
            << QStringList{"src/deep/d.c (src/deep/d.c)"};
    }

    void leftOut() {
        QFETCH(bool, git);
        QFETCH(QStringList, excludes);
        QFETCH(bool, gitIgnores);
        QFETCH(QStringList, kept);
        QFETCH(QStringList, left);
        const Tree tree(git);
        ScopeRules rules;
        for (const QString& pattern : excludes) {
            rules.excludes.push_back(pattern.toStdString());
        }
        rules.gitIgnores = gitIgnores;
        auto [keptNow, leftNow] = scoped(tree, rules);
        leftNow.sort();
        QCOMPARE(keptNow, kept);
        QCOMPARE(leftNow, left);
    }

    // The sources of folders left out are counted with the rest: they are the run's notes.
    void countsTheSourcesLeftOut() {
        const Tree tree(true);
        FolderWalk walk(FolderDepth::WithFoldersBelow);
        walk.add(tree.root());
        const ScopedWalk scope = scopeWalk(walk, 0, walk.folders().size(), {{"vendor"}, true});
        QCOMPARE(scope.sources, std::int64_t(7));
        QCOMPARE(scope.leftOutSources, std::int64_t(3));
    }

    // Names git would read as its own syntax are asked about as they are, one per record.
    void namesThatLookLikeSyntax() {
        TempDir dir;
        dir.write(".gitignore", "*.gen.c\n");
        QProcess init;
        init.start("git", {"init", "-q", QString::fromStdString(dir.path())});
        QVERIFY(init.waitForFinished() && init.exitCode() == 0);
        const std::vector<std::string> names{"#a.gen.c", "!b.c", "x\ny.gen.c", " c.gen.c", "d.c"};
        for (const std::string& name : names) {
            dir.write(name, "int a;\n");
        }
        const LeftOut left = leftOutBelow(dir.path() + "/", names, {{}, true});
        QCOMPARE(left.size(), std::size_t(3));
        QVERIFY(left.count("#a.gen.c") && left.count("x\ny.gen.c") && left.count(" c.gen.c"));
    }

    // Outside a work tree nothing counts as ignored.
    void outsideAWorkTree() {
        const Tree tree(false);
        const LeftOut left = leftOutBelow(tree.root(), {"build/", "src/b.gen.c"}, {{}, true});
        QVERIFY(left.empty());
    }
};

QTEST_GUILESS_MAIN(TestRunScope)
#include "test_run_scope.moc"
