// A batch over a folder made to trip it: names a shell would act on, links out of the
// folder, things that are not files, content that is not C text, sizes that are not small.
// The expected entries are listed, the expected files change, nothing outside the folder
// changes, the batch ends and its messages tell the truth.
#include "tests/support/code_exe.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "engine/tidy_engine.h"
#include "tests/support/tree_snapshot.h"

#include <QtTest>

#include <utility>

#include <chrono>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvelin;
using namespace tarvelin::testing;

namespace {

// The longest a formatter may run on one file before the test calls it hung.
constexpr auto kFormatterLimit = std::chrono::seconds(120);

// Runs the real formatter on each file the engine hands over and waits for it (no shell,
// like the engine's own starter), so that the test sees its effect and its exit status.
class WaitingStarter final : public ProcessStarter {
public:
    explicit WaitingStarter(std::string runtimeDir) : launch_(std::move(runtimeDir)) {}

    Status canStart(const std::string&) override { return success(); }

    Expected<ProcessId> start(const StartRequest& request) override {
        const std::vector<std::string>& argv = request.argv;
        argvs.push_back(argv);
        const int status = run(argv, request.workingFolder);
        exitStatus[argv.back()] = status;
        const auto id = static_cast<ProcessId>(argvs.size());
        ended.push_back(ProcessEnd{id, status < 0 ? EndKind::Lost : EndKind::Exited, status, {}});
        return id;
    }

    std::vector<ProcessEnd> takeEnded() override { return std::exchange(ended, {}); }
    int endedDescriptor() const override { return -1; }

    // Exit status of `argv`, the engine's command for code.exe, started in the open folder
    // `workingFolder` (-1 for the test's own); -1 when it did not exit within
    // kFormatterLimit, or not at all.
    int run(const std::vector<std::string>& argv, int workingFolder = -1) const {
        if (argv.empty() || argv.front() != binFolder() + "/code.exe") {
            return -1;
        }
        Launch launch = launch_;
        launch.workingFolderFd = workingFolder;
        Formatter formatter({argv.begin() + 1, argv.end()}, launch);
        return formatter.exitCode(kFormatterLimit);
    }

