// A batch meeting faults: writes that fail, a folder that turns read-only, files that change
// under it. Originals stay byte for byte, nothing is left behind, every failure is told.
#include "tests/support/processes.h"
#include "tests/support/engine_fixture.h"
#include "core/file_size_limit.h"
#include "core/folder.h"
#include "core/safe_replace.h"
#include "engine/pass_one.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "engine/tidy_engine.h"
#include "tests/support/tree_snapshot.h"

#include <QtTest>

#include <chrono>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvelin;
using namespace tarvelin::testing;

namespace {

using Fixture = EngineFixture;

// A source of `lines` numbered lines, each followed by an empty one, and its tidied form.
struct Source {
    std::string original;
    std::string tidied;
};

Source numberedSource(const std::string& tag, int lines) {
    Source source;
    for (int i = 0; i < lines; ++i) {
        const std::string line = "int " + tag + "_" + std::to_string(i) + ";\r\n";
        source.original += line + "\r\n";
        source.tidied += line;
    }
    return source;
}

// What became of one source: "tidied", "original" or "other".
std::string stateOf(const std::string& path, const Source& source) {
    const std::optional<std::string> now = readFile(path);
    return now == source.tidied ? "tidied" : now == source.original ? "original" : "other";
}

// The names in `folder` other than `expected`: what a batch left behind.
std::vector<std::string> leftovers(const std::string& folder, std::vector<std::string> expected) {
    std::vector<std::string> names = listNames(folder);
    std::erase_if(names, [&](const std::string& name) {
        return std::find(expected.begin(), expected.end(), name) != expected.end();
    });
    return names;
}

// A failure as the text a child reports it in: its path, its reason's number, its error
// number and its detail.
std::string failureText(const Failure& failure) {
    return failure.path + " " + std::to_string(static_cast<int>(failure.reason)) + " " +
           std::to_string(failure.error) + " " + failure.detail;
}

// All messages a batch gave, one per line (its id and count), with the files it names below
// it, indented.
std::string messagesText(const std::vector<Message>& shown) {
    std::string all;
    for (const Message& message : shown) {
        all += std::to_string(static_cast<int>(message.id)) + " " + std::to_string(message.count) +
               " " + message.path + "\n";
        for (const Failure& failure : message.failures) {
            all += "\t" + failureText(failure) + "\n";
        }
        for (const UnformattedFile& file : message.unformatted) {
            all += "\t" + failureText(file.failure) + (file.linesRemoved ? " removed" : "") + "\n";
        }
        for (const Failure& note : message.notes) {
            all += "\t" + failureText(note) + "\n";
        }
    }
    return all;
}

// The text messagesText() gives for the completion message of `count` files.
std::string doneLine(long long count) {
    return std::to_string(static_cast<int>(MessageId::Done)) + " " + std::to_string(count) + " \n";
}

// The text messagesText() gives for the heading of a message naming what was left alone.
std::string leftAloneLine() {
    return std::to_string(static_cast<int>(MessageId::LeftAlone)) + " 0 \n";
}

// A folder of small sources that tidy within any limit and large ones that cannot.
struct SmallAndLarge {
    std::vector<std::string> names{"a.c", "b.h", "large1.c", "large2.c"};
    std::vector<Source> sources{numberedSource("a", 20), numberedSource("b", 30),
                                numberedSource("large1", 12000), numberedSource("large2", 9000)};
    bool large(std::size_t i) const { return names[i].starts_with("large"); }
};

// The one outcome of each file of the batch's report, what each count comes to, and the
// files given to a formatter.
std::string outcomesText(const Fixture& f) {
    const BatchReport& report = f.engine.report();
    std::string text;
    for (std::size_t i = 0; i < report.files.size(); ++i) {
        const FileOutcome& outcome = report.files[i];
        text += report.names[i] + " " + std::to_string(static_cast<int>(outcome.tidy)) + "/" +
                std::to_string(static_cast<int>(outcome.format)) +
                (outcome.failure ? " failed" : "") + "\n";
    }
    const BatchCounts c = report.counts();
    text += "files " + std::to_string(c.files) + " = changed " + std::to_string(c.changed) +
            " + unchanged " + std::to_string(c.unchanged) + " + failed " +
            std::to_string(c.failed) + " + not reached " + std::to_string(c.notReached) + "\n";
    for (const auto& argv : f.fakes.processes.started) {
        text += "formatted " + argv.back() + "\n";
    }
    return text;
}

// Runs a whole batch over `folder` and reports each source's state, what is left in the
// folder, the messages and the batch's report, as text for the test process to check.
std::string batchReport(const std::string& folder, const SmallAndLarge& set) {
    Fixture f;
    f.chosenPath = folder + "/a.c";
    f.runBatch();
    f.finishFormatters();
    std::string report;
    for (std::size_t i = 0; i < set.names.size(); ++i) {
        report += set.names[i] + " " + stateOf(folder + "/" + set.names[i], set.sources[i]) + "\n";
    }
    std::vector<std::string> expected = set.names;
    expected.push_back("pad");
    for (const std::string& name : leftovers(folder, expected)) {
        report += "left " + name + "\n";
    }
    return report + messagesText(f.messages()) + outcomesText(f);
}

// The report a batch over SmallAndLarge gives when every large file failed with `reason`.
std::string expectedReport(const std::string& folder, const SmallAndLarge& set,
                           const Failure& reason) {
    std::string report;
    std::string failed;
    for (std::size_t i = 0; i < set.names.size(); ++i) {
        report += set.names[i] + (set.large(i) ? " original\n" : " tidied\n");
        if (set.large(i)) {
            Failure failure = reason;
            failure.path = folder + "/" + set.names[i];
            failed += "\t" + failureText(failure) + "\n";
        }
    }
    // A file pass 1 left is never given to a formatter: one outcome for each file.
    const auto outcome = [](TidyOutcome tidy, FormatOutcome format) {
        return std::to_string(static_cast<int>(tidy)) + "/" +
               std::to_string(static_cast<int>(format));
    };
    std::string outcomes;
    std::string formatted;
    for (std::size_t i = 0; i < set.names.size(); ++i) {
        outcomes += set.names[i] + " " +
                    (set.large(i) ? outcome(TidyOutcome::Left, FormatOutcome::NotGiven) + " failed"
                                  : outcome(TidyOutcome::Tidied, FormatOutcome::InStyle)) +
                    "\n";
        formatted += set.large(i) ? "" : "formatted ./" + set.names[i] + "\n";
    }
    return report + doneLine(4) + leftAloneLine() + failed + outcomes +
           "files 4 = changed 2 + unchanged 0 + failed 2 + not reached 0\n" + formatted;
}

// Gives the calling process a mount namespace of its own, as root or as an unprivileged
// user mapped to root; false when this system allows neither.
bool ownMountNamespace() {
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return false;
        }
        TempDir::writeTo("/proc/self/setgroups", "deny");
        TempDir::writeTo("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        TempDir::writeTo("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Fills the file system of `folder` with a file "pad", then frees `room` bytes of it.
bool fillLeaving(const std::string& folder, off_t room) {
    const std::string pad = folder + "/pad";
    const int fd = ::open(pad.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return false;
    }
    const std::string block(4096, 'p');
    off_t size = 0;
    while (::write(fd, block.data(), block.size()) > 0) {
        size += static_cast<off_t>(block.size());
    }
    const bool full = errno == ENOSPC;
    const bool freed = ::ftruncate(fd, std::max<off_t>(0, size - room)) == 0;
    ::close(fd);
    return full && freed;
}

} // namespace

class TestBatchFaults : public QObject {
    Q_OBJECT

private slots:
    void writesThatFail_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("file size limit") << "limit";
        QTest::newRow("full file system") << "full";
    }

