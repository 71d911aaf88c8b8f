#pragma once

#include "core/failure.h"
#include "core/folder.h"
#include "engine/formatter_end.h"
#include "engine/seams.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace tarvelin {

// Its fixed options, in this order, before the file's path.
inline const std::vector<std::string> kFormatterOptions = {"-A1", "-a", "-c", "-x", "-j", "-n"};

// How many formatters the engine keeps alive at once: twice the processors this process may
// run on, so each processor has one formatting and one starting or waiting.
std::size_t defaultFormatterBound();

// The number of a batch (or of a press of the format button) whose formatters the pool runs.
using BatchId = int;

// One file to format: whose, where and how.
struct FormatterJob {
    BatchId batch = 0;
    // The file's place in its batch's report.
    std::int64_t position = 0;
    // The open folder it starts in, kept open by whoever waits to start there.
    std::shared_ptr<const Folder> folder;
    std::string name;
    bool check = false;
    // Variables it gets on top of the program's environment (the run's journal).
    std::vector<std::string> environment;
};

// What became of a file that the pool started, queued or dropped, for its batch to take in.
struct FormatterEvent {
    enum class Kind {
        Started,       // a queued file's formatter started
        StartFailed,   // a queued file's formatter could not start: `failure`
        Ended,         // a formatter ended: `result`
        FolderSwapped, // the batch's folder was swapped: `failure`; its queued files dropped
        Dropped,       // the batch's queued files were dropped: the run was stopped
    };
    Kind kind = Kind::Ended;
    std::int64_t position = 0;
    std::optional<Failure> failure;
    FormatterResult result;
};

// The formatters of the program: the bound on how many live at once, the queue of files
// waiting for a turn (the largest, by the size they will likely have, first), the running
// processes, and how each ended, kept for its batch until it takes it.
class FormatterPool {
public:
    FormatterPool(ProcessStarter& processes, ProgramFolder& program, std::size_t bound);

    // The formatter's path: the program folder and its name.
    std::string formatterPath() const;

    // How a start went.
    enum class Start {
        Started, // it runs
        NoTurn,  // as many formatters run as the bound, or the system has no process to
                 // spare while some of ours run: try again once one has ended
        Failed,  // it could not start: the failure is the file's outcome
    };
    struct StartResult {
        Start start = Start::Started;
        std::optional<Failure> failure;
    };
    // Starts the formatter on `job` when a turn is free; takes in the ends first.
    StartResult start(const FormatterJob& job);

    // Puts `job` in the queue, as big as `size`.
    void queue(FormatterJob job, off_t size);
    // Queued files smaller than `size` wait, however many turns are free; 0: none wait.
    void holdBelow(off_t size) { holdBelow_ = size; }
    // Starts queued files, the largest first, while a turn is free and they are no smaller
    // than the hold (than `atLeast`, for the second): a file whose folder was swapped starts
    // nothing more of its batch.
    void startQueued() { startQueued(holdBelow_); }
    void startQueued(off_t atLeast);
    // The queued files are not started: their batches are told they were dropped.
    void dropQueued();
    bool anyQueued() const { return !queued_.empty(); }
    // Whether more batches hold a folder open for their queued files than a share of the
    // descriptors this process may hold.
    bool holdsTooManyFolders() const;

    // Takes in the formatters that have ended, each for its batch.
    void collect();
    // What became of the files of `batch` since it last asked, in order.
    std::vector<FormatterEvent> takeEvents(BatchId batch);

    bool anyRunning() const { return !running_.empty(); }
    // A formatter still running, for telling a user who waits: its file and its id.
    struct RunningFile {
        std::string path;
        ProcessId id = 0;
    };
    // The formatter started first of those still running; nothing when none runs.
    std::optional<RunningFile> oldestRunning() const;
    ProcessStarter& processes() { return processes_; }

private:
    // A file waiting in the queue, and when it was queued.
    struct QueuedJob {
        FormatterJob job;
        off_t size = 0;
        std::uint64_t order = 0;
    };
    // A formatter that is running: its batch, its file's place there, and what was known of
    // the file as it started.
    struct RunningFormatter {
        BatchId batch = 0;
        std::int64_t position = 0;
        FormattedFile file;
    };

    StartRequest requestFor(const FormatterJob& job) const;
    // Drops the queued files of `batch`, and tells it so with `event`.
    void dropQueued(BatchId batch, FormatterEvent event);
    void tell(BatchId batch, FormatterEvent event) { events_[batch].push_back(std::move(event)); }

    ProcessStarter& processes_;
    ProgramFolder& program_;
    std::size_t bound_;
    std::unordered_map<ProcessId, RunningFormatter> running_;
    // The queue, a heap: the largest on top.
    std::vector<QueuedJob> queued_;
    std::uint64_t queuedCount_ = 0;
    off_t holdBelow_ = 0;
    std::map<BatchId, std::vector<FormatterEvent>> events_;
};

} // namespace tarvelin