    std::vector<std::vector<std::string>> argvs;
    std::map<std::string, int> exitStatus;
    std::vector<ProcessEnd> ended;

private:
    Launch launch_;
};

// What must become of one entry.
enum class Fate {
    // Listed, tidied, then formatted.
    Tidied,
    // Listed and left byte for byte, with no failure.
    Unchanged,
    // Listed, left byte for byte, and named in the failure message with its reason.
    Refused,
    // Not listed and not touched.
    Unlisted,
};

// What an entry is on disk.
enum class Kind { File, LinkOut, DanglingLink, Folder, Fifo };

// One entry of the hostile folder.
struct Entry {
    std::string name;
    Kind kind = Kind::File;
    std::string content;
    mode_t mode = 0644;
    Fate fate = Fate::Tidied;
    Reason reason = Reason::System;
    // The content after the empty lines are gone, for Fate::Tidied.
    std::string tidied;
};

// Which formatter pass 2 starts.
enum class FormatterRun { Real, Recorded };

// A row: the hostile entries beside a plain main.c, and which formatter runs.
struct Case {
    std::vector<Entry> entries;
    FormatterRun formatter = FormatterRun::Real;
};

// A small source whose every other line is empty and whose layout the formatter changes.
Entry plainSource(std::string name) {
    return Entry{std::move(name), Kind::File, "int  x ;\r\n\r\nint   y;\r\n\r\n", 0644,
                 Fate::Tidied, Reason::System, "int  x ;\r\nint   y;\r\n"};
}

Entry refused(std::string name, std::string content, Reason reason, mode_t mode = 0644) {
    return Entry{std::move(name), Kind::File, std::move(content), mode, Fate::Refused, reason, {}};
}

// An entry of `kind` that is not listed, for `reason`.
Entry unlisted(std::string name, Kind kind, Reason reason) {
    return Entry{std::move(name), kind, "int inner;\r\n\r\n", 0644, Fate::Unlisted, reason, {}};
}

// Names a shell would act on; the program starts the formatter without one.
std::vector<Entry> hostileNames() {
    std::vector<Entry> entries;
    for (const char* name : {"a b.c", "q\"uo'te.c", "$(touch PWNED).c", "`touch PWNED`.c",
                             "x;touch PWNED;.c", "new\nline.c", "-n.c", "--help.h", "*.c"}) {
        entries.push_back(plainSource(name));
    }
    Entry gbk = plainSource("\xd6\xd0\xce\xc4.c");
    gbk.content = "char  *s =  \"\xd6\xd0\xce\xc4\";\r\n\r\n/* \xb1\xb8\xd7\xa2 */\r\n";
    gbk.tidied = "char  *s =  \"\xd6\xd0\xce\xc4\";\r\n/* \xb1\xb8\xd7\xa2 */\r\n";
    entries.push_back(gbk);
    return entries;
}

std::vector<Entry> notFiles() {
    return {unlisted("evil.c", Kind::LinkOut, Reason::SymbolicLink),
            unlisted("dangling.c", Kind::DanglingLink, Reason::SymbolicLink),
            unlisted("x.c", Kind::Folder, Reason::IsFolder), unlisted("y.c", Kind::Fifo, Reason::IsFifo)};
}

std::vector<Entry> notCText() {
    return {
        refused("ro.c", "int ro;\r\n\r\n", Reason::ReadOnly, 0444),
        Entry{"empty.c", Kind::File, "", 0644, Fate::Unchanged, Reason::System, {}},
        refused("bin.c", std::string("\x7f" "ELF\x02\x01\0\0\r\n\r\n\0\xff", 14),
                Reason::HoldsNul),
        refused("wide.h", std::string("\xff\xfe" "i\0n\0t\0\r\0\n\0\r\0\n\0", 16),
                Reason::WideText),
    };
}

std::vector<Entry> oneLongLine() {
    std::string line = "int table[] = {";
    while (line.size() < (10u << 20)) {
        line += "12345, ";
    }
    line += "0};";
    return {Entry{"long.c", Kind::File, "\r\n" + line, 0644, Fate::Tidied, Reason::System,
                  line + "\r\n"}};
}

std::vector<Entry> manyFiles() {
    std::vector<Entry> entries;
    char name[16];
    // With main.c, 40,000 sources.
    for (int i = 0; i < 39999; ++i) {
        std::snprintf(name, sizeof name, "n%05d.c", i);
        entries.push_back(Entry{name, Kind::File, "int n;\r\n\r\n", 0644, Fate::Tidied,
                                Reason::System, "int n;\r\n"});
    }
    return entries;
}

std::map<QString, Case> cases() {
    std::map<QString, Case> all;
    all["names a shell would act on"] = {hostileNames()};
    all["links, a folder and a FIFO named like sources"] = {notFiles()};
    all["content that is not C text"] = {notCText()};
    Case together;
    for (auto part : {hostileNames(), notFiles(), notCText()}) {
        together.entries.insert(together.entries.end(), part.begin(), part.end());
    }
    all["all of them in one folder"] = together;
    all["one line of 10 MiB"] = {oneLongLine(), FormatterRun::Recorded};
    all["40,000 sources"] = {manyFiles(), FormatterRun::Recorded};
    return all;
}

// Makes `entry` in `folder`; links point into `outside`.
void make(const std::string& folder, const std::string& outside, const Entry& entry) {
    const std::string path = folder + "/" + entry.name;
    switch (entry.kind) {
    case Kind::File:
        TempDir::writeTo(path, entry.content, entry.mode);
        break;
    case Kind::LinkOut:
        QVERIFY(::symlink((outside + "/target.c").c_str(), path.c_str()) == 0);
        break;
    case Kind::DanglingLink:
        QVERIFY(::symlink((outside + "/gone.c").c_str(), path.c_str()) == 0);
        break;
    case Kind::Folder:
        QVERIFY(::mkdir(path.c_str(), 0755) == 0);
        TempDir::writeTo(path + "/inner.c", entry.content);
        break;
    case Kind::Fifo:
        QVERIFY(::mkfifo(path.c_str(), 0644) == 0);
        break;
    }
}

// Whether a file named like the names' payload appeared anywhere it could.
bool payloadRan(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        const auto names = listNames(folder);
        if (std::find(names.begin(), names.end(), "PWNED") != names.end()) {
            return true;
        }
    }
    return false;
}

} // namespace

class TestBatchHostileFolder : public QObject {
    Q_OBJECT

private slots:
    void hostileFolder_data() {
        QTest::addColumn<QString>("row");
        for (const auto& [name, ignored] : cases()) {
            QTest::newRow(qPrintable(name)) << name;
        }
    }