    // Small sources are tidied, the large ones fail whole: each stays byte for byte, no
    // temporary stays behind, each is named in the failure message, and each has one outcome
    // (a large one is never given to a formatter), the counts adding up to the files.
    void writesThatFail() {
        QFETCH(QString, fault);
        TempDir dir;
        const std::string folder = dir.file("src");
        QVERIFY(::mkdir(folder.c_str(), 0755) == 0);
        const SmallAndLarge set;
        const auto populate = [&] {
            for (std::size_t i = 0; i < set.names.size(); ++i) {
                TempDir::writeTo(folder + "/" + set.names[i], set.sources[i].original);
            }
        };
        const ChildOutcome outcome = runWithReport([&]() -> std::string {
            // What the program does first; without it the first large write ends the batch.
            treatFileSizeLimitAsWriteError();
            if (fault == "limit") {
                populate();
                const rlimit limit{64 * 1024, RLIM_INFINITY};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            } else {
                if (!ownMountNamespace() ||
                    ::mount("tarvelin-test", folder.c_str(), "tmpfs", 0, "size=1m") != 0) {
                    return "skip";
                }
                populate();
                if (!fillLeaving(folder, 64 * 1024)) {
                    return "could not fill the file system";
                }
            }
            return batchReport(folder, set);
        });
        if (outcome.report == "skip") {
            QSKIP("this system lets no test mount a file system");
        }
        QCOMPARE(outcome.exitStatus, 0);
        const Failure reason = systemFailure("", fault == "limit" ? EFBIG : ENOSPC);
        QCOMPARE(QString::fromStdString(outcome.report),
                 QString::fromStdString(expectedReport(folder, set, reason)));
    }

