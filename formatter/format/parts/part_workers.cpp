#include "formatter/format/parts/part_workers.h"

#include "core/file_bytes.h"
#include "core/process_status.h"
#include "core/unique_fd.h"
#include "formatter/format/file/crash_guard.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvelin::formatter {
namespace {

// The exit status of a further worker whose crash guard ended it.
constexpr int kHelperEndedStatus = 70;

// How much a pipe to a further worker holds (the kernel may give less): results are sent in
// far fewer writes than the parts they hold.
constexpr int kPipeBytes = 1 << 20;

// How long the waiting for further workers sleeps before it looks whether one is stuck.
constexpr int kStuckLookMilliseconds = 1000;

// How long a further worker may use no processor time before it counts as stalled; one that
// is stopped counts at once.
constexpr auto kStallBound = std::chrono::seconds(30);

// What a record of a part sent back says of it.
enum class Sent : std::uint8_t { LaidOut, LaidOutToStay, StoppedAtLine };

// The head of the record of one part; the laid-out text follows, then what was laid out
// ahead for the next pass (the text given, then the first round), if anything was.
struct RecordHead {
    std::uint64_t index = 0;
    std::uint64_t length = 0;
    std::uint64_t line = 0;
    std::uint64_t aheadGiven = 0;
    std::uint64_t aheadRound = 0;
    Sent kind = Sent::LaidOut;
    bool ahead = false;
};

// An atomic value in memory that this worker and the further workers forked from it share.
template <typename T>
class SharedAtomic {
public:
    explicit SharedAtomic(T initial)
        : value_(::mmap(nullptr, sizeof(Atomic), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {
        if (value_ != MAP_FAILED) {
            new (value_) Atomic(initial);
        }
    }
    ~SharedAtomic() {
        if (value_ != MAP_FAILED) {
            ::munmap(value_, sizeof(Atomic));
        }
    }
    SharedAtomic(const SharedAtomic&) = delete;
    SharedAtomic& operator=(const SharedAtomic&) = delete;

    // Whether the shared memory was there to be had.
    bool ok() const { return value_ != MAP_FAILED; }
    std::atomic<T>& get() { return *static_cast<Atomic*>(value_); }

private:
    using Atomic = std::atomic<T>;
    static_assert(Atomic::is_always_lock_free, "the value is shared between processes");
    void* value_;
};

// The queue of parts, in memory that all workers of a text share: the index of the next part
// to take.
class SharedQueue {
public:
    bool ok() const { return next_.ok(); }
    // The index of the part the caller is to format next.
    std::size_t take() { return next_.get().fetch_add(1, std::memory_order_relaxed); }

private:
    SharedAtomic<std::size_t> next_{0};
};

// What failures on a further worker's pipe name; the worker that joins the text never tells them.
const std::string kPipeName = "the pipe of a further worker";

// What a further worker does: take parts from `queue` until none is left, format each and send
// it through `out`, then end. A part that fails is not sent: the worker that joins the text
// formats it again and meets the failure itself.
[[noreturn]] void helpUntilDone(int out, SharedQueue& queue, std::size_t count,
                                const FormatOnePart& format, const PartWorkers& workers) {
    guardForkedHelper(kHelperEndedStatus);
    for (std::size_t index = queue.take(); index < count; index = queue.take()) {
        if (workers.beforeHelperPart) {
            workers.beforeHelperPart(index);
        }
        auto result = format(index);
        if (!result) {
            continue;
        }
        const LibraryCall& call = result.value().call;
        RecordHead head;
        head.index = index;
        if (call.stoppedAtLine) {
            head.kind = Sent::StoppedAtLine;
            head.line = *call.stoppedAtLine;
        } else {
            head.kind = result.value().stays ? Sent::LaidOutToStay : Sent::LaidOut;
            head.length = call.text.size();
        }
        const std::optional<LaidOutAhead>& ahead = result.value().ahead;
        if (ahead && !call.stoppedAtLine) {
            head.ahead = true;
            head.aheadGiven = ahead->given.size();
            head.aheadRound = ahead->firstRound.size();
        }
        const std::string_view headBytes(reinterpret_cast<const char*>(&head), sizeof head);
        if (!writeAllTo(out, headBytes, kPipeName) ||
            !writeAllTo(out, std::string_view(call.text.data(), head.length), kPipeName) ||
            (head.ahead && (!writeAllTo(out, ahead->given, kPipeName) ||
                            !writeAllTo(out, ahead->firstRound, kPipeName)))) {
            ::_exit(kHelperEndedStatus);
        }
    }
    ::_exit(0);
}

// One further worker, as the worker that joins the text sees it.
struct Helper {
    pid_t pid = -1;
    // The read end of its pipe; closed once it has said all, or said something it should not.
    UniqueFd from;
    // Bytes read that do not make a whole record yet.
    std::string pending;
    // When it was last seen to use processor time, and how much it had used.
    std::uint64_t ticks = 0;
    std::chrono::steady_clock::time_point progressed = std::chrono::steady_clock::now();
    // The turn it holds, given back once it has ended and been waited for.
    std::unique_ptr<HelperTurn> turn;
    bool waited = false;
};

// Waits for the further workers whose pipes are closed (they said all, or were dropped), and
// gives their turns back at once: a turn held for a worker that has ended would keep another
// file's worker from one while the rest of this text is formatted.
void endClosedHelpers(std::vector<Helper>& helpers) {
    for (Helper& helper : helpers) {
        if (helper.from.get() >= 0 || helper.waited) {
            continue;
        }
        while (::waitpid(helper.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        helper.waited = true;
        helper.turn.reset();
    }
}

// The results of the parts of a text, as they come in from the further workers.
class Collected {
public:
    Collected(std::size_t count, std::size_t mostBytes) : results_(count), mostBytes_(mostBytes) {}

    // Takes the records `helper` sent that are whole; false when one is not a record of a part
    // it may have formatted (an index out of range or delivered twice, a text too long).
    bool takeRecords(Helper& helper) {
        std::size_t at = 0;
        std::string& bytes = helper.pending;
        while (bytes.size() - at >= sizeof(RecordHead)) {
            RecordHead head;
            std::memcpy(&head, bytes.data() + at, sizeof head);
            if (head.index >= results_.size() || results_[head.index].done() ||
                head.length > mostBytes_ || head.kind > Sent::StoppedAtLine ||
                head.aheadGiven > mostBytes_ || head.aheadRound > mostBytes_ ||
                (!head.ahead && (head.aheadGiven != 0 || head.aheadRound != 0))) {
                return false;
            }
            const std::size_t length = head.length + head.aheadGiven + head.aheadRound;
            if (bytes.size() - at - sizeof head < length) {
                break;
            }
            LibraryCall call;
            if (head.kind == Sent::StoppedAtLine) {
                call.stoppedAtLine = static_cast<std::size_t>(head.line);
            } else {
                call.text.assign(bytes, at + sizeof head, head.length);
            }
            PartResult result{std::move(call), head.kind == Sent::LaidOutToStay, std::nullopt};
            if (head.ahead) {
                const std::size_t given = at + sizeof head + head.length;
                result.ahead = LaidOutAhead{bytes.substr(given, head.aheadGiven),
                                            bytes.substr(given + head.aheadGiven, head.aheadRound)};
            }
            results_[head.index] = std::move(result);
            at += sizeof head + length;
        }
        bytes.erase(0, at);
        return true;
    }

    // Keeps the outcome of a part this worker formatted itself.
    void keep(std::size_t index, Expected<PartResult> result) {
        results_[index] = std::move(result);
    }

    std::vector<DeliveredPart> take() { return std::move(results_); }

private:
    std::vector<DeliveredPart> results_;
    std::size_t mostBytes_;
};

// Ends `helper`: what it has not delivered is formatted by the worker that joins the text.
void dropHelper(Helper& helper) {
    ::kill(helper.pid, SIGKILL);
    helper.from = UniqueFd();
    helper.pending.clear();
}

// Reads what the further workers have sent, waiting up to `waitMs` milliseconds for any of
// them (0: not at all); whether any said something or ended.
bool readFromHelpers(std::vector<Helper>& helpers, Collected& collected, int waitMs) {
    std::vector<pollfd> watched;
    std::vector<Helper*> whose;
    for (Helper& helper : helpers) {
        if (helper.from.get() >= 0) {
            watched.push_back({helper.from.get(), POLLIN, 0});
            whose.push_back(&helper);
        }
    }
    if (watched.empty() || ::poll(watched.data(), watched.size(), waitMs) <= 0) {
        return false;
    }
    char chunk[64 * 1024];
    for (std::size_t i = 0; i < watched.size(); ++i) {
        if (watched[i].revents == 0) {
            continue;
        }
        Helper& helper = *whose[i];
        for (;;) {
            const ssize_t got = ::read(helper.from.get(), chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && errno == EAGAIN) {
                break;
            }
            if (got <= 0) {
                helper.from = UniqueFd();
                helper.pending.clear();
                break;
            }
            helper.pending.append(chunk, static_cast<std::size_t>(got));
            if (!collected.takeRecords(helper)) {
                dropHelper(helper);
                break;
            }
        }
    }
    return true;
}

// Ends the further workers that are stopped or have made no progress for kStallBound.
void dropStuckHelpers(std::vector<Helper>& helpers) {
    const auto now = std::chrono::steady_clock::now();
    for (Helper& helper : helpers) {
        if (helper.from.get() < 0) {
            continue;
        }
        const std::optional<ProcessStatus> status = processStatus(helper.pid);
        if (!status) {
            continue;
        }
        if (status->cpuTicks != helper.ticks) {
            helper.ticks = status->cpuTicks;
            helper.progressed = now;
        }
        if (status->stopped || now - helper.progressed >= kStallBound) {
            dropHelper(helper);
        }
    }
}

// Starts a further worker on `queue`; nothing when the system gives no pipe or process. In
// the further worker, `beforeHelping` (when given) runs first: false ends it at once.
std::optional<Helper> startHelper(SharedQueue& queue, std::size_t count,
                                  const FormatOnePart& format, const PartWorkers& workers,
                                  const std::function<bool()>& beforeHelping = {}) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    UniqueFd from(ends[0]);
    UniqueFd to(ends[1]);
    ::fcntl(to.get(), F_SETPIPE_SZ, kPipeBytes);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        return std::nullopt;
    }
    if (pid == 0) {
        // Should the worker that joins the parts end first (its guard ended it), this one
        // ends too rather than hold its slot for nothing.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(kHelperEndedStatus);
        }
        if (beforeHelping && !beforeHelping()) {
            ::_exit(0);
        }
        helpUntilDone(to.get(), queue, count, format, workers);
    }
    ::fcntl(from.get(), F_SETFL, O_NONBLOCK);
    Helper helper;
    helper.pid = pid;
    helper.from = std::move(from);
    return helper;
}

// Reads what the further workers send until every one has ended, waiting for each as it
// ends (which gives its turn back) and ending those that are stuck.
void awaitHelpers(std::vector<Helper>& helpers, Collected& collected) {
    for (;;) {
        endClosedHelpers(helpers);
        const bool anyOpen = std::any_of(helpers.begin(), helpers.end(),
                                         [](const Helper& h) { return h.from.get() >= 0; });
        if (!anyOpen) {
            return;
        }
        if (!readFromHelpers(helpers, collected, kStuckLookMilliseconds)) {
            dropStuckHelpers(helpers);
        }
    }
}

// Where a further worker that waits for its turn is: waiting, at work, or told not to begin.
enum class Alongside : int { Waiting, Working, NotWanted };

// The Alongside state that such a worker and this one share.
class SharedState {
public:
    bool ok() const { return state_.ok(); }
    // Moves from Waiting to `to`; whether it was Waiting.
    bool leaveWaiting(Alongside to) {
        int waiting = static_cast<int>(Alongside::Waiting);
        return state_.get().compare_exchange_strong(waiting, static_cast<int>(to));
    }

private:
    SharedAtomic<int> state_{static_cast<int>(Alongside::Waiting)};
};

} // namespace

AlongsideOutcome formatAlongside(const std::function<Expected<PartResult>()>& mine,
                                 const std::function<Expected<PartResult>()>& alongside,
                                 const PartWorkers& workers, std::size_t mostBytes) {
    SharedState state;
    SharedQueue one;
    if (!workers.waitForTurn || !state.ok() || !one.ok()) {
        return {mine(), {}};
    }
    // In the further worker: the turn it waited for, held until it ends.
    std::unique_ptr<HelperTurn> turn;
    const FormatOnePart only = [&](std::size_t) { return alongside(); };
    auto helper = startHelper(one, 1, only, workers, [&] {
        turn = workers.waitForTurn();
        return turn != nullptr && state.leaveWaiting(Alongside::Working);
    });
    if (!helper) {
        return {mine(), {}};
    }
    auto own = mine();
    std::vector<Helper> helpers;
    helpers.push_back(std::move(*helper));
    Collected collected(1, mostBytes);
    if (state.leaveWaiting(Alongside::NotWanted)) {
        // It has no turn yet: it ends without one.
        dropHelper(helpers[0]);
    }
    awaitHelpers(helpers, collected);
    auto results = collected.take();
    return {std::move(own), std::move(results[0])};
}

std::vector<DeliveredPart> formatPartsAtOnce(const PartsAtOnce& request) {
    const std::size_t count = request.count;
    const PartWorkers& workers = request.workers;
    Collected collected(count, request.mostBytes);
    // Without further workers, `first` is all this process does here: no outcome is done,
    // whatever it says.
    const auto alone = [&] {
        if (request.first) {
            static_cast<void>(request.first());
        }
        return collected.take();
    };
    const std::size_t wanted =
        request.freshParts / std::max<std::size_t>(request.leastPerWorker, 1);
    if (wanted < 2 || !workers.takeFreeTurns) {
        return alone();
    }
    auto turns = workers.takeFreeTurns(static_cast<int>(wanted - 1));
    SharedQueue queue;
    if (turns.empty() || !queue.ok()) {
        return alone();
    }
    std::vector<Helper> helpers;
    for (std::unique_ptr<HelperTurn>& turn : turns) {
        if (auto helper = startHelper(queue, count, request.format, workers)) {
            helper->turn = std::move(turn);
            helpers.push_back(std::move(*helper));
        }
        // A turn no worker could be started for is given back here.
        turn.reset();
    }
    if (request.first && !request.first()) {
        for (Helper& helper : helpers) {
            if (helper.from.get() >= 0) {
                dropHelper(helper);
            }
        }
        awaitHelpers(helpers, collected);
        return std::vector<DeliveredPart>(count);
    }
    for (std::size_t index = queue.take(); index < count; index = queue.take()) {
        collected.keep(index, request.format(index));
        static_cast<void>(readFromHelpers(helpers, collected, 0));
        endClosedHelpers(helpers);
    }
    awaitHelpers(helpers, collected);
    return collected.take();
}

} // namespace tarvelin::formatter
