// A batch killed at any instant: every source is either as it was or fully tidied, and
// whatever the kill leaves behind is never listed.
#include "tests/support/engine_fixture.h"
#include "engine/source_list.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "engine/tidy_engine.h"
#include "tests/support/tree_snapshot.h"

#include <QtTest>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tarvelin;
using namespace tarvelin::testing;

namespace {

// Sources in the folder, a few of them several MiB, so that kills land inside long writes.
constexpr int kSources = 300;
constexpr int kTrials = 60;
constexpr unsigned kSeed = 20261222;

// C-like text of about `size` bytes: CR LF lines, a quarter of them empty, now and then a
// lone LF inside a line and a last line without its end.
std::string sourceText(std::mt19937& random, std::size_t size) {
    std::string text;
    text.reserve(size + 64);
    while (text.size() < size) {
        switch (random() % 8) {
        case 0:
        case 1:
            text += "\r\n";
            break;
        case 2:
            text += "    x = y\n+ " + std::to_string(random() % 1000) + ";\r\n";
            break;
        default:
            text += "    int v" + std::to_string(random() % 100000) + " = " +
                    std::to_string(random()) + ";\r\n";
        }
    }
    if (random() % 4 == 0) {
        text += "int last;";
    }
    return text;
}

std::string sourceName(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.%c", i, i % 3 == 0 ? 'h' : 'c');
    return name;
}

// A temporary that an interrupted rewrite may leave: hidden, never a source name.
bool isLeftTemporary(const std::string& name) {
    static const std::regex pattern(R"(^\.(.+\.)?tarvelin-[A-Za-z0-9]{6}$)");
    return std::regex_match(name, pattern);
}

// Starts a whole batch over the folder of `chosen` in a child process; the child exits 0
// when the batch reported its files as done and nothing else.
pid_t startBatch(const std::string& chosen) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        EngineFixture f;
        f.chosenPath = chosen;
        f.runBatch();
        const bool clean = f.messages().size() == 1 && f.messages()[0].id == MessageId::Done;
        ::_exit(clean ? 0 : 3);
    }
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The folder under test, its sources' original and tidied bytes, and a folder beside it
// that must never change.
class KillFixture {
public:
    KillFixture() {
        std::mt19937 random(kSeed);
        ::mkdir(folder().c_str(), 0755);
        ::mkdir((root_.path() + "/beside").c_str(), 0755);
        TempDir::writeTo(root_.path() + "/beside/other.c", "int other;\r\n\r\n");
        for (int i = 0; i < kSources; ++i) {
            const std::size_t size = i % 60 == 7 ? (2u << 20) + random() % (3u << 20)
                                                 : 256 + random() % (48 * 1024);
            names_.push_back(sourceName(i));
            originals_.push_back(sourceText(random, size));
        }
        TempDir::writeTo(folder() + "/notes.txt", "\r\n\r\nnot a source\r\n");
        restore();
        beside_ = snapshotTree(root_.path() + "/beside");
    }

    std::string folder() const { return root_.path() + "/src"; }
    std::string path(int i) const { return folder() + "/" + names_[static_cast<std::size_t>(i)]; }
    std::string chosen() const { return path(1); }

    // Puts every source back as it was and removes what a kill left.
    void restore() {
        for (const std::string& name : listNames(folder())) {
            if (isLeftTemporary(name)) {
                ::unlink((folder() + "/" + name).c_str());
            }
        }
        for (int i = 0; i < kSources; ++i) {
            if (readFile(path(i)) != originals_[static_cast<std::size_t>(i)]) {
                TempDir::writeTo(path(i), originals_[static_cast<std::size_t>(i)]);
            }
        }
    }