    // The folder turns read-only while the second file is in hand: that file and the rest
    // fail whole and are told; the first one was tidied.
    void folderTurnsReadOnly() {
        TempDir dir;
        const std::string folder = dir.file("src");
        QVERIFY(::mkdir(folder.c_str(), 0755) == 0);
        const std::vector<std::string> names{"a.c", "b.c", "c.h"};
        std::vector<Source> sources;
        for (const std::string& name : names) {
            sources.push_back(numberedSource(name.substr(0, 1), 50));
            TempDir::writeTo(folder + "/" + name, sources.back().original);
        }
        // The child runs as nobody when the tests run as root, whom permissions do not bind.
        ::chmod(dir.path().c_str(), 0755);
        if (::geteuid() == 0) {
            QVERIFY(::chown(folder.c_str(), 65534, 65534) == 0);
            for (const std::string& name : names) {
                QVERIFY(::chown((folder + "/" + name).c_str(), 65534, 65534) == 0);
            }
        }
        const ChildOutcome outcome = runWithReport(
            [&] {
                Fixture f;
                // Once the first file is done, before the second is opened.
                f.atStep = [&](int step) {
                    if (step == 1) {
                        ::chmod(folder.c_str(), 0555);
                    }
                    return Then::Go;
                };
                f.chosenPath = folder + "/a.c";
                f.runBatch();
                f.finishFormatters();
                return messagesText(f.messages());
            },
            ChildUser::Unprivileged);
        ::chmod(folder.c_str(), 0755);
        QCOMPARE(outcome.exitStatus, 0);
        QCOMPARE(stateOf(folder + "/a.c", sources[0]), std::string("tidied"));
        QCOMPARE(stateOf(folder + "/b.c", sources[1]), std::string("original"));
        QCOMPARE(stateOf(folder + "/c.h", sources[2]), std::string("original"));
        QCOMPARE(leftovers(folder, names), std::vector<std::string>{});
        const auto denied = [&](const std::string& name) {
            return "\t" + failureText(Failure{folder + "/" + name, Reason::FolderNotWritable, EACCES}) +
                   "\n";
        };
        QCOMPARE(outcome.report, doneLine(3) + leftAloneLine() + denied("b.c") + denied("c.h"));
    }

    void folderSwappedMidBatch_data() {
        QTest::addColumn<QString>("when");
        QTest::addColumn<int>("tidied");
        QTest::addColumn<int>("started");
        // Once a.c is tidied, before b.c is opened.
        QTest::newRow("while pass 1 tidies") << "tidying" << 1 << 0;
        // As the first formatter starts: every file is tidied, one formatter is started.
        QTest::newRow("while pass 2 starts formatters") << "formatting" << 3 << 1;
    }

