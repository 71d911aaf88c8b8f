// The walks of the header search: what it believes outside the chosen folder (entries of the
// user, root or the chosen folder's owner that no one else may write or swap), what it
// believes inside it (anything of the right type), and that it never goes through a link, or to a device or FIFO, before
// it has looked at what it leads to.
#include "core/unique_fd.h"
#include "formatter/format/meaning/entry_walk.h"
#include "tests/support/temp_dir.h"

#include <QtTest>
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

using namespace tarvelin::formatter;
using tarvelin::testing::TempDir;

namespace {

// Whose an entry of a case is: the user's, or one of two others (Debian's nobody, and a
// number no one has here).
enum Owner { kUser, kOther, kThird };
constexpr uid_t kOwners[] = {0, 65534, 65533};

// One entry of a case: its path in the case's folder, what it is ('d' folder, 'f' file,
// 'l' link to `target`, 'p' FIFO, 'c' the device of /dev/null), whose it is, and its mode.
struct Entry {
    Entry(std::string path, char kind, Owner owner = kUser, mode_t mode = 0755,
          std::string target = {})
        : path(std::move(path)), kind(kind), owner(owner), mode(mode),
          target(std::move(target)) {}

    std::string path;
    char kind;
    Owner owner;
    mode_t mode;
    std::string target;
};
using Entries = std::vector<Entry>;

// Makes `entry` in `dir`.
void make(const TempDir& dir, const Entry& entry) {
    const std::string path = dir.file(entry.path);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    switch (entry.kind) {
    case 'd':
        std::filesystem::create_directories(path);
        break;
    case 'f':
        dir.write(entry.path, "int x;\n");
        break;
    case 'l':
        std::filesystem::create_symlink(entry.target, path);
        break;
    case 'p':
        QVERIFY(::mkfifo(path.c_str(), 0644) == 0);
        break;
    case 'c':
        QVERIFY(::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0);
        break;
    }
    if (entry.owner != kUser) {
        QVERIFY(::lchown(path.c_str(), kOwners[entry.owner], kOwners[entry.owner]) == 0);
    }
    if (entry.kind != 'l') {
        QVERIFY(::chmod(path.c_str(), entry.mode) == 0);
    }
}

// How a walk ended, as the table names it.
QString ending(const Walked& walked) {
    if (std::holds_alternative<Reached>(walked)) {
        return "reached";
    }
    switch (std::get<Passed>(walked)) {
    case Passed::Missing:
        return "missing";
    case Passed::OtherOwner:
        return "other owner";
    case Passed::OthersMayWrite:
        return "others may write";
    case Passed::WrongType:
        return "wrong type";
    case Passed::TooManyLinks:
        return "too many links";
    }
    return "?";
}

} // namespace

Q_DECLARE_METATYPE(Entries)

