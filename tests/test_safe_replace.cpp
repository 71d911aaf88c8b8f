// Replacing a file's content never loses it.
#include "core/file_bytes.h"
#include "core/safe_replace.h"
#include "core/text_checks.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

#include <QtTest>
#include <cerrno>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_METATYPE(tarvelin::Reason)

using namespace tarvelin;
using namespace tarvelin::testing;

class TestSafeReplace : public QObject {
    Q_OBJECT

private slots:
    void replacesAndKeepsMode_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("0644") << 0644;
        QTest::newRow("0600") << 0600;
        QTest::newRow("0755") << 0755;
        QTest::newRow("0664") << 0664;
        QTest::newRow("0200 write only") << 0200;
        QTest::newRow("0777 past the umask") << 0777;
        QTest::newRow("04755 set-user-id") << 04755;
        QTest::newRow("02775 set-group-id") << 02775;
    }

    void replacesAndKeepsMode() {
        QFETCH(int, mode);
        TempDir dir;
        const std::string path = dir.write("a.c", "old", static_cast<mode_t>(mode));
        QVERIFY(replaceFile(path, statusOf(path), "new content").ok());
        QCOMPARE(readFile(path), std::string("new content"));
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
        QVERIFY(replaceFile(path, statusOf(path), "new").ok());
        QCOMPARE(statusOf(path).st_uid, uid_t(65534));
        QCOMPARE(statusOf(path).st_gid, gid_t(65534));
        QCOMPARE(readFile(path), std::string("new"));
    }

    // The temporary's name must fit beside a name close to the longest a folder allows.
    void longNames_data() {
        QTest::addColumn<int>("length");
        QTest::newRow("200") << 200;
        QTest::newRow("201") << 201;
        QTest::newRow("255") << 255;
    }

    void longNames() {
        QFETCH(int, length);
        TempDir dir;
        const std::string name = std::string(static_cast<std::size_t>(length) - 2, 'n') + ".c";
        const std::string path = dir.write(name, "old");
        QVERIFY(replaceFile(path, statusOf(path), "new").ok());
        QCOMPARE(readFile(path), std::string("new"));
        QCOMPARE(listNames(dir.path()), std::vector<std::string>{name});
    }

    void largeContentInPieces() {
        TempDir dir;
        const std::string path = dir.write("big.c", "x");
        auto replace = SafeReplace::begin(path, statusOf(path));
        QVERIFY(replace.ok());
        std::string expected;
        for (int i = 0; i < 5000; ++i) {
            const std::string piece = std::to_string(i) + std::string(i % 300, 'a') + "\r\n";
            QVERIFY(replace.value().write(piece).ok());
            expected += piece;
        }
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
        const auto result = replaceFile(path, statusOf(path), "changed");
        QVERIFY(!result.ok());
        QCOMPARE(result.failure().path, path);
        QCOMPARE(result.failure().reason, Reason::ReadOnly);
        QCOMPARE(readFile(path), std::string("keep me"));
        QCOMPARE(listNames(dir.path()), std::vector<std::string>{"ro.c"});
    }

    // A folder the user may not write: the temporary cannot be made, the original stays.
    void folderNotWritable() {
        TempDir dir;
        ::mkdir(dir.file("locked").c_str(), 0755);
        const std::string path = dir.write("locked/a.c", "original", 0666);
        ::chmod(dir.path().c_str(), 0755);
        ::chmod(dir.file("locked").c_str(), 0555);
        const int status = runInChildAsUser([&] {
            return replaceFile(path, statusOf(path), "changed").ok() ? 1 : 0;
        });
        QCOMPARE(status, 0);
        QCOMPARE(readFile(path), std::string("original"));
        QCOMPARE(listNames(dir.file("locked")), std::vector<std::string>{"a.c"});
    }

    // A write that fails midway (the file size limit stands in for a full disk).
    void writeFailsMidway() {
        TempDir dir;
        const std::string original(64 * 1024, 'o');
        const std::string path = dir.write("a.c", original, 0666);
        ::chmod(dir.path().c_str(), 0777);
        const int status = runInChildAsUser([&] {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{16 * 1024, 16 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            auto replace = SafeReplace::begin(path, statusOf(path));
            if (!replace.ok()) {
                return 2;
            }
            const std::string content(1 << 20, 'n');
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
            auto replace = SafeReplace::begin(path, statusOf(path));
            QVERIFY(replace.ok());
            QVERIFY(replace.value().write("partial").ok());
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
        const struct stat read = statusOf(path);
        auto replace = SafeReplace::begin(path, read);
        QVERIFY(replace.ok());
        QVERIFY(replace.value().write("tidied").ok());
        if (change == "append") {
            TempDir::writeTo(path, "original+more");
        } else if (change == "rewrite") {
            // Same size and inode: only the time tells; make sure it moves.
            struct timespec times[2] = {{0, UTIME_OMIT}, {read.st_mtim.tv_sec + 1, 0}};
            TempDir::writeTo(path, "ORIGINAL");
            QVERIFY(::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0);
        } else if (change == "replace") {
            const std::string other = dir.write("b.tmp", "other");
            QVERIFY(::rename(other.c_str(), path.c_str()) == 0);
        } else if (change == "symlink") {
            QVERIFY(::unlink(path.c_str()) == 0);
            QVERIFY(::symlink(outside.c_str(), path.c_str()) == 0);
        } else {
            QVERIFY(::unlink(path.c_str()) == 0);
        }
        const Status committed = replace.value().commit();
        QVERIFY(!committed.ok());
        QCOMPARE(committed.failure().path, path);
        QCOMPARE(readFile(path), after.isNull() ? FileContent() : after.toStdString());
        QCOMPARE(readFile(outside), std::string("outside"));
        QCOMPARE(listNames(dir.path()),
                 change == "remove" ? std::vector<std::string>{} : std::vector<std::string>{"a.c"});
        if (change == "symlink") {
            QVERIFY(S_ISLNK(statusOf(path).st_mode));
        }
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
        const std::string like = dir.write("a.c", "source", 0640);
        const std::string path = dir.file("a.c.orig");
        auto folder = Folder::open(dir.path());
        QVERIFY(folder.ok());
        auto source = openRegularFile(like);
        QVERIFY(source.ok());
        auto made = SafeReplace::beginNew(folder.value(), "a.c.orig", source.value());
        QVERIFY(made.ok());
        QVERIFY(made.value().write("kept copy").ok());
        QVERIFY(!readFile(path));
        if (takenMeanwhile) {
            TempDir::writeTo(path, "someone else's");
        }
        const Status committed = made.value().commit();
        QCOMPARE(committed.ok(), !takenMeanwhile);
        QCOMPARE(readFile(path), std::string(takenMeanwhile ? "someone else's" : "kept copy"));
        if (!takenMeanwhile) {
            QCOMPARE(int(statusOf(path).st_mode & 07777), 0640);
        }
        QCOMPARE(listNames(dir.path()), (std::vector<std::string>{"a.c", "a.c.orig"}));
    }

    void openRefusesOtherKinds_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<Reason>("reason");
        QTest::addColumn<int>("error");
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
            QVERIFY(::mkfifo(path.c_str(), 0644) == 0);
        } else if (kind == "folder") {
            QVERIFY(::mkdir(path.c_str(), 0755) == 0);
        } else if (kind == "symlink") {
            QVERIFY(::symlink(target.c_str(), path.c_str()) == 0);
        }
        const auto opened = openRegularFile(path);
        QVERIFY(!opened.ok());
        QCOMPARE(opened.failure().path, path);
        QCOMPARE(opened.failure().reason, reason);
        QCOMPARE(opened.failure().error, error);
    }

    void byteOrderMarks_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("wide");
        QTest::newRow("UTF-16 LE") << QByteArray("\xff\xfe" "a\0", 4) << true;
        QTest::newRow("UTF-16 BE") << QByteArray("\xfe\xff\0a", 4) << true;
        QTest::newRow("UTF-32 LE") << QByteArray("\xff\xfe\0\0", 4) << true;
        QTest::newRow("UTF-32 BE") << QByteArray("\0\0\xfe\xff", 4) << true;
        QTest::newRow("UTF-8 BOM is narrow") << QByteArray("\xef\xbb\xbfint") << false;
        QTest::newRow("GBK") << QByteArray("\xd6\xd0") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("lone FF") << QByteArray("\xff") << false;
    }

    void byteOrderMarks() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, wide);
        QCOMPARE(startsWithWideByteOrderMark(std::string_view(bytes.data(), bytes.size())), wide);
    }
};

QTEST_APPLESS_MAIN(TestSafeReplace)
#include "test_safe_replace.moc"