    // The owner of the folder swaps it for a link to a private folder of the tidying user while
    // the batch runs: nothing in the private folder is written, the files already handled are
    // in the folder itself (wherever it is now), formatters start in that folder, and the batch
    // stops and says why.
    void folderSwappedMidBatch() {
        QFETCH(QString, when);
        QFETCH(int, tidied);
        QFETCH(int, started);
        TempDir root;
        ::chmod(root.path().c_str(), 0755);
        const std::string home = root.file("home");
        const std::string folder = home + "/src";
        const std::string moved = home + "/src.old";
        const std::string secret = root.file("private");
        QVERIFY(::mkdir(home.c_str(), 0755) == 0);
        QVERIFY(::mkdir(folder.c_str(), 0755) == 0);
        QVERIFY(::mkdir(secret.c_str(), 0700) == 0);
        const std::vector<std::string> names{"a.c", "b.c", "c.c"};
        std::vector<Source> sources;
        for (const std::string& name : names) {
            sources.push_back(numberedSource(name.substr(0, 1), 200));
            TempDir::writeTo(folder + "/" + name, sources.back().original, 0666);
            TempDir::writeTo(secret + "/" + name, sources.back().original, 0600);
        }
        // The folder's owner: another user where the tests may become one.
        const bool root0 = ::geteuid() == 0;
        const TestUser owner{4242, 4242, {4242}};
        if (root0) {
            QVERIFY(::chown(home.c_str(), owner.uid, owner.gid) == 0);
            QVERIFY(::chown(folder.c_str(), owner.uid, owner.gid) == 0);
        }
        const TreeSnapshot secretBefore = snapshotTree(secret);
        const struct stat original = statusOf(folder);
        const auto swap = [&] {
            const auto body = [&] {
                return ::rename(folder.c_str(), moved.c_str()) == 0 &&
                               ::symlink(secret.c_str(), folder.c_str()) == 0
                           ? 0
                           : 1;
            };
            return (root0 ? runInChildAs(owner, body) : body()) == 0;
        };
        bool swapped = false;
        Fixture f;
        if (when == "tidying") {
            f.atStep = [&](int step) {
                if (step == 1) {
                    swapped = swap();
                }
                return Then::Go;
            };
        } else {
            f.fakes.processes.onStart = [&](const std::vector<std::string>&) {
                if (!swapped) {
                    swapped = swap();
                }
            };
        }
        f.chosenPath = folder + "/a.c";
        f.runBatch();
        f.finishFormatters();
        QVERIFY(swapped);

        QCOMPARE(snapshotTree(secret), secretBefore);
        for (std::size_t i = 0; i < names.size(); ++i) {
            QCOMPARE(stateOf(moved + "/" + names[i], sources[i]),
                     std::string(static_cast<int>(i) < tidied ? "tidied" : "original"));
        }
        QCOMPARE(leftovers(moved, names), std::vector<std::string>{});
        QCOMPARE(f.fakes.processes.started.size(), std::size_t(started));
        for (std::size_t i = 0; i < f.fakes.processes.started.size(); ++i) {
            QCOMPARE(f.fakes.processes.started[i].back(), "./" + names[i]);
            QCOMPARE(f.fakes.processes.workingFolders[i], folderIdentity(original));
        }
        QCOMPARE(f.messages(), (std::vector<Message>{Message::leftAlone(
                                   {Failure{folder + "/", Reason::FolderSwapped}})}));
    }

