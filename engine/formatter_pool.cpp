#include "engine/formatter_pool.h"

#include "core/cpu_count.h"
#include "core/programs.h"
#include "core/run_journal.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>

namespace tarvelin {
namespace {

// Whether a start failed only because the system has no process to spare for now.
bool lacksProcessesForNow(const Failure& failure) {
    return failure.reason == Reason::System && failure.error == EAGAIN;
}

// The order of the queue's heap: the largest file on top, of equal ones the first queued.
bool queuedAfter(const auto& a, const auto& b) {
    return a.size != b.size ? a.size < b.size : a.order > b.order;
}

// How many batches hold a folder open for their queued files at most: a quarter of the
// descriptors this process may hold; the rest for the formatters' pipes and the run's own.
std::size_t mostQueuedFolders() {
    struct rlimit limit {};
    const rlim_t descriptors =
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur
                                                                                    : 1024;
    return std::clamp<std::size_t>(static_cast<std::size_t>(descriptors / 4), 4, 1024);
}

} // namespace

std::size_t defaultFormatterBound() {
    return 2 * static_cast<std::size_t>(usableCpuCount());
}

FormatterPool::FormatterPool(ProcessStarter& processes, ProgramFolder& program, std::size_t bound)
    : processes_(processes), program_(program), bound_(std::max<std::size_t>(bound, 1)) {}

std::string FormatterPool::formatterPath() const {
    return program_.folder() + "/" + kFormatterName;
}

StartRequest FormatterPool::requestFor(const FormatterJob& job) const {
    // No shell reads this vector, so the path needs no quotes: it is one argument, byte for
    // byte. The formatter starts in the open folder and gets the name relative to it, so that
    // it reaches this folder whatever its path leads to by then, and a name starting with "-"
    // is a path, never an option.
    StartRequest request;
    request.argv.reserve(kFormatterOptions.size() + 3);
    request.argv.push_back(formatterPath());
    if (job.check) {
        request.argv.push_back(kFormatterCheckOption);
    }
    request.argv.insert(request.argv.end(), kFormatterOptions.begin(), kFormatterOptions.end());
    request.argv.push_back("./" + job.name);
    request.workingFolder = job.folder->fd();
    request.environment = job.environment;
    // A formatter keeps what it replaces only in the journal of the run that starts it, never
    // in one this process was handed by whoever started it.
    request.removed = {kJournalVariable};
    return request;
}

FormatterPool::StartResult FormatterPool::start(const FormatterJob& job) {
    const StartRequest request = requestFor(job);
    const std::string path = job.folder->pathOf(job.name);
    collect();
    if (running_.size() >= bound_) {
        return {Start::NoTurn, std::nullopt};
    }
    // Its status now, to learn at its end whether it replaced the file.
    FormattedFile file{path, job.check, {}, false};
    file.statusKnown =
        ::fstatat(job.folder->fd(), job.name.c_str(), &file.before, AT_SYMLINK_NOFOLLOW) == 0;
    auto started = processes_.start(request);
    if (started) {
        running_.emplace(started.value(), RunningFormatter{job.batch, job.position, file});
        return {Start::Started, std::nullopt};
    }
    if (lacksProcessesForNow(started.failure()) && !running_.empty()) {
        // One of ours ending frees a process; then try again.
        return {Start::NoTurn, std::nullopt};
    }
    return {Start::Failed, Failure{path, Reason::CouldNotStart, started.failure().error,
                                   started.failure().detail}};
}

void FormatterPool::queue(FormatterJob job, off_t size) {
    queued_.push_back(QueuedJob{std::move(job), size, queuedCount_++});
    std::push_heap(queued_.begin(), queued_.end(),
                   [](const QueuedJob& a, const QueuedJob& b) { return queuedAfter(a, b); });
}

void FormatterPool::startQueued(off_t atLeast) {
    const auto order = [](const QueuedJob& a, const QueuedJob& b) { return queuedAfter(a, b); };
    while (!queued_.empty() && queued_.front().size >= atLeast) {
        const FormatterJob& next = queued_.front().job;
        if (!next.folder->stillAtItsPath()) {
            // The formatters started so far work in the folder itself; no more start there.
            FormatterEvent swapped{FormatterEvent::Kind::FolderSwapped, next.position,
                                   Failure{next.folder->path(), Reason::FolderSwapped}, {}};
            dropQueued(next.batch, std::move(swapped));
            continue;
        }
        const StartResult result = start(next);
        if (result.start == Start::NoTurn) {
            return;
        }
        FormatterEvent event{result.start == Start::Started ? FormatterEvent::Kind::Started
                                                            : FormatterEvent::Kind::StartFailed,
                             next.position, result.failure, {}};
        tell(next.batch, std::move(event));
        std::pop_heap(queued_.begin(), queued_.end(), order);
        queued_.pop_back();
    }
}

void FormatterPool::dropQueued(BatchId batch, FormatterEvent event) {
    std::erase_if(queued_, [&](const QueuedJob& queued) { return queued.job.batch == batch; });
    std::make_heap(queued_.begin(), queued_.end(),
                   [](const QueuedJob& a, const QueuedJob& b) { return queuedAfter(a, b); });
    tell(batch, std::move(event));
}

void FormatterPool::dropQueued() {
    std::set<BatchId> waiting;
    for (const QueuedJob& queued : queued_) {
        waiting.insert(queued.job.batch);
    }
    for (const BatchId batch : waiting) {
        dropQueued(batch, FormatterEvent{FormatterEvent::Kind::Dropped, 0, std::nullopt, {}});
    }
}

bool FormatterPool::holdsTooManyFolders() const {
    std::set<BatchId> holding;
    for (const QueuedJob& queued : queued_) {
        holding.insert(queued.job.batch);
    }
    return holding.size() > mostQueuedFolders();
}

void FormatterPool::collect() {
    for (const ProcessEnd& end : processes_.takeEnded()) {
        const auto it = running_.find(end.id);
        if (it == running_.end()) {
            continue;
        }
        const RunningFormatter& formatter = it->second;
        tell(formatter.batch, FormatterEvent{FormatterEvent::Kind::Ended, formatter.position,
                                             std::nullopt, resultOf(formatter.file, end)});
        running_.erase(it);
    }
}

std::vector<FormatterEvent> FormatterPool::takeEvents(BatchId batch) {
    const auto it = events_.find(batch);
    if (it == events_.end()) {
        return {};
    }
    std::vector<FormatterEvent> events = std::move(it->second);
    events_.erase(it);
    return events;
}

std::optional<FormatterPool::RunningFile> FormatterPool::oldestRunning() const {
    // Ids grow with every start: the smallest is the oldest.
    const auto oldest = std::min_element(running_.begin(), running_.end(),
                                         [](const auto& a, const auto& b) { return a.first < b.first; });
    if (oldest == running_.end()) {
        return std::nullopt;
    }
    return RunningFile{oldest->second.file.path, oldest->first};
}

} // namespace tarvelin
