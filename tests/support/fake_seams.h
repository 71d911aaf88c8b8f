#pragma once

#include "core/folder.h"
#include "engine/seams.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <utility>
#include <string>
#include <vector>

namespace tarvelin::testing {

// When the programs a FakeProcesses starts end.
enum class FakeEnd {
    AtOnce,   // as soon as started
    OnWait,   // the oldest one each time the engine waits for one (EngineFixture does this)
    WhenTold, // only through end()
};

// A process starter that records the argument vectors instead of starting anything, and
// ends each "process" as the test says.
class FakeProcesses final : public ProcessStarter {
public:
    Status canStart(const std::string& path) override {
        checked.push_back(path);
        if (missing) {
            return systemFailure(path, ENOENT);
        }
        return success();
    }

    Expected<ProcessId> start(const StartRequest& request) override {
        const std::vector<std::string>& argv = request.argv;
        ++starts;
        if (keepStarted) {
            started.push_back(argv);
            struct stat folder {};
            workingFolders.push_back(request.workingFolder >= 0 &&
                                             ::fstat(request.workingFolder, &folder) == 0
                                         ? folderIdentity(folder)
                                         : std::string());
            environments.push_back(request.environment);
            removedVariables.push_back(request.removed);
        }
        if (onStart) {
            onStart(argv);
        }
        if (failWith) {
            return systemFailure(argv.empty() ? std::string() : argv.front(), failWith);
        }
        const ProcessId id = static_cast<ProcessId>(starts);
        live.push_back(id);
        peakLive = std::max(peakLive, live.size());
        if (ends == FakeEnd::AtOnce) {
            end(id);
        }
        return id;
    }

    std::vector<ProcessEnd> takeEnded() override { return std::exchange(ended, {}); }
    int endedDescriptor() const override { return -1; }

    // Ends the live process `id` (from 1, in the order of starting) as howItEnds says.
    void end(ProcessId id) {
        const auto it = std::find(live.begin(), live.end(), id);
        if (it == live.end()) {
            return;
        }
        live.erase(it);
        ProcessEnd how = howItEnds ? howItEnds(started[static_cast<std::size_t>(id - 1)])
                                   : ProcessEnd{0, EndKind::Exited, 0, {"ok - "}};
        how.id = id;
        ended.push_back(std::move(how));
    }

    // Ends the oldest live process, if any.
    void endOldest() {
        if (!live.empty()) {
            end(live.front());
        }
    }

    std::vector<std::vector<std::string>> started;
    // For each start kept, the identity ("DEVICE:INODE") of the folder it was to start in,
    // or empty for none.
    std::vector<std::string> workingFolders;
    // For each start kept, the variables it was to get on top of the environment.
    std::vector<std::vector<std::string>> environments;
    // For each start kept, the variables of the environment it was not to get.
    std::vector<std::vector<std::string>> removedVariables;
    // How many starts were asked for.
    std::size_t starts = 0;
    // Whether `started` keeps the vectors; a long benchmark run only counts them.
    bool keepStarted = true;
    // Called with each argument vector, as the program would start.
    std::function<void(const std::vector<std::string>&)> onStart;
    // When non-zero, every start fails with this error number.
    int failWith = 0;
    // Every path asked about with canStart().
    std::vector<std::string> checked;
    // When set, canStart() finds no program.
    bool missing = false;
    FakeEnd ends = FakeEnd::OnWait;
    // How the program started with an argument vector ends; by default it exits 0 with an
    // "ok" report.
    std::function<ProcessEnd(const std::vector<std::string>&)> howItEnds;
    // The processes started and not ended, oldest first, and the most there ever were.
    std::vector<ProcessId> live;
    std::size_t peakLive = 0;
    // Ended and not yet taken.
    std::vector<ProcessEnd> ended;
};

// A program folder fixed by the test.
class FakeProgramFolder final : public ProgramFolder {
public:
    explicit FakeProgramFolder(std::string path) : path(std::move(path)) {}
    std::string folder() override { return path; }
    std::string path;
};

// A watch of the engine's waits for the journal that records what it is told, and stops a
// wait when the test says.
class FakeWaits final : public WaitWatch {
public:
    void waitingLong(const JournalWait& wait) override { told.push_back(wait); }
    bool stopWaiting() override {
        ++asked;
        return stop;
    }

    std::vector<JournalWait> told;
    int asked = 0;
    bool stop = false;
};

// The fakes, ready to hand to an engine.
struct FakeSeams {
    FakeProcesses processes;
    FakeProgramFolder program{"/opt/tarvelin"};
    FakeWaits waits;

    FakeSeams() = default;
    FakeSeams(const FakeSeams&) = delete;
    FakeSeams& operator=(const FakeSeams&) = delete;

    Seams seams() { return Seams{processes, program, &waits}; }
};

} // namespace tarvelin::testing
