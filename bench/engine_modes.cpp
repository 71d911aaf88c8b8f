#include "bench/engine_modes.h"

#include "engine/posix_process_starter.h"
#include "engine/tidy_engine.h"
#include "bench/trees.h"
#include "tests/support/fake_seams.h"
#include "window/texts.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvelin::bench {
namespace {

// The yield of a run without a window: events are none, and a wait lasts until a started
// program ends, as the starter's descriptor tells.
class WaitForEnds final : public EventYield {
public:
    explicit WaitForEnds(const ProcessStarter& starter) : starter_(starter) {}

    AfterYield yieldOnce() override { return AfterYield::Continue; }
    AfterYield waitOnce() override {
        pollfd ended{starter_.endedDescriptor(), POLLIN, 0};
        while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
        }
        return AfterYield::Continue;
    }

private:
    const ProcessStarter& starter_;
};

// The peak resident size of this process in KiB, from /proc/self/status.
long peakResidentKiB() {
    const std::string status = readFile("/proc/self/status");
    const auto at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

// The failures of a batch, one "path: reason" a line.
std::string listFailures(const TidyState& state) {
    std::string listed;
    for (const Failure& failure : state.failures) {
        listed += failure.path + ": " + text::reasonText(failure) + "\n";
    }
    return listed;
}

// The messages the batch showed, one "title: text" a line.
std::string shownMessages(const testing::FakeMessages& messages) {
    std::string shown;
    for (const auto& message : messages.shown) {
        shown += message.title + ": " + message.text + "\n";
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
    TidyEngine engine(fakes.seams());
    engine.setChosenPath(folder);
    engine.runBatch();
    writeFile(resultPath, std::to_string(peakResidentKiB()) + " " +
                              std::to_string(engine.state().failures.size()) + "\n" +
                              listFailures(engine.state()));
    return 0;
}

int runEnginePass1Timed(const std::string& chosenPath, const std::string& resultPath) {
    testing::FakeSeams fakes;
    fakes.processes.keepStarted = false;
    fakes.processes.ends = testing::FakeEnd::AtOnce;
    TidyEngine engine(fakes.seams());
    std::chrono::steady_clock::time_point passEnded{};
    // The first yield of the formatting phase comes as soon as pass 1 is over.
    fakes.yield.onYield = [&](int) {
        if (passEnded == std::chrono::steady_clock::time_point{} &&
            engine.state().progress.phase == BatchPhase::Formatting) {
            passEnded = std::chrono::steady_clock::now();
        }
        return AfterYield::Continue;
    };
    engine.dropFile(chosenPath);
    const auto pressed = std::chrono::steady_clock::now();
    engine.runBatch();
    if (passEnded == std::chrono::steady_clock::time_point{}) {
        std::fprintf(stderr, "no formatting phase after pass 1 over %s\n", chosenPath.c_str());
        return 1;
    }
    writeFile(resultPath,
              std::to_string(std::chrono::duration<double>(passEnded - pressed).count()) + "\n" +
                  listFailures(engine.state()));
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
    testing::FakeSeams fakes;
    fakes.program.path = programFolder;
    PosixProcessStarter launch;
    WaitForEnds yield(launch);
    TidyEngine engine(Seams{yield, fakes.messages, launch, fakes.program});
    engine.dropFile(chosenPath);
    engine.runBatch();
    writeFile(resultPath, std::to_string(engine.state().failures.size()) + "\n" +
                              listFailures(engine.state()) + shownMessages(fakes.messages));
    // The started formatters go on without this process; the benchmark adopts them.
    return 0;
}

} // namespace tarvelin::bench