class TestEntryWalk : public QObject {
    Q_OBJECT

private slots:
    // Each case walks a path from the chosen folder "tree/" of a case folder of the user's
    // own (mode 0700), for a file unless the path ends in "/".
    void walksBelieveWhatNoOtherUserMayWrite_data() {
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("ended");
        const Entry tree{"tree", 'd'};
        QTest::newRow("the user's file above")
            << Entries{tree, {"up/x.h", 'f', kUser, 0644}} << "../up/x.h" << "reached";
        QTest::newRow("the user's folder above, as a folder")
            << Entries{tree, {"up", 'd'}} << "../up/" << "reached";
        QTest::newRow("another user's file")
            << Entries{tree, {"up/x.h", 'f', kOther, 0644}} << "../up/x.h" << "other owner";
        QTest::newRow("a file of the user others may write")
            << Entries{tree, {"up/x.h", 'f', kUser, 0646}} << "../up/x.h" << "others may write";
        QTest::newRow("a file another group may write")
            << Entries{tree, {"up/x.h", 'f', kUser, 0664}} << "../up/x.h" << "others may write";
        QTest::newRow("a file in a folder others may write")
            << Entries{tree, {"up", 'd', kUser, 0777}, {"up/x.h", 'f', kUser, 0644}}
            << "../up/x.h" << "others may write";
        QTest::newRow("a file of the user in a sticky shared folder")
            << Entries{tree, {"up", 'd', kUser, 01777}, {"up/x.h", 'f', kUser, 0644}}
            << "../up/x.h" << "others may write";
        QTest::newRow("the user's folder in a sticky shared folder, passed through")
            << Entries{tree, {"up", 'd', kUser, 01777}, {"up/mine/x.h", 'f', kUser, 0644}}
            << "../up/mine/x.h" << "reached";
        QTest::newRow("another user's folder in a sticky shared folder")
            << Entries{tree, {"up", 'd', kUser, 01777}, {"up/theirs", 'd', kOther},
                       {"up/theirs/x.h", 'f', kUser, 0644}}
            << "../up/theirs/x.h" << "other owner";
        QTest::newRow("another user's link in a sticky shared folder")
            << Entries{tree, {"up", 'd', kUser, 01777}, {"real/x.h", 'f', kUser, 0644},
                       {"up/link.h", 'l', kOther, 0, "../real/x.h"}}
            << "../up/link.h" << "other owner";
        QTest::newRow("the user's link, followed")
            << Entries{tree, {"real/x.h", 'f', kUser, 0644}, {"up/link.h", 'l', kUser, 0, "../real/x.h"}}
            << "../up/link.h" << "reached";
        QTest::newRow("a link to a FIFO")
            << Entries{tree, {"up/fifo", 'p'}, {"up/x.h", 'l', kUser, 0, "fifo"}} << "../up/x.h"
            << "wrong type";
        QTest::newRow("a link to a device")
            << Entries{tree, {"up/null", 'c', kUser, 0644}, {"up/x.h", 'l', kUser, 0, "null"}}
            << "../up/x.h" << "wrong type";
        QTest::newRow("a loop of links")
            << Entries{tree, {"up/a.h", 'l', kUser, 0, "b.h"}, {"up/b.h", 'l', kUser, 0, "a.h"}}
            << "../up/a.h" << "too many links";
        QTest::newRow("a file wanted as a folder")
            << Entries{tree, {"up/x.h", 'f', kUser, 0644}} << "../up/x.h/" << "wrong type";
        QTest::newRow("nothing there") << Entries{tree} << "../up/x.h" << "missing";
        QTest::newRow("inside, another user's file others may write")
            << Entries{tree, {"tree/x.h", 'f', kOther, 0666}} << "x.h" << "reached";
        QTest::newRow("inside, a link out to another user's file")
            << Entries{tree, {"up/x.h", 'f', kOther, 0644}, {"tree/x.h", 'l', kUser, 0, "../up/x.h"}}
            << "x.h" << "other owner";
        QTest::newRow("inside, a link to a device")
            << Entries{tree, {"tree/null", 'c', kUser, 0666}, {"tree/x.h", 'l', kUser, 0, "null"}}
            << "x.h" << "wrong type";
        QTest::newRow("a file above of the chosen folder's owner")
            << Entries{{"tree", 'd', kOther}, {"up", 'd', kOther}, {"up/x.h", 'f', kOther, 0644}}
            << "../up/x.h" << "reached";
        QTest::newRow("a file above of a third user, the chosen folder another's")
            << Entries{{"tree", 'd', kOther}, {"up/x.h", 'f', kThird, 0644}} << "../up/x.h"
            << "other owner";
        QTest::newRow("out and back into the chosen folder")
            << Entries{tree, {"tree/x.h", 'f', kOther, 0666}} << "../tree/x.h" << "reached";
    }
    void walksBelieveWhatNoOtherUserMayWrite() {
        QFETCH(Entries, entries);
        QFETCH(QString, path);
        QFETCH(QString, ended);
        const bool needsRoot = std::any_of(entries.begin(), entries.end(), [](const Entry& e) {
            return e.owner != kUser || e.kind == 'c';
        });
        if (needsRoot && ::geteuid() != 0) {
            QSKIP("needs root, to make another user's entries and devices");
        }
        const TempDir dir;
        for (const Entry& entry : entries) {
            make(dir, entry);
        }
        // The user's own group is none here, so that any group's write counts.
        const tarvelin::UniqueFd chosen(
            ::open(dir.file("tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const EntryWalk walk(chosen.get(), TrustedOwners{::geteuid(), std::nullopt});
        const Wanted wanted = path.endsWith('/') ? Wanted::Folder : Wanted::File;
        QCOMPARE(ending(walk.walk(walk.chosen(), path.toStdString(), wanted)), ended);
    }

    // A group of the user alone may write what the search reads; the group of another may not.
    void theUsersOwnGroupMayWrite() {
        const TempDir dir;
        make(dir, {"tree", 'd'});
        make(dir, {"up/x.h", 'f', kUser, 0664});
        const tarvelin::UniqueFd chosen(
            ::open(dir.file("tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat info {};
        QVERIFY(::stat(dir.file("up/x.h").c_str(), &info) == 0);
        const EntryWalk own(chosen.get(), TrustedOwners{::geteuid(), info.st_gid});
        QCOMPARE(ending(own.walk(own.chosen(), "../up/x.h", Wanted::File)), QString("reached"));
        const EntryWalk other(chosen.get(), TrustedOwners{::geteuid(), info.st_gid + 1});
        QCOMPARE(ending(other.walk(other.chosen(), "../up/x.h", Wanted::File)),
                 QString("others may write"));
    }

    // A walk looks at one entry a step ("..", then each name); past the steps it may take in
    // all, it ends with nothing found.
    void aWalkEndsPastItsSteps_data() {
        QTest::addColumn<int>("steps");
        QTest::addColumn<QString>("ended");
        QTest::newRow("one step too few") << 3 << "missing";
        QTest::newRow("just enough") << 4 << "reached";
    }
    void aWalkEndsPastItsSteps() {
        QFETCH(int, steps);
        QFETCH(QString, ended);
        const TempDir dir;
        make(dir, {"tree", 'd'});
        make(dir, {"up/mine/x.h", 'f', kUser, 0644});
        const tarvelin::UniqueFd chosen(
            ::open(dir.file("tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const EntryWalk walk(chosen.get(), TrustedOwners::ofThisProcess(), std::size_t(steps));
        QCOMPARE(ending(walk.walk(walk.chosen(), "../up/mine/x.h", Wanted::File)), ended);
    }

    // An absolute path is walked from the root: /usr/include is root's, and believed.
    void absolutePathsStartAtTheRoot() {
        const TempDir dir;
        const tarvelin::UniqueFd chosen(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
        const EntryWalk walk(chosen.get(), TrustedOwners::ofThisProcess());
        const Walked walked = walk.walk(walk.chosen(), "/usr/include/stdio.h", Wanted::File);
        QCOMPARE(ending(walked), QString("reached"));
        auto opened = openReached(std::get<Reached>(walked));
        QVERIFY(opened);
        QVERIFY(S_ISREG(opened.value().info.st_mode));
    }

    // A file swapped for another after the walk is not opened as the one the walk found.
    void aFileSwappedAfterTheWalkIsRefused() {
        const TempDir dir;
        dir.write("x.h", "int x;\n");
        const tarvelin::UniqueFd chosen(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
        const EntryWalk walk(chosen.get(), TrustedOwners::ofThisProcess());
        Walked walked = walk.walk(walk.chosen(), "x.h", Wanted::File);
        QVERIFY(std::holds_alternative<Reached>(walked));
        dir.write("y.h", "int y;\n");
        std::filesystem::rename(dir.file("y.h"), dir.file("x.h"));
        QVERIFY(!openReached(std::get<Reached>(walked)));
    }
};

QTEST_GUILESS_MAIN(TestEntryWalk)
#include "test_entry_walk.moc"