    // Runs one batch to its end and keeps what it made as the tidied form of each source.
    std::chrono::nanoseconds learnTidiedForms() {
        const auto start = std::chrono::steady_clock::now();
        const int status = waitFor(startBatch(chosen()));
        const auto took = std::chrono::steady_clock::now() - start;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            return {};
        }
        tidied_.clear();
        for (int i = 0; i < kSources; ++i) {
            tidied_.push_back(readFile(path(i)));
        }
        return took;
    }

    // What one kill left: how many sources were tidied, as they were, or neither; how many
    // temporaries; and any other trace.
    struct Outcome {
        int tidied = 0;
        int untouched = 0;
        int temporaries = 0;
        std::vector<std::string> damaged;
    };

    Outcome inspect() const {
        Outcome outcome;
        for (int i = 0; i < kSources; ++i) {
            const std::optional<std::string> now = readFile(path(i));
            const auto k = static_cast<std::size_t>(i);
            if (now == tidied_[k] && now != originals_[k]) {
                ++outcome.tidied;
            } else if (now == originals_[k]) {
                ++outcome.untouched;
            } else {
                outcome.damaged.push_back(names_[k] + " holds neither its old nor its tidied bytes");
            }
        }
        std::set<std::string> known(names_.begin(), names_.end());
        known.insert("notes.txt");
        for (const std::string& name : listNames(folder())) {
            if (isLeftTemporary(name)) {
                ++outcome.temporaries;
            } else if (!known.count(name)) {
                outcome.damaged.push_back("unexpected entry " + name);
            }
        }
        SourceList list;
        if (!list.read(folder() + "/").ok()) {
            outcome.damaged.push_back("the folder can no longer be listed");
        } else if (list.entries() != sortedNames()) {
            outcome.damaged.push_back("the list shows other entries than the sources");
        }
        if (snapshotTree(root_.path() + "/beside") != beside_) {
            outcome.damaged.push_back("the folder beside was touched");
        }
        return outcome;
    }

    // Sources whose tidied form differs from the original.
    int changing() const {
        int count = 0;
        for (std::size_t i = 0; i < originals_.size(); ++i) {
            count += tidied_[i] != originals_[i];
        }
        return count;
    }

private:
    std::vector<std::string> sortedNames() const {
        std::vector<std::string> sorted = names_;
        std::sort(sorted.begin(), sorted.end(), listOrder);
        return sorted;
    }

    TempDir root_;
    std::vector<std::string> names_;
    std::vector<std::string> originals_;
    std::vector<std::optional<std::string>> tidied_;
    TreeSnapshot beside_;
};

} // namespace

class TestBatchKill : public QObject {
    Q_OBJECT

private slots:
    void killedAtAnyInstant() {
        KillFixture fixture;
        // The middle one of three whole runs sets the span the kills are spread over: one run
        // slowed down by a busy machine would spread them far past the end.
        std::vector<std::chrono::nanoseconds> spans;
        for (int run = 0; run < 3; ++run) {
            fixture.restore();
            spans.push_back(fixture.learnTidiedForms());
        }
        std::sort(spans.begin(), spans.end());
        const auto span = spans[1];
        QVERIFY2(spans.front().count() > 0, "an uninterrupted batch did not finish cleanly");
        QVERIFY(fixture.changing() > kSources / 2);

        std::mt19937_64 random(kSeed);
        int midway = 0;
        int temporaries = 0;
        int allUntouched = 0;
        int allTidied = 0;
        for (int trial = 0; trial < kTrials; ++trial) {
            fixture.restore();
            const auto delay = std::chrono::nanoseconds(
                static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(span.count() * 11 / 10)));
            const pid_t pid = startBatch(fixture.chosen());
            std::this_thread::sleep_for(delay);
            ::kill(pid, SIGKILL);
            waitFor(pid);

            const KillFixture::Outcome outcome = fixture.inspect();
            for (const std::string& damage : outcome.damaged) {
                qWarning("trial %d, killed after %.1f ms: %s", trial, delay.count() / 1e6,
                         damage.c_str());
            }
            QVERIFY2(outcome.damaged.empty(), qPrintable(QString("trial %1").arg(trial)));
            QCOMPARE(outcome.tidied + outcome.untouched, kSources);
            temporaries += outcome.temporaries;
            const int unchangedAnyway = kSources - fixture.changing();
            if (outcome.tidied == 0) {
                ++allUntouched;
            } else if (outcome.untouched == unchangedAnyway) {
                ++allTidied;
            } else {
                ++midway;
            }
        }
        qInfo("seed %u: %d kills over %.1f ms; %d midway, %d before any file, %d after the "
              "last; %d temporaries left (hidden, never listed); 0 files lost",
              kSeed, kTrials, span.count() / 1e6, midway, allUntouched, allTidied, temporaries);
        // The kills must have landed inside the pass, not only around it.
        QVERIFY2(midway >= kTrials / 3, qPrintable(QString("only %1 kills midway").arg(midway)));
    }

    // A batch after a kill finishes the work; what the kill left stays out of the list.
    void batchAfterAKillFinishesTheWork() {
        KillFixture fixture;
        const auto span = fixture.learnTidiedForms();
        QVERIFY(span.count() > 0);
        fixture.restore();
        const pid_t pid = startBatch(fixture.chosen());
        std::this_thread::sleep_for(span / 2);
        ::kill(pid, SIGKILL);
        waitFor(pid);

        const int status = waitFor(startBatch(fixture.chosen()));
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        const KillFixture::Outcome outcome = fixture.inspect();
        QVERIFY(outcome.damaged.empty());
        QCOMPARE(outcome.untouched, kSources - fixture.changing());
    }
};

QTEST_APPLESS_MAIN(TestBatchKill)
#include "test_batch_kill.moc"