    void filesChangeUnderTheBatch_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("when");
        QTest::addColumn<int>("reason");
        QTest::addColumn<int>("error");
        // 1: once a.c is done, b.c listed but not yet opened; 2: b.c open and not yet read.
        const auto changed = int(Reason::ChangedWhileTidied);
        const auto removed = int(Reason::RemovedWhileTidied);
        QTest::newRow("deleted after listing") << "delete" << 1 << int(Reason::System) << ENOENT;
        QTest::newRow("FIFO after listing") << "fifo" << 1 << int(Reason::NotRegular) << 0;
        QTest::newRow("link out after listing") << "symlink" << 1 << int(Reason::SymbolicLink) << 0;
        QTest::newRow("deleted once opened") << "delete" << 2 << removed << 0;
        // The last moment: its new content is complete and it was last seen unchanged.
        QTest::newRow("deleted right before its replace") << "delete" << 0 << removed << 0;
        QTest::newRow("link out once opened") << "symlink" << 2 << changed << 0;
        QTest::newRow("grows while read") << "grow" << 2 << changed << 0;
        QTest::newRow("rewritten while read") << "rewrite" << 2 << changed << 0;
        // As `rsync --inplace -t` or `touch -r` leave it: only the status change time tells.
        QTest::newRow("same size, time restored") << "restore" << 2 << changed << 0;
    }

    // The batch ends at once, the others are tidied, the changed file is as the change left
    // it, the file outside the folder is not touched, and the failure names the file.
    void filesChangeUnderTheBatch() {
        QFETCH(QString, change);
        QFETCH(int, when);
        QFETCH(int, reason);
        QFETCH(int, error);
        TempDir dir;
        TempDir outside;
        const std::string target = outside.write("target.c", "int target;\r\n\r\n");
        const TreeSnapshot outsideBefore = snapshotTree(outside.path());
        const Source a = numberedSource("a", 10), b = numberedSource("b", 4000),
                     c = numberedSource("c", 10);
        const std::string pa = dir.write("a.c", a.original), pb = dir.write("b.c", b.original),
                          pc = dir.write("c.c", c.original);
        const std::string grown = b.original + "int more;\r\n\r\n";
        const std::string rewritten = std::string(b.original.size(), 'x');
        std::string sameSize = b.original;
        sameSize.replace(0, 2, "//");
        Fixture f;
        static std::function<void()> changeB;
        changeB = [&] {
            if (change == "delete" || change == "fifo" || change == "symlink") {
                ::unlink(pb.c_str());
            }
            if (change == "fifo") {
                ::mkfifo(pb.c_str(), 0644);
            } else if (change == "symlink") {
                [[maybe_unused]] int linked = ::symlink(target.c_str(), pb.c_str());
            } else if (change == "grow") {
                TempDir::writeTo(pb, grown);
            } else if (change == "rewrite") {
                const struct stat before = statusOf(pb);
                TempDir::writeTo(pb, rewritten);
                // Same size, same inode: only the time tells; make sure it moves.
                struct timespec times[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec + 1, 0}};
                ::utimensat(AT_FDCWD, pb.c_str(), times, 0);
            } else if (change == "restore") {
                const struct stat before = statusOf(pb);
                TempDir::writeTo(pb, sameSize);
                const struct timespec times[2] = {before.st_atim, before.st_mtim};
                ::utimensat(AT_FDCWD, pb.c_str(), times, 0);
            }
        };
        if (when == 1) {
            f.atStep = [&](int step) {
                if (step == 1) {
                    changeB();
                }
                return Then::Go;
            };
        } else if (when == 2) {
            afterPassOneOpens = [](int, const std::string& name) {
                if (name == "b.c") {
                    changeB();
                }
            };
        } else {
            beforePutInPlace = [](int folder, const std::string& name) {
                if (name == "b.c") {
                    ::unlinkat(folder, name.c_str(), 0);
                }
            };
        }
        f.chosenPath = pa;
        const auto start = std::chrono::steady_clock::now();
        f.runBatch();
        f.finishFormatters();
        beforePutInPlace = nullptr;
        afterPassOneOpens = nullptr;
        QVERIFY(std::chrono::steady_clock::now() - start < std::chrono::seconds(10));

        QCOMPARE(readFile(pa), a.tidied);
        QCOMPARE(readFile(pc), c.tidied);
        const struct stat now = statusOf(pb);
        if (change == "delete") {
            QVERIFY(!readFile(pb));
        } else if (change == "fifo") {
            QVERIFY(S_ISFIFO(now.st_mode));
        } else if (change == "symlink") {
            QVERIFY(S_ISLNK(now.st_mode));
        } else {
            QCOMPARE(readFile(pb), change == "grow"      ? grown
                                   : change == "restore" ? sameSize
                                                         : rewritten);
        }
        QCOMPARE(snapshotTree(outside.path()), outsideBefore);
        QCOMPARE(leftovers(dir.path(), {"a.c", "b.c", "c.c"}), std::vector<std::string>{});
        QCOMPARE(f.messages(),
                 (std::vector<Message>{Message{MessageId::Done, 3},
                                       Message::leftAlone(
                                           {Failure{pb, static_cast<Reason>(reason), error}})}));
    }
};

QTEST_APPLESS_MAIN(TestBatchFaults)
#include "test_batch_faults.moc"
