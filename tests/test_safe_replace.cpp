// Replacing a file's content never loses it.
#include "core/file_bytes.h"
#include "core/folder.h"
#include "core/safe_replace.h"
#include "core/write_lease.h"
#include "core/text_checks.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

#include <QtTest>
#include <cerrno>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

// Runs SafeReplace on real files in throwaway folders and checks that the original either takes
// its complete new content or stays just as it was. The usual path is to open the folder, open the
// file through it, begin, write and commit, then compare the content, the status and the folder's
// list of names, where a forgotten temporary would show. Work that needs another user, a size
// limit or a second holder of the file is done in a child process, so the test process keeps its
// own rights and limits. The hooks leasesRefused and beforePutInPlace are global, so the tests
// that set them clear them once the commit has returned.
Q_DECLARE_METATYPE(tarvelin::Reason)

using namespace tarvelin;
using namespace tarvelin::testing;

namespace {

// Begins replacing the file at `path` as the programs do: through its open folder, from the
// file as it is now.
Expected<SafeReplace> beginReplace(const std::string& path) {
    auto folder = Folder::open(folderOf(path));
    if (!folder) {
        // A failure to open the folder or the file is passed on unchanged, so the caller gets its
        // reason just as it would get a refusal by SafeReplace::begin.
        return folder.failure();
    }
    // The name is whatever follows the folder part, so this counts on folderOf giving the start of
    // `path` with its closing slash: "/t/" taken off "/t/a.c" leaves "a.c".
    const std::string name = path.substr(folderOf(path).size());
    // The name is looked up from the folder's descriptor; the full path goes along so that a
    // failure can tell it.
    auto opened = openRegularFileAt(folder.value().fd(), name, path);
    if (!opened) {
        return opened.failure();
    }
    return SafeReplace::begin(folder.value(), name, opened.value());
}

// Writes `content` over the file at `path` through a SafeReplace.
Status replaceContent(const std::string& path, std::string_view content) {
    return writeAndCommit(beginReplace(path), [&](SafeReplace& out) { return out.write(content); });
}

// Tags of the entries of a POSIX ACL as the system keeps it in an attribute.
constexpr std::uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04,
                        kAclMask = 0x10, kAclOther = 0x20;
// The id of an entry that names no user or group.
constexpr std::uint32_t kAclNoId = 0xffffffff;

// One entry of an ACL: its tag, its permissions (rwx as 4, 2, 1) and the user it names.
struct AclEntry {
    // One of the kAcl tags above; it takes two bytes in the stored value.
    std::uint16_t tag;
    std::uint16_t permissions;
    // A user id for kAclUser; kAclNoId for the other tags used here.
    std::uint32_t id;
};

// The value of system.posix_acl_access (or _default) holding `entries`: a version number,
// then each entry, all little-endian.
std::string accessList(const std::vector<AclEntry>& entries) {
    std::string value;
    // Appends the lowest `bytes` bytes of `number`, lowest first: put(0x0102, 2) adds 02 and then
    // 01. Shifting keeps the result the same whatever the byte order of the machine.
    const auto put = [&](std::uint32_t number, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            value.push_back(static_cast<char>((number >> (8 * i)) & 0xff));
        }
    };
    // Four bytes of version and eight for each entry, so a list of five entries takes 44 bytes.
    // The system accepts entries only in the order owner, named users, group, named groups, mask,
    // others; nothing is sorted here, so callers must pass them that way.
    put(2, 4);
    for (const AclEntry& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return value;
}

// The value of the extended attribute `name` of `path`, if it has one.
std::optional<std::string> attribute(const std::string& path, const std::string& name) {
    // Linux allows no value longer than 64 KiB, so the call cannot fail for lack of room.
    std::string value(65536, '\0');
    const ssize_t got = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    // Every failure gives nullopt, not only a missing attribute. An attribute with an empty value
    // gives an empty string instead, so the two stay apart.
    if (got < 0) {
        return std::nullopt;
    }
    value.resize(static_cast<std::size_t>(got));
    return value;
}

// The names of the extended attributes of `path`, sorted.
std::vector<std::string> attributeNames(const std::string& path) {
    std::string list(65536, '\0');
    const ssize_t got = ::listxattr(path.c_str(), list.data(), list.size());
    std::vector<std::string> names;
    // The system returns the names one after another, each closed by a zero byte. For "user.a" and
    // "user.b" it gives 14 bytes: the first name ends at 6, the second starts at 7 and ends at 13,
    // and 14 stops the loop. An error or an empty list skips the loop and gives no names.
    for (std::size_t at = 0; got > 0 && at < static_cast<std::size_t>(got);) {
        const std::size_t end = list.find('\0', at);
        names.push_back(list.substr(at, end - at));
        at = end + 1;
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The names of `attributes`, sorted.
std::vector<std::string> namesOf(const std::vector<std::pair<std::string, std::string>>& attributes) {
    std::vector<std::string> names;
    for (const auto& attribute : attributes) {
        names.push_back(attribute.first);
    }
    // The system may list names in another order than they were set, so both sides are sorted
    // before they are compared. Comparing whole lists also catches an attribute that the replace
    // added.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Qt finds the tests through the private slots. A slot with a partner named the same plus `_data`
// runs once for each row of that table, so the two must be renamed together; the others run once.
class TestSafeReplace : public QObject {
    Q_OBJECT

private slots:
    void fileOpenElsewhereIsLeft_data() {
        QTest::addColumn<int>("flags");
        // There is no O_TRUNC here, so the holder's open leaves the content alone and the later
        // comparison sees the original bytes.
        QTest::newRow("open for writing") << int(O_WRONLY | O_APPEND);
        // A mere reader counts as well: both rows expect OpenElsewhere.
        QTest::newRow("open for reading") << int(O_RDONLY);
    }

    // A file another process holds open is left as it is and named: a replace would leave
    // that process writing into the file that goes away. Once it lets go, the replace goes.
    void fileOpenElsewhereIsLeft() {
        QFETCH(int, flags);
        TempDir dir;
        const std::string path = dir.write("f.c", "int  a;\n");
        // The child reports through this pipe when it has the file open.
        int ready[2];
        QVERIFY(::pipe(ready) == 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            const int fd = ::open(path.c_str(), flags);
            (void)!::write(ready[1], "h", 1);
            ::pause();
            ::_exit(fd >= 0 ? 0 : 1);
        }
        char held = 0;
        // Waits until the child is past its open. Without this the replace could run first, find
        // the file free and succeed.
        QCOMPARE(::read(ready[0], &held, 1), ssize_t(1));
        // Opens everything afresh on each call, since it runs twice: once while the child holds
        // the file and once after the child is gone.
        const auto replaced = [&] {
            auto folder = Folder::open(dir.path());
            auto opened = openRegularFileAt(folder.value().fd(), "f.c", path);
            return writeAndCommit(SafeReplace::begin(folder.value(), "f.c", opened.value()),
                                  [](SafeReplace& out) { return out.write("int a;\n"); });
        };
        // The result is only stored here and checked after the child is killed and reaped. A
        // failing QVERIFY returns from the test at once and would leave the child paused.
        const Status left = replaced();
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        ::close(ready[0]);
        ::close(ready[1]);
        QVERIFY(!left.ok());
        QCOMPARE(left.failure(), Failure(path, Reason::OpenElsewhere));
        QCOMPARE(readFile(path), FileContent("int  a;\n"));
        QCOMPARE(listNames(dir.path()), std::vector<std::string>{"f.c"});
        // waitpid has returned, so the child's descriptor is closed and the very same steps must
        // now succeed.
        QVERIFY(replaced().ok());
        QCOMPARE(readFile(path), FileContent("int a;\n"));
    }

    void replaceWithoutALease_data() {
        QTest::addColumn<bool>("refused");
        QTest::newRow("a lease given") << false;
        QTest::newRow("no lease here") << true;
    }

    // Where the system gives no lease, the replace goes on as before and tells that it went
    // without the guard; where it gives one, nothing is told.
    void replaceWithoutALease() {
        QFETCH(bool, refused);
        static bool refusing = false;
        // Assigned apart from the declaration, because the initialiser of a static runs once, in
        // the first row, while the second row needs true. Being static, it can be read by the hook
        // without a capture.
        refusing = refused;
        leasesRefused = [] { return refusing; };
        TempDir dir;
        const std::string path = dir.write("f.c", "int  a;\n");
        auto folder = Folder::open(dir.path());
        auto opened = openRegularFileAt(folder.value().fd(), "f.c", path);
        auto replace = SafeReplace::begin(folder.value(), "f.c", opened.value());
        QVERIFY(replace.ok());
        bool told = false;
        // Registered while `replace` is still in hand, as the next call moves it away. `told` is a
        // local that outlives the whole replace, so the reference stays good.
        replace.value().whenUnguarded([&] { told = true; });
        const Status replaced = writeAndCommit(std::move(replace),
                                               [](SafeReplace& out) { return out.write("int a;\n"); });
        // Cleared before the checks that follow, since one that fails leaves the test at once and
        // the hook would stay set for later tests.
        leasesRefused = nullptr;
        QVERIFY(replaced.ok());
        QCOMPARE(told, refused);
        QCOMPARE(readFile(path), FileContent("int a;\n"));
        QCOMPARE(listNames(dir.path()), std::vector<std::string>{"f.c"});
    }

    void replacesAndKeepsMode_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("0644") << 0644;
        QTest::newRow("0600") << 0600;
        QTest::newRow("0755") << 0755;
        QTest::newRow("0664") << 0664;
        QTest::newRow("0200 write only") << 0200;
        // A file created with 0777 under a umask of 022 comes out as 0755, so this row passes only
        // if the mode is set outright on the new file.
        QTest::newRow("0777 past the umask") << 0777;
        // Linux may clear the set-id bits when a file is written or changes owner, so the mode has
        // to be right after the last of those steps, not just at creation.
        QTest::newRow("04755 set-user-id") << 04755;
        QTest::newRow("02775 set-group-id") << 02775;
    }

    void replacesAndKeepsMode() {
        QFETCH(int, mode);
        TempDir dir;
        const std::string path = dir.write("a.c", "old", static_cast<mode_t>(mode));
        QVERIFY(replaceContent(path, "new content").ok());
        QCOMPARE(readFile(path), std::string("new content"));
        // The mask drops the file type and keeps the permission and set-id bits: 0100644 becomes
        // 0644.
        QCOMPARE(int(statusOf(path).st_mode & 07777), mode);
        QCOMPARE(listNames(dir.path()), std::vector<std::string>{"a.c"});
    }

    // Another user's file, replaced by root, stays that user's.
    void keepsOwner() {
        if (::geteuid() != 0) {
            QSKIP("only a privileged process may give a file away");
        }
        TempDir dir;
        const std::string path = dir.write("theirs.c", "old");
        QVERIFY(::chown(path.c_str(), 65534, 65534) == 0);
        QVERIFY(replaceContent(path, "new").ok());
        QCOMPARE(statusOf(path).st_uid, uid_t(65534));
        QCOMPARE(statusOf(path).st_gid, gid_t(65534));
        QCOMPARE(readFile(path), std::string("new"));
    }

    // The temporary's name must fit beside a name close to the longest a folder allows.
    void longNames_data() {
        QTest::addColumn<int>("length");
        QTest::newRow("200") << 200;
        QTest::newRow("201") << 201;
        // The usual Linux file systems take names of at most 255 bytes, so a temporary named by
        // adding something to this name could not be created.
        QTest::newRow("255") << 255;
    }

    void longNames() {
        QFETCH(int, length);
        TempDir dir;
        // Two characters are left for ".c": a length of 255 gives 253 times 'n' and a name of
        // exactly 255 bytes.
        const std::string name = std::string(static_cast<std::size_t>(length) - 2, 'n') + ".c";
        const std::string path = dir.write(name, "old");
        QVERIFY(replaceContent(path, "new").ok());
        QCOMPARE(readFile(path), std::string("new"));
        QCOMPARE(listNames(dir.path()), std::vector<std::string>{name});
    }

    void largeContentInPieces() {
        TempDir dir;
        const std::string path = dir.write("big.c", "x");
        auto replace = beginReplace(path);
        QVERIFY(replace.ok());
        std::string expected;
        // The pieces run from 3 bytes ("0" and the line end) to 305 (i = 1199: four digits, 299
        // letters, two bytes), so their ends fall at ever different offsets. The "\r\n" must come
        // through unchanged.
        for (int i = 0; i < 5000; ++i) {
            const std::string piece = std::to_string(i) + std::string(i % 300, 'a') + "\r\n";
            QVERIFY(replace.value().write(piece).ok());
            expected += piece;
        }
        // A single write of 1048576 bytes right after the small ones: it must land behind all of
        // them, in order.
        const std::string huge(1 << 20, 'z');
        QVERIFY(replace.value().write(huge).ok());
        expected += huge;
        QVERIFY(replace.value().commit().ok());
        QCOMPARE(readFile(path), expected);
    }

    // A file without any write permission bit is never replaced, not even by root.
    void readOnlyFileRefused() {
        TempDir dir;
        const std::string path = dir.write("ro.c", "keep me", 0444);
        const auto result = replaceContent(path, "changed");
        QVERIFY(!result.ok());
        QCOMPARE(result.failure().path, path);
        // Root passes the system's permission checks, so the refusal has to rest on the mode bits
        // and not on a failed open.
        QCOMPARE(result.failure().reason, Reason::ReadOnly);
        QCOMPARE(readFile(path), std::string("keep me"));
        QCOMPARE(listNames(dir.path()), std::vector<std::string>{"ro.c"});
    }

    // A folder the user may not write: the temporary cannot be made, the original stays.
    void folderNotWritable() {
        TempDir dir;
        ::mkdir(dir.file("locked").c_str(), 0755);
        // Mode 0666 lets the child's user write the file itself, so the folder, set to 0555 below,
        // is the only obstacle left. The folder above it gets 0755 so that this user can reach it
        // at all.
        const std::string path = dir.write("locked/a.c", "original", 0666);
        ::chmod(dir.path().c_str(), 0755);
        ::chmod(dir.file("locked").c_str(), 0555);
        // The child can only hand back a number: 0 for the expected refusal, 1 if the replace went
        // through, 2 for any other reason.
        const int status = runInChildAsUser([&] {
            const Status replaced = replaceContent(path, "changed");
            // The true reason: the file may be written, its folder may not.
            return replaced.ok() ? 1 : replaced.failure().reason == Reason::FolderNotWritable ? 0 : 2;
        });
        QCOMPARE(status, 0);
        QCOMPARE(readFile(path), std::string("original"));
        QCOMPARE(listNames(dir.file("locked")), std::vector<std::string>{"a.c"});
    }

    // A file that other names share is left as it is: no name may keep old content.
    void hardLinkedFileLeft() {
        TempDir dir;
        const std::string path = dir.write("a.c", "original");
        const std::string other = dir.file("other-name.c");
        // Putting a new file at a.c would leave other-name.c on the old inode with the old
        // content, which is why the replace must be refused.
        QVERIFY(::link(path.c_str(), other.c_str()) == 0);
        const Status replaced = replaceContent(path, "changed");
        QVERIFY(!replaced.ok());
        QCOMPARE(replaced.failure().reason, Reason::HardLinks);
        // The detail carries the number of names: a.c and the link made above.
        QCOMPARE(replaced.failure().detail, std::string("2"));
        QCOMPARE(readFile(path), std::string("original"));
        QCOMPARE(statusOf(path).st_ino, statusOf(other).st_ino);
        QCOMPARE(listNames(dir.path()), (std::vector<std::string>{"a.c", "other-name.c"}));
    }

    void keepsOwnerAclAndAttributes_data() {
        // `layout` selects the owner, the folder's mode, the attributes and who does the
        // replacing; `kept` tells whether the replace must succeed or be refused with
        // OwnerNotKept.
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("kept");
        // A member of the file's group replaces a file of its own: everything is kept, the
        // group included, though new files of that user get another group.
        QTest::newRow("own file, group folder") << "own" << true;
        // The same in a set-group-id folder shared by the group.
        QTest::newRow("own file, set-group-id folder") << "own-setgid" << true;
        // A group-writable file of another user: it would change hands, so it is left.
        QTest::newRow("another user's file, shared folder") << "theirs" << false;
        // The folder's default ACL would give the new file an ACL the original lacks.
        QTest::newRow("no ACL, folder with a default ACL") << "default-acl" << true;
        // Root gives every file back to its owner.
        QTest::newRow("another user's file, as root") << "root" << true;
    }

    // Owner, group, permission bits, ACL and user attributes survive a replace made by
    // another user, or the file is left as it is.
    void keepsOwnerAclAndAttributes() {
        QFETCH(QString, layout);
        QFETCH(bool, kept);
        if (::geteuid() != 0) {
            QSKIP("the test becomes other users and hands files to them; it needs root");
        }
        // `tidier` does the replacing in every layout but "root". `third` owns the file in some
        // layouts and is the user named in the ACLs. The ids need no accounts, as the system calls
        // take plain numbers.
        const uid_t tidier = 65534, third = 4242;
        const gid_t team = 4300;
        TempDir dir;
        ::chmod(dir.path().c_str(), 0755);
        const std::string folder = dir.file("shared");
        QVERIFY(::mkdir(folder.c_str(), 0775) == 0);
        QVERIFY(::chown(folder.c_str(), 0, team) == 0);
        // In a set-group-id folder new files take the folder's group, here `team`. Elsewhere they
        // take the creator's own group, which for `tidier` is not `team`, so the group must be put
        // right by the replace.
        const bool setGroupId = layout == "own-setgid" || layout == "theirs";
        // mkdir applies the umask, so 0775 may have become 0755. The mode is set again because
        // `tidier` reaches this folder only as a member of `team` and needs the group's write
        // permission to create a file.
        QVERIFY(::chmod(folder.c_str(), setGroupId ? 02775 : 0775) == 0);
        const std::string path = folder + "/a.c";
        TempDir::writeTo(path, "original", 0664);
        // "theirs" and "root" have the same owner and differ in who replaces: `tidier` cannot give
        // a file to `third`, root can.
        const uid_t owner = layout == "theirs" || layout == "root" ? third : tidier;
        QVERIFY(::chown(path.c_str(), owner, team) == 0);
        std::vector<std::pair<std::string, std::string>> attributes;
        if (layout == "default-acl") {
            const std::string inherited = accessList({{kAclUserObj, 7, kAclNoId},
                                                      {kAclUser, 7, third},
                                                      {kAclGroupObj, 7, kAclNoId},
                                                      {kAclMask, 7, kAclNoId},
                                                      {kAclOther, 5, kAclNoId}});
            // Set only after a.c was written, so the original has not inherited it, while any file
            // created from now on does. `attributes` stays empty in this layout, so an ACL left on
            // the result fails the comparison of names.
            QVERIFY(::setxattr(folder.c_str(), "system.posix_acl_default", inherited.data(),
                               inherited.size(), 0) == 0);
        } else {
            // With an ACL in place, the group bits of the mode show the mask, so the 6, 6 and 4 of
            // owner, mask and others agree with the 0664 the file was written with.
            attributes.emplace_back("system.posix_acl_access",
                                    accessList({{kAclUserObj, 6, kAclNoId},
                                                {kAclUser, 4, third},
                                                {kAclGroupObj, 6, kAclNoId},
                                                {kAclMask, 6, kAclNoId},
                                                {kAclOther, 4, kAclNoId}}));
            attributes.emplace_back("user.origin", "kept with the file");
        }
        for (const auto& [name, value] : attributes) {
            // A file system that cannot hold these attributes cannot show whether they survive, so
            // the row is skipped and not failed.
            if (::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
                QSKIP(qPrintable(QString("the file system of %1 refuses %2: %3")
                                     .arg(QString::fromStdString(dir.path()),
                                          QString::fromStdString(name), std::strerror(errno))));
            }
        }
        // Taken after the owner and the attributes are set, since either may alter the mode; the
        // result is compared with this state.
        const struct stat before = statusOf(path);
        const auto replace = [&] {
            const Status replaced = replaceContent(path, "changed");
            if (replaced.ok()) {
                return 0;
            }
            // 3 for the one refusal expected; the others tell their reason's number.
            return replaced.failure().reason == Reason::OwnerNotKept
                       ? 3
                       : 10 + static_cast<int>(replaced.failure().reason);
        };
        // Only the child takes on the other user and groups. The test stays root, so it can go on
        // to inspect the outcome.
        const int status = layout == "root"
                               ? replace()
                               : runInChildAs(TestUser{tidier, tidier, {tidier, team}}, replace);
        QCOMPARE(status, kept ? 0 : 3);
        QCOMPARE(readFile(path), std::string(kept ? "changed" : "original"));
        const struct stat after = statusOf(path);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(int(after.st_mode & 07777), int(before.st_mode & 07777));
        QCOMPARE(attributeNames(path), namesOf(attributes));
        for (const auto& [name, value] : attributes) {
            QCOMPARE(attribute(path, name), std::optional<std::string>(value));
        }
        QCOMPARE(listNames(folder), std::vector<std::string>{"a.c"});
    }

    // A write that fails midway (the file size limit stands in for a full disk).
    void writeFailsMidway() {
        TempDir dir;
        const std::string original(64 * 1024, 'o');
        // The file's 0666 and the folder's 0777 let the child's user make a temporary here, so
        // that the size limit is what stops the replace.
        const std::string path = dir.write("a.c", original, 0666);
        ::chmod(dir.path().c_str(), 0777);
        const int status = runInChildAsUser([&] {
            // Passing the limit raises SIGXFSZ, which ends a process by default. With the signal
            // ignored, the write fails with an error instead, and the replace gets the chance to
            // clean up.
            std::signal(SIGXFSZ, SIG_IGN);
            // The limit of 16 KiB holds for the child alone, so the parent's own files are not
            // affected.
            rlimit limit{16 * 1024, 16 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            auto replace = beginReplace(path);
            if (!replace.ok()) {
                return 2;
            }
            const std::string content(1 << 20, 'n');
            // The content is 1 MiB, 64 times the limit. The error may show in write or only in
            // commit; either counts as the expected failure and gives 0, while 1 means that the
            // commit claimed success.
            const bool wrote = replace.value().write(content).ok();
            const bool committed = wrote && replace.value().commit().ok();
            return committed ? 1 : 0;
        });
        ::chmod(dir.path().c_str(), 0700);
        QCOMPARE(status, 0);
        QCOMPARE(readFile(path), original);
        QCOMPARE(listNames(dir.path()), std::vector<std::string>{"a.c"});
    }

    void droppedReplaceLeavesNothing() {
        TempDir dir;
        const std::string path = dir.write("a.c", "original");
        {
            // The replace lives only in this block and is never committed, so its destruction at
            // the closing brace has to remove the temporary.
            auto replace = beginReplace(path);
            QVERIFY(replace.ok());
            QVERIFY(replace.value().write("partial").ok());
            // a.c and the temporary: this proves that there was something to remove.
            QCOMPARE(listNames(dir.path()).size(), std::size_t(2));
        }
        QCOMPARE(readFile(path), std::string("original"));
        QCOMPARE(listNames(dir.path()), std::vector<std::string>{"a.c"});
    }

    void originalChangedBeforeCommit_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("appended to") << "append" << QByteArray("original+more");
        QTest::newRow("rewritten, same size") << "rewrite" << QByteArray("ORIGINAL");
        QTest::newRow("replaced by another file") << "replace" << QByteArray("other");
        QTest::newRow("replaced by a symbolic link") << "symlink" << QByteArray("outside");
        // A null QByteArray means that no file is expected, and the test turns it into an empty
        // FileContent. The other rows give the content to be found.
        QTest::newRow("removed") << "remove" << QByteArray();
    }

    // What the user did to the file while its new content was made is what stays.
    void originalChangedBeforeCommit() {
        QFETCH(QString, change);
        QFETCH(QByteArray, after);
        TempDir dir;
        TempDir elsewhere;
        const std::string outside = elsewhere.write("target.c", "outside");
        const std::string path = dir.write("a.c", "original");
        // Taken before the replace begins; the "rewrite" row derives its new time from it.
        const struct stat read = statusOf(path);
        auto replace = beginReplace(path);
        QVERIFY(replace.ok());
        QVERIFY(replace.value().write("tidied").ok());
        if (change == "append") {
            TempDir::writeTo(path, "original+more");
        } else if (change == "rewrite") {
            // Same size and inode: only the time tells; make sure it moves.
            struct timespec times[2] = {{0, UTIME_OMIT}, {read.st_mtim.tv_sec + 1, 0}};
            // Written first, because writing sets the time itself. The time then becomes the next
            // full second after the old one, say 101.0 after 100.7, so it differs even if both
            // writes fell within one tick of the clock. The access time is left out.
            TempDir::writeTo(path, "ORIGINAL");
            QVERIFY(::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0);
        } else if (change == "replace") {
            // The name stays and the inode changes, so a check that looks at the name alone would
            // miss it.
            const std::string other = dir.write("b.tmp", "other");
            QVERIFY(::rename(other.c_str(), path.c_str()) == 0);
        } else if (change == "symlink") {
            QVERIFY(::unlink(path.c_str()) == 0);
            // The target lies in another folder and must keep its content: the commit may neither
            // write through the link nor put a file in its place.
            QVERIFY(::symlink(outside.c_str(), path.c_str()) == 0);
        } else {
            QVERIFY(::unlink(path.c_str()) == 0);
        }
        const Status committed = replace.value().commit();
        QVERIFY(!committed.ok());
        QCOMPARE(committed.failure().path, path);
        // Reading goes through the link, so the symlink row finds the target's content here; that
        // the link itself still stands is checked at the end.
        QCOMPARE(readFile(path), after.isNull() ? FileContent() : after.toStdString());
        QCOMPARE(readFile(outside), std::string("outside"));
        QCOMPARE(listNames(dir.path()),
                 change == "remove" ? std::vector<std::string>{} : std::vector<std::string>{"a.c"});
        if (change == "symlink") {
            QVERIFY(S_ISLNK(statusOf(path).st_mode));
        }
    }

    void originalChangedAtTheLastMoment_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("removed") << "remove" << QByteArray();
        QTest::newRow("appended to") << "append" << QByteArray("original+more");
        QTest::newRow("replaced by another file") << "replace" << QByteArray("other");
        QTest::newRow("replaced by a symbolic link") << "symlink" << QByteArray("outside");
    }

    // Between the last look at the original and the new content taking its place: a file
    // removed then is never brought back, and whatever else was done to it stays.
    void originalChangedAtTheLastMoment() {
        QFETCH(QString, change);
        QFETCH(QByteArray, after);
        TempDir dir;
        TempDir elsewhere;
        // `outside` and `done` are static so that the hook below can read them without captures.
        // Each row assigns them anew, as in the lease test.
        static std::string outside;
        outside = elsewhere.write("target.c", "outside");
        const std::string path = dir.write("a.c", "original");
        static QString done;
        done = change;
        // Runs inside commit and works through the folder descriptor and the name it is given, so
        // it hits the very entry that is about to be replaced.
        beforePutInPlace = [](int folder, const std::string& name) {
            if (done == "remove") {
                (void)::unlinkat(folder, name.c_str(), 0);
            } else if (done == "append") {
                // The inode stays and the file grows from 8 to 13 bytes, "original" followed by
                // "+more".
                const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_APPEND);
                (void)!::write(fd, "+more", 5);
                ::close(fd);
            } else if (done == "replace") {
                // The rename uses up b.tmp, so the folder must still list a.c alone afterwards.
                const int fd = ::openat(folder, "b.tmp", O_WRONLY | O_CREAT, 0644);
                (void)!::write(fd, "other", 5);
                ::close(fd);
                (void)::renameat(folder, "b.tmp", folder, name.c_str());
            } else {
                (void)::unlinkat(folder, name.c_str(), 0);
                (void)::symlinkat(outside.c_str(), folder, name.c_str());
            }
        };
        auto replace = beginReplace(path);
        QVERIFY(replace.ok());
        QVERIFY(replace.value().write("tidied").ok());
        const Status committed = replace.value().commit();
        // Cleared before the checks, so that one that fails does not leave the hook active for
        // later tests.
        beforePutInPlace = nullptr;
        QVERIFY(!committed.ok());
        // Only a missing name counts as removed; a grown file, another file and a link all count
        // as changed.
        QCOMPARE(committed.failure().reason,
                 change == "remove" ? Reason::RemovedWhileTidied : Reason::ChangedWhileTidied);
        QCOMPARE(readFile(path), after.isNull() ? FileContent() : after.toStdString());
        QCOMPARE(readFile(outside), std::string("outside"));
        QCOMPARE(listNames(dir.path()),
                 change == "remove" ? std::vector<std::string>{} : std::vector<std::string>{"a.c"});
    }

    void newFile_data() {
        QTest::addColumn<bool>("takenMeanwhile");
        QTest::newRow("name free") << false;
        QTest::newRow("name taken meanwhile") << true;
    }

    // A new file bears its name only once complete, and never takes a name someone else
    // took while it was written.
    void newFile() {
        QFETCH(bool, takenMeanwhile);
        TempDir dir;
        // The mode 0640 is unlike the usual 0644, so finding it on the new file shows that it was
        // taken from the source.
        const std::string like = dir.write("a.c", "source", 0640);
        const std::string path = dir.file("a.c.orig");
        auto folder = Folder::open(dir.path());
        QVERIFY(folder.ok());
        auto source = openRegularFileAt(AT_FDCWD, like, like);
        QVERIFY(source.ok());
        auto made = SafeReplace::beginNew(folder.value(), "a.c.orig", source.value());
        QVERIFY(made.ok());
        QVERIFY(made.value().write("kept copy").ok());
        QVERIFY(!readFile(path));
        if (takenMeanwhile) {
            TempDir::writeTo(path, "someone else's");
        }
        const Status committed = made.value().commit();
        // With the name taken, the commit must fail, so it cannot be a plain rename, which would
        // silently overwrite the other file.
        QCOMPARE(committed.ok(), !takenMeanwhile);
        QCOMPARE(readFile(path), std::string(takenMeanwhile ? "someone else's" : "kept copy"));
        if (!takenMeanwhile) {
            QCOMPARE(int(statusOf(path).st_mode & 07777), 0640);
        }
        // The list is the same in both rows, as a.c.orig exists either way; a third name would be
        // a leftover temporary.
        QCOMPARE(listNames(dir.path()), (std::vector<std::string>{"a.c", "a.c.orig"}));
    }

    void openRefusesOtherKinds_data() {
        QTest::addColumn<QString>("kind");
        // Reason can be a column type because it is declared to Qt's meta types at the top.
        QTest::addColumn<Reason>("reason");
        QTest::addColumn<int>("error");
        // `error` holds an errno value only where the reason is System; the other reasons carry 0.
        QTest::newRow("fifo") << "fifo" << Reason::NotRegular << 0;
        QTest::newRow("folder") << "folder" << Reason::System << EISDIR;
        QTest::newRow("symlink") << "symlink" << Reason::SymbolicLink << 0;
        QTest::newRow("missing") << "missing" << Reason::System << ENOENT;
    }

    void openRefusesOtherKinds() {
        QFETCH(QString, kind);
        QFETCH(Reason, reason);
        QFETCH(int, error);
        TempDir dir;
        const std::string target = dir.write("real.c", "x");
        const std::string path = dir.file("x.c");
        if (kind == "fifo") {
            // A plain open of a fifo for reading waits for a writer, and there is none here, so
            // the refusal must come without blocking or the test hangs.
            QVERIFY(::mkfifo(path.c_str(), 0644) == 0);
        } else if (kind == "folder") {
            QVERIFY(::mkdir(path.c_str(), 0755) == 0);
        } else if (kind == "symlink") {
            // The link leads to a good regular file, so an open that followed it would succeed and
            // fail this row.
            QVERIFY(::symlink(target.c_str(), path.c_str()) == 0);
        }
        // In the "missing" row nothing has been created at `path`, which gives ENOENT.
        const auto opened = openRegularFileAt(AT_FDCWD, path, path);
        QVERIFY(!opened.ok());
        QCOMPARE(opened.failure().path, path);
        QCOMPARE(opened.failure().reason, reason);
        QCOMPARE(opened.failure().error, error);
    }

    void byteOrderMarks_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("wide");
        // The length is given because the bytes contain zeros, at which a C string would end. The
        // literal is split because a hex escape takes in every hex digit that follows, and 'a' is
        // one.
        QTest::newRow("UTF-16 LE") << QByteArray("\xff\xfe" "a\0", 4) << true;
        QTest::newRow("UTF-16 BE") << QByteArray("\xfe\xff\0a", 4) << true;
        // These bytes also begin with the UTF-16 LE mark, so both readings give true.
        QTest::newRow("UTF-32 LE") << QByteArray("\xff\xfe\0\0", 4) << true;
        // This mark starts with two zero bytes, so it is recognised only by looking at all four.
        QTest::newRow("UTF-32 BE") << QByteArray("\0\0\xfe\xff", 4) << true;
        QTest::newRow("UTF-8 BOM is narrow") << QByteArray("\xef\xbb\xbfint") << false;
        QTest::newRow("GBK") << QByteArray("\xd6\xd0") << false;
        QTest::newRow("empty") << QByteArray() << false;
        // Shorter than the shortest wide mark, which has two bytes, so the answer is false.
        QTest::newRow("lone FF") << QByteArray("\xff") << false;
    }

    void byteOrderMarks() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, wide);
        // The view is built with its size, so the zero bytes reach the function.
        QCOMPARE(startsWithWideByteOrderMark(std::string_view(bytes.data(), bytes.size())), wide);
    }
};

// Runs the tests without creating an application object, as nothing here needs an event loop. The
// include below brings in the meta-object code, needed because the Q_OBJECT class is defined in a
// source file.
QTEST_APPLESS_MAIN(TestSafeReplace)
#include "test_safe_replace.moc"