    void hostileFolder() {
        QFETCH(QString, row);
        const Case c = cases().at(row);
        if (c.formatter == FormatterRun::Real && !formatterBuilt()) {
            QSKIP("code.exe is not built beside the tests; ctest sets TARVELIN_BIN_DIR");
        }
        TempDir root;
        const std::string folder = root.file("src");
        const std::string outside = root.file("outside");
        QVERIFY(::mkdir(folder.c_str(), 0755) == 0);
        QVERIFY(::mkdir(outside.c_str(), 0755) == 0);
        TempDir::writeTo(outside + "/target.c", "int target;\r\n\r\n");
        const Entry main = plainSource("main.c");
        make(folder, outside, main);
        for (const Entry& entry : c.entries) {
            make(folder, outside, entry);
        }
        const TreeSnapshot outsideBefore = snapshotTree(outside);
        const TreeSnapshot folderBefore = snapshotTree(folder);
        std::vector<const Entry*> all{&main};
        std::map<std::string, const Entry*> byName{{main.name, &main}};
        for (const Entry& entry : c.entries) {
            all.push_back(&entry);
            byName[entry.name] = &entry;
        }

        TempDir runtime;
        WaitingStarter waiting(runtime.path());
        EngineFixture f(c.formatter == FormatterRun::Real ? &waiting : nullptr);
        f.fakes.program.path = binFolder();
        f.chosenPath = folder + "/main.c";
        const auto start = std::chrono::steady_clock::now();
        f.runBatch();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        // The list: every regular file, nothing else.
        std::vector<std::string> listed;
        for (const Entry* entry : all) {
            if (entry->fate != Fate::Unlisted) {
                listed.push_back(entry->name);
            }
        }
        std::sort(listed.begin(), listed.end(), listOrder);
        QCOMPARE(f.list.entries(), listed);

        // Each file as its fate says; the failure message names the entries left out of the
        // list first, then the refused files, each in listing order.
        std::vector<Failure> failures;
        std::vector<const Entry*> leftOut;
        for (const Entry* entry : all) {
            if (entry->fate == Fate::Unlisted) {
                leftOut.push_back(entry);
            }
        }
        std::sort(leftOut.begin(), leftOut.end(),
                  [](const Entry* a, const Entry* b) { return listOrder(a->name, b->name); });
        for (const Entry* entry : leftOut) {
            failures.push_back(Failure{folder + "/" + entry->name, entry->reason});
        }
        int formatted = 0;
        const TreeSnapshot folderAfter = snapshotTree(folder);
        for (const std::string& name : listed) {
            const Entry* entry = byName.at(name);
            const std::string path = folder + "/" + name;
            const QByteArray tag = QByteArray::fromStdString(name);
            if (entry->fate == Fate::Refused) {
                failures.push_back(Failure{path, entry->reason});
            }
            if (entry->fate != Fate::Tidied) {
                QVERIFY2(folderAfter.at("/" + name) == folderBefore.at("/" + name), tag);
                continue;
            }
            std::optional<std::string> expected = entry->tidied;
            if (c.formatter == FormatterRun::Real) {
                QVERIFY2(waiting.exitStatus.at("./" + name) == 0, tag);
                // What the formatter makes of the tidied text, away from the folder.
                TempDir scratch;
                std::vector<std::string> argv = waiting.argvs.front();
                argv.back() = scratch.write("reference.c", entry->tidied);
                QCOMPARE(waiting.run(argv), 0);
                expected = readFile(argv.back());
                QVERIFY2(expected != entry->tidied, tag);
                ++formatted;
            }
            QVERIFY2(readFile(path) == expected, tag);
        }
        for (const Entry* entry : all) {
            if (entry->fate == Fate::Unlisted) {
                const std::string key = "/" + entry->name;
                QVERIFY(folderAfter.at(key) == folderBefore.at(key));
                if (entry->kind == Kind::Folder) {
                    QCOMPARE(folderAfter.at(key + "/inner.c"), folderBefore.at(key + "/inner.c"));
                }
            }
        }
        QCOMPARE(folderAfter.size(), folderBefore.size());

        // Nothing outside changed, and no name was run as a command.
        QCOMPARE(snapshotTree(outside), outsideBefore);
        char cwd[4096];
        QVERIFY(::getcwd(cwd, sizeof cwd));
        QVERIFY(!payloadRan({folder, outside, root.path(), cwd}));

        // The messages: the count of listed files, then one naming the refused ones and the
        // files the formatter refused.
        std::vector<std::string> unformatted;
        for (const std::string& name : listed) {
            const auto status = waiting.exitStatus.find("./" + name);
            if (status != waiting.exitStatus.end() && status->second != 0) {
                unformatted.push_back(folder + "/" + name);
            }
        }
        const auto& shown = f.messages();
        const bool left = !failures.empty() || !unformatted.empty();
        QCOMPARE(shown.size(), std::size_t(left ? 2 : 1));
        QCOMPARE(shown[0], Message(MessageId::Done, static_cast<long long>(listed.size())));
        if (left) {
            QCOMPARE(shown[1].id, MessageId::LeftAlone);
            QCOMPARE(shown[1].failures, failures);
            std::vector<std::string> named;
            for (const UnformattedFile& file : shown[1].unformatted) {
                named.push_back(file.failure.path);
            }
            QCOMPARE(named, unformatted);
        }
        if (c.formatter == FormatterRun::Recorded) {
            QCOMPARE(f.fakes.processes.started.size(), listed.size());
        }
        qInfo("%zu entries, %zu listed, %d formatted, %zu refused; %.1f s",
              all.size(), listed.size(), formatted,
              failures.size(), seconds);
    }
};

QTEST_APPLESS_MAIN(TestBatchHostileFolder)
#include "test_batch_hostile_folder.moc"
