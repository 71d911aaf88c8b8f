#include "bench/engine_modes.h"

#include "engine/batch_files.h"
#include "engine/posix_process_starter.h"
#include "engine/tidy_engine.h"
#include "bench/trees.h"
#include "tests/support/fake_seams.h"
#include "window/texts.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvelin::bench {
namespace {

// Waits until a program `starter` started ends, as its descriptor tells.
void waitForAnEnd(const ProcessStarter& starter) {
    pollfd ended{starter.endedDescriptor(), POLLIN, 0};
    while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
}

// The batch over the folder of `chosenPath`, advanced as a run without a window advances it
// until it no longer runs: `between` after each step, a wait for an end at each wait for a
// turn. Gives the messages of the batch.
std::vector<Message> runBatch(TidyEngine& engine, const std::string& chosenPath,
                              const std::function<void(const BatchStep&)>& between) {
    BatchRequest request;
    request.chosenPath = chosenPath;
    std::vector<Message> shown = engine.begin(std::move(request));
    while (engine.batchRunning()) {
        BatchStep step = engine.advance();
        shown.insert(shown.end(), step.messages.begin(), step.messages.end());
        if (between) {
            between(step);
        }
    }
    for (BatchStep step = engine.follow(); !step.messages.empty(); step = engine.follow()) {
        shown.insert(shown.end(), step.messages.begin(), step.messages.end());
    }
    return shown;
}

// The peak resident size of this process in KiB, from /proc/self/status.
long peakResidentKiB() {
    const std::string status = readFile("/proc/self/status");
    const auto at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

// What pass 1 of a batch left, and the failures of its folder: the files left, in list order.
std::vector<Failure> failuresOf(const BatchReport& report) {
    std::vector<Failure> failures;
    for (const FileOutcome& outcome : report.files) {
        if (outcome.tidy == TidyOutcome::Left && outcome.failure) {
            failures.push_back(*outcome.failure);
        }
    }
    failures.insert(failures.end(), report.otherFailures.begin(), report.otherFailures.end());
    return failures;
}

// The failures of a batch, one "path: reason" a line.
std::string listFailures(const std::vector<Failure>& failures) {
    std::string listed;
    for (const Failure& failure : failures) {
        listed += failure.path + ": " + text::reasonText(failure) + "\n";
    }
    return listed;
}

// The messages the batch gave, one "title: text" a line, as the window words them.
std::string shownMessages(const std::vector<Message>& messages) {
    std::string shown;
    for (const Message& message : messages) {
        const text::ShownMessage words = text::shownMessage(message);
        shown += words.title + ": " + (words.details.empty() ? words.text : words.details) + "\n";
    }
    return shown;
}

// Reads the file at `path` whole into `buffer`; false when the system refuses.
bool readWhole(const std::string& path, std::unique_ptr<char[]>& buffer, std::size_t& size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    ::fstat(fd, &info);
    buffer = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(info.st_size));
    size = 0;
    while (size < static_cast<std::size_t>(info.st_size)) {
        const ssize_t got = ::read(fd, buffer.get() + size, info.st_size - size);
        if (got <= 0) {
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return size == static_cast<std::size_t>(info.st_size);
}

// Writes `size` bytes of `data` to a temporary beside `path` and renames it over `path`.
bool writeThroughRename(const std::string& path, const char* data, std::size_t size) {
    const auto slash = path.rfind('/');
    const std::string temp = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, data + done, size - done);
        if (put <= 0) {
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    const bool ok = ::close(fd) == 0 && done == size;
    return ok && ::rename(temp.c_str(), path.c_str()) == 0;
}

} // namespace

int runEnginePass1(const std::string& folder, const std::string& resultPath) {
    testing::FakeSeams fakes;
    fakes.processes.keepStarted = false;
    fakes.processes.ends = testing::FakeEnd::AtOnce;
    fakes.program.path = "/nonexistent";
    SourceList list;
    TidyEngine engine(fakes.seams(), list);
    (void)runBatch(engine, folder, {});
    const std::vector<Failure> failures = failuresOf(engine.report());
    writeFile(resultPath, std::to_string(peakResidentKiB()) + " " +
                              std::to_string(failures.size()) + "\n" + listFailures(failures));
    return 0;
}

int runEnginePass1Timed(const std::string& chosenPath, const std::string& resultPath) {
    testing::FakeSeams fakes;
    fakes.processes.keepStarted = false;
    fakes.processes.ends = testing::FakeEnd::AtOnce;
    SourceList list;
    TidyEngine engine(fakes.seams(), list);
    std::chrono::steady_clock::time_point passEnded{};
    // The first step of the formatting phase comes as soon as pass 1 is over.
    const auto between = [&](const BatchStep&) {
        if (passEnded == std::chrono::steady_clock::time_point{} &&
            engine.progress().phase == BatchPhase::Formatting) {
            passEnded = std::chrono::steady_clock::now();
        }
    };
    // As a drop does: the folder listed before the press.
    (void)listChosenFolder(chosenPath, list);
    const auto pressed = std::chrono::steady_clock::now();
    (void)runBatch(engine, chosenPath, between);
    if (passEnded == std::chrono::steady_clock::time_point{}) {
        std::fprintf(stderr, "no formatting phase after pass 1 over %s\n", chosenPath.c_str());
        return 1;
    }
    writeFile(resultPath,
              std::to_string(std::chrono::duration<double>(passEnded - pressed).count()) + "\n" +
                  listFailures(failuresOf(engine.report())));
    return 0;
}

int runReadWriteFloor(const std::string& folder) {
    std::unique_ptr<char[]> buffer;
    std::size_t size = 0;
    for (const std::string& name : listFiles(folder)) {
        if (!name.ends_with(".c") && !name.ends_with(".h")) {
            continue;
        }
        const std::string path = folder + "/" + name;
        if (!readWhole(path, buffer, size) || !writeThroughRename(path, buffer.get(), size)) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}

int runEngineBatch(const std::string& chosenPath, const std::string& programFolder,
                   const std::string& resultPath) {
    testing::FakeProgramFolder program(programFolder);
    PosixProcessStarter launch;
    SourceList list;
    TidyEngine engine(Seams{launch, program}, list);
    (void)listChosenFolder(chosenPath, list);
    const std::vector<Message> shown = runBatch(engine, chosenPath, [&](const BatchStep& step) {
        if (step.kind == StepKind::WaitsForTurn) {
            waitForAnEnd(launch);
        }
    });
    const std::vector<Failure> failures = failuresOf(engine.report());
    writeFile(resultPath, std::to_string(failures.size()) + "\n" + listFailures(failures) +
                              shownMessages(shown));
    // The started formatters go on without this process; the benchmark adopts them.
    return 0;
}

} // namespace tarvelin::bench
