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

} // namespace

class TestFolderWalk : public QObject {
    Q_OBJECT

private slots:
    void oneFolderIsTheFolderNamed() {
        Tree tree;
        FolderWalk walk(FolderDepth::OneFolder);
        walk.add(tree.src());
        QCOMPARE(walk.folders(), std::vector<std::string>{tree.src()});
        QVERIFY(walk.failures().empty());
    }

    void foldersBelowDepthFirstInListingOrder() {
        Tree tree;
        FolderWalk walk(FolderDepth::WithFoldersBelow);
        walk.add(tree.src());
        const std::string src = tree.src();
        const std::vector<std::string> expected{src, src + "a/", src + "a/deep/", src + "b/",
                                                src + "B2/"};
        QCOMPARE(walk.folders(), expected);
        QVERIFY(walk.failures().empty());
    }

    // A link named by the user is followed, as the window follows it; below, none is.
    void aLinkNamedIsFollowed() {
        Tree tree;
        FolderWalk walk(FolderDepth::WithFoldersBelow);
        walk.add(tree.src() + "outside/");
        QCOMPARE(walk.folders(), std::vector<std::string>{tree.src() + "outside/"});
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
        QCOMPARE(walk.folders(), expected);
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
            return failed && walk.folders() == expected ? 0 : 1;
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
        QCOMPARE(walk.folders(), std::vector<std::string>{tree.dir.file("gone") + "/"});
        QVERIFY(walk.failures().empty());
    }
};

QTEST_APPLESS_MAIN(TestFolderWalk)
#include "test_folder_walk.moc"
