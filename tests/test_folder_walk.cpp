// The folders a run covers: the one named, and with the folders below, every real folder
// below it, never through a symbolic link, never into a hidden folder, each folder once.
#include "engine/folder_walk.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

#include <QtTest>
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace tarvelin;
using namespace tarvelin::testing;

namespace {

// A tree: src/ with b/ and a/ (holding deep/), a hidden folder, a link to a folder outside,
// a link to a folder inside, and a file.
struct Tree {
    Tree() {
        for (const char* folder : {"src", "src/b", "src/a", "src/a/deep", "src/.git",
                                   "src/.git/objects", "src/B2"}) {
            ::mkdir(dir.file(folder).c_str(), 0755);
        }
        ::mkdir(outside.file("linked").c_str(), 0755);
        outside.write("linked/x.c", "int x;\r\n");
        dir.write("src/a/deep/f.c", "int f;\r\n");
        dir.write("src/file.c", "int g;\r\n");
        (void)::symlink(outside.file("linked").c_str(), dir.file("src/outside").c_str());
        (void)::symlink("a", dir.file("src/alias").c_str());
    }
    std::string src() const { return dir.file("src") + "/"; }
    TempDir dir;
    TempDir outside;
};

// The paths of the folders `walk` found, in its order.
std::vector<std::string> pathsOf(const FolderWalk& walk) {
    std::vector<std::string> paths;
    for (const WalkedFolder& folder : walk.folders()) {
        paths.push_back(folder.path);
    }
    return paths;
}

// Whether `path` names the folder `folder` opened.
bool isFolderAt(const Folder& folder, const std::string& path) {
    struct stat there {};
    return ::stat(path.c_str(), &there) == 0 && sameFile(there, folder.info());
}

} // namespace

class TestFolderWalk : public QObject {
    Q_OBJECT

private slots:
    void oneFolderIsTheFolderNamed() {
        Tree tree;
        FolderWalk walk(FolderDepth::OneFolder);
        walk.add(tree.src());
        QCOMPARE(pathsOf(walk), std::vector<std::string>{tree.src()});
        QVERIFY(walk.failures().empty());
    }

    void foldersBelowDepthFirstInListingOrder() {
        Tree tree;
        FolderWalk walk(FolderDepth::WithFoldersBelow);
        walk.add(tree.src());
        const std::string src = tree.src();
        const std::vector<std::string> expected{src, src + "a/", src + "a/deep/", src + "b/",
                                                src + "B2/"};
        QCOMPARE(pathsOf(walk), expected);
        QVERIFY(walk.failures().empty());
    }

    // A link named by the user is followed, as the window follows it; below, none is.
    void aLinkNamedIsFollowed() {
        Tree tree;
        FolderWalk walk(FolderDepth::WithFoldersBelow);
        walk.add(tree.src() + "outside/");
        QCOMPARE(pathsOf(walk), std::vector<std::string>{tree.src() + "outside/"});
    }

    void eachFolderOnce() {
        Tree tree;
        FolderWalk walk(FolderDepth::WithFoldersBelow);
        walk.add(tree.src() + "a/");
        walk.add(tree.src());
        walk.add(tree.src() + "alias/");
        walk.add(tree.dir.path() + "/./src/");
        const std::string src = tree.src();
        const std::vector<std::string> expected{src + "a/", src + "a/deep/", src, src + "b/",
                                                src + "B2/"};
        QCOMPARE(pathsOf(walk), expected);
    }

    // A folder below that cannot be read is a failure of its own; the others are walked.
    void unreadableFolderBelowIsAFailure() {
        Tree tree;
        ::chmod(tree.dir.path().c_str(), 0755);
        ::chmod(tree.dir.file("src/b").c_str(), 0);
        const std::string src = tree.src();
        const int status = runInChildAsUser([&] {
            FolderWalk walk(FolderDepth::WithFoldersBelow);
            walk.add(src);
            const std::vector<std::string> expected{src, src + "a/", src + "a/deep/", src + "B2/"};
            const bool failed = walk.failures().size() == 1 &&
                                walk.failures()[0].path == src + "b/" &&
                                walk.failures()[0].error == EACCES;
            return failed && pathsOf(walk) == expected ? 0 : 1;
        });
        ::chmod(tree.dir.file("src/b").c_str(), 0755);
        QCOMPARE(status, 0);
    }

    // A folder named that cannot be opened is still listed: the batch tells why, as the
    // window does.
    void missingFolderNamedIsLeftToTheBatch() {
        Tree tree;
        FolderWalk walk(FolderDepth::WithFoldersBelow);
        walk.add(tree.dir.file("gone") + "/");
        QCOMPARE(pathsOf(walk), std::vector<std::string>{tree.dir.file("gone") + "/"});
        QVERIFY(walk.failures().empty());
    }

    // Every folder found opens again as the very folder the walk saw, from the one above it.
    void foldersOpenAgainAsWalked() {
        Tree tree;
        FolderWalk walk(FolderDepth::WithFoldersBelow);
        walk.add(tree.src());
        for (std::size_t i = 0; i < walk.folders().size(); ++i) {
            auto opened = walk.open(i);
            QVERIFY(opened.ok());
            QCOMPARE(opened.value().path(), walk.folders()[i].path);
            QVERIFY(isFolderAt(opened.value(), walk.folders()[i].path));
        }
    }

    void swapsAfterTheWalk_data() {
        QTest::addColumn<QString>("swap");
        QTest::addColumn<QString>("refused");
        QTest::newRow("folder below turned into a link elsewhere") << "link a" << "a/";
        QTest::newRow("another folder moved in below") << "other a" << "a/";
        QTest::newRow("folder above turned into a link") << "link a" << "a/deep/";
        QTest::newRow("folder below removed") << "remove b" << "b/";
    }

    // What another user swaps into the tree after the walk is never reached: the folder is
    // refused as swapped, and the folder the link leads to is never opened.
    void swapsAfterTheWalk() {
        QFETCH(QString, swap);
        QFETCH(QString, refused);
        Tree tree;
        FolderWalk walk(FolderDepth::WithFoldersBelow);
        walk.add(tree.src());
        const std::string src = tree.src();
        const std::string name = swap.section(' ', 1).toStdString();
        const std::string kind = swap.section(' ', 0, 0).toStdString();
        QVERIFY(::rename((src + name).c_str(), tree.dir.file("moved").c_str()) == 0);
        if (kind == "link") {
            QVERIFY(::symlink(tree.outside.file("linked").c_str(), (src + name).c_str()) == 0);
        } else if (kind == "other") {
            QVERIFY(::mkdir((src + name).c_str(), 0755) == 0);
            if (refused == "a/deep/") {
                QVERIFY(::mkdir((src + name + "/deep").c_str(), 0755) == 0);
            }
        }
        std::size_t index = 0;
        while (index < walk.folders().size() && walk.folders()[index].path != src + refused.toStdString()) {
            ++index;
        }
        QVERIFY(index < walk.folders().size());
        auto opened = walk.open(index);
        QVERIFY(!opened.ok());
        QCOMPARE(opened.failure().reason, Reason::FolderSwapped);
        // The folder named is still reached, through the descriptor held since the walk.
        auto named = walk.open(0);
        QVERIFY(named.ok());
        QVERIFY(isFolderAt(named.value(), src));
    }
};

QTEST_APPLESS_MAIN(TestFolderWalk)
#include "test_folder_walk.moc"
