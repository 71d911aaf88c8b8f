/*
 * Finds which processes hold a set of flock locks and which of those are stuck, that is, stopped
 * or without any CPU time used for the stall bound. Holders come from /proc/locks, and each
 * process's start time and CPU ticks are compared with an earlier look to tell how long it has
 * stood still. The latest look is kept in memory and in a record file beside the locks, so that
 * waiters share one look and the time a holder has stood still carries over between them. One
 * query makes a new look when the record is too old; the other only reads the record and checks it
 * against the present.
 */
#include "core/lock_holders.h"

#include "core/process_status.h"
#include "core/text_fields.h"
#include "core/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tarvelin {
namespace {

// How long the stall bound is, unless a test lowers it.
constexpr std::chrono::milliseconds kStallBound = std::chrono::seconds(30);

// How long a look stands for all waiters: within it, a waiter takes the record's word.
constexpr std::int64_t kLookStandsNs = 1'000'000'000;

// The most a record may hold: a line a turn, of a few hundred turns.
constexpr std::size_t kMostRecordBytes = 64 * 1024;

// The lock that the "MAJ:MIN:INODE" field of a line of /proc/locks names, among `locks`.
std::optional<std::size_t> lockNamed(std::string_view field,
                                     const std::vector<WatchedLock>& locks) {
    const auto first = field.find(':');
    // Searching from npos finds nothing, so the one check of `second` covers a field with no colon
    // as well as one with a single colon.
    const auto second = field.find(':', first == std::string_view::npos ? first : first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    // The kernel prints the device numbers in hexadecimal and the inode in decimal: "fd:01:131" is
    // major 253, minor 1, inode 131.
    const auto major = fieldNumber<unsigned>(field.substr(0, first), 16);
    const auto minor = fieldNumber<unsigned>(field.substr(first + 1, second - first - 1), 16);
    const auto inode = fieldNumber<unsigned long long>(field.substr(second + 1));
    if (!major || !minor || !inode) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < locks.size(); ++i) {
        if (locks[i].inode == *inode && ::major(locks[i].device) == *major &&
            ::minor(locks[i].device) == *minor) {
            return i;
        }
    }
    return std::nullopt;
}

// The holder one line of /proc/locks names among `locks`, if it names one:
// "N: FLOCK  ADVISORY  WRITE PID MAJ:MIN:INODE START END"; a waiter's line has "->" where
// "FLOCK" stands.
std::optional<FlockHolder> holderOfLine(std::string_view line,
                                        const std::vector<WatchedLock>& locks) {
    // Each call takes the next field off `line`, so the calls must stay in the order of the
    // fields. START and END are left unread.
    const std::string_view ordinal = takeSpacedField(line);
    const std::string_view kind = takeSpacedField(line);
    const std::string_view advisory = takeSpacedField(line);
    const std::string_view mode = takeSpacedField(line);
    const auto pid = fieldNumber<pid_t>(takeSpacedField(line));
    const std::string_view file = takeSpacedField(line);
    if (ordinal.empty() || kind != "FLOCK" || advisory.empty() || !pid || *pid <= 0 ||
        (mode != "WRITE" && mode != "READ")) {
        return std::nullopt;
    }
    const auto lock = lockNamed(file, locks);
    if (!lock) {
        return std::nullopt;
    }
    return FlockHolder{*lock, *pid, mode == "WRITE"};
}

// Whether a holder seen without progress since `since` has been so for the stall bound.
bool stalledSince(std::int64_t since, std::int64_t now) {
    // Reaching the bound exactly counts: with 30 s, a holder unchanged since 5 s is stalled at 35
    // s. A bound of 0 makes it stalled at once.
    return now - since >=
           std::chrono::duration_cast<std::chrono::nanoseconds>(stallBound()).count();
}

// One holder line of a record, "LOCK PID START TICKS SINCE STOPPED"; nothing when it is not
// whole.
std::optional<SeenHolder> parseHolderLine(std::string_view line) {
    SeenHolder holder;
    holder.lock = std::string(takeSpacedField(line));
    const auto pid = fieldNumber<pid_t>(takeSpacedField(line));
    const auto start = fieldNumber<std::uint64_t>(takeSpacedField(line));
    const auto ticks = fieldNumber<std::uint64_t>(takeSpacedField(line));
    const auto since = fieldNumber<std::int64_t>(takeSpacedField(line));
    const auto stopped = fieldNumber<int>(takeSpacedField(line));
    // A seventh field makes the line as unfit as a missing one, and the stopped mark may only be 0
    // or 1.
    if (holder.lock.empty() || !pid || *pid <= 0 || !start || !ticks || !since || !stopped ||
        *stopped < 0 || *stopped > 1 || !takeSpacedField(line).empty()) {
        return std::nullopt;
    }
    holder.pid = *pid;
    holder.startTicks = *start;
    holder.cpuTicks = *ticks;
    holder.unchangedSince = *since;
    holder.stopped = *stopped == 1;
    return holder;
}

// Whether `holder` holds one of `locks`, by name.
bool holdsOneOf(const SeenHolder& holder, const std::vector<WatchedLock>& locks) {
    return std::any_of(locks.begin(), locks.end(),
                       [&](const WatchedLock& lock) { return lock.name == holder.lock; });
}

} // namespace

std::optional<WatchedLock> watchedLock(int folder, const std::string& name) {
    struct stat info {};
    // A link is not followed: its own inode is taken, not that of its target. Every failure, a
    // missing file included, gives nothing.
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return WatchedLock{name, info.st_dev, info.st_ino};
}

std::vector<FlockHolder> flockHoldersIn(std::string_view text,
                                        const std::vector<WatchedLock>& locks) {
    std::vector<FlockHolder> holders;
    while (!text.empty()) {
        const auto end = text.find('\n');
        // A last line without its end is dropped, since a cut number still reads as one: inode
        // 1234 cut to 12 would name another file.
        if (end == std::string_view::npos) {
            break; // cut short
        }
        // A lock held shared by several processes gives one holder for each of them.
        if (const auto holder = holderOfLine(text.substr(0, end), locks)) {
            holders.push_back(*holder);
        }
        text.remove_prefix(end + 1);
    }
    return holders;
}

std::vector<FlockHolder> flockHolders(const std::vector<WatchedLock>& locks) {
    const auto text = procText("/proc/locks");
    // An unreadable /proc/locks gives the same answer as locks that nobody holds.
    return text ? flockHoldersIn(*text, locks) : std::vector<FlockHolder>{};
}

std::chrono::milliseconds stallBound() {
    const char* text = std::getenv("TARVELIN_STALL_BOUND_MS");
    const auto lowered = text != nullptr ? fieldNumber<std::int64_t>(text) : std::nullopt;
    // The variable can only shorten the bound: "500" gives half a second, while "60000", a
    // negative number or text that is no number leaves 30 s.
    if (lowered && *lowered >= 0 && std::chrono::milliseconds(*lowered) < kStallBound) {
        return std::chrono::milliseconds(*lowered);
    }
    return kStallBound;
}

std::int64_t monotonicNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Monotonic time does not jump when the wall clock is set and is common to the processes of a
    // running system, so times another waiter recorded can be compared with it.
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The time of the look stands on the first line, then one line a holder, such as "lock 42 100 7
// 3000000000 0". The fields are parted by spaces, so a lock's name must hold neither a space nor a
// line end.
std::string recordText(const HolderLook& look) {
    std::string text = std::to_string(look.at) + "\n";
    for (const SeenHolder& holder : look.holders) {
        text += holder.lock + " " + std::to_string(holder.pid) + " " +
                std::to_string(holder.startTicks) + " " + std::to_string(holder.cpuTicks) + " " +
                std::to_string(holder.unchangedSince) + (holder.stopped ? " 1\n" : " 0\n");
    }
    return text;
}

std::optional<HolderLook> parseRecord(std::string_view text) {
    HolderLook look;
    const auto end = text.find('\n');
    const auto at = end == std::string_view::npos ? std::nullopt
                                                  : fieldNumber<std::int64_t>(text.substr(0, end));
    // Empty text has no time line and is refused; a time line alone is a valid look that saw no
    // holder.
    if (!at) {
        return std::nullopt;
    }
    look.at = *at;
    text.remove_prefix(end + 1);
    while (!text.empty()) {
        const auto lineEnd = text.find('\n');
        if (lineEnd == std::string_view::npos) {
            return std::nullopt; // cut short
        }
        const auto holder = parseHolderLine(text.substr(0, lineEnd));
        // One unfit line voids the whole record, so a look is never taken with some of its holders
        // missing.
        if (!holder) {
            return std::nullopt;
        }
        look.holders.push_back(*holder);
        text.remove_prefix(lineEnd + 1);
    }
    return look;
}

bool stillStuck(const SeenHolder& holder, std::int64_t now) {
    const auto status = processStatus(holder.pid);
    // The start time tells a process from a later one given the same pid; the ticks tell whether
    // it has run since it was recorded.
    if (!status || status->startTicks != holder.startTicks || status->cpuTicks != holder.cpuTicks) {
        return false; // gone, another process by now, or it has moved on since
    }
    // Whether it is stopped is asked anew. A holder recorded as stopped that has been continued,
    // but has used no CPU time yet, must still reach the stall bound.
    return status->stopped || stalledSince(holder.unchangedSince, now);
}

HolderWatch::HolderWatch(int folder, std::string record)
    : folder_(folder), record_(std::move(record)) {}

std::vector<SeenHolder> HolderWatch::stuck(const std::vector<WatchedLock>& locks) {
    const std::int64_t now = monotonicNow();
    const std::optional<HolderLook> recorded = readRecord();
    // A look made at 5.0 s serves waiters until just before 6.0 s. A time ahead of the clock, as a
    // record from before a restart may have, gives a negative age and is not taken as fresh.
    if (recorded && now - recorded->at >= 0 && now - recorded->at < kLookStandsNs) {
        return stillStuckOf(*recorded, locks, now);
    }
    // The newer of the record and this watch's own last look is the one compared with, so a
    // holder's time standing still goes on counting whichever waiter saw it first. Without a
    // readable record, the watch's own look serves.
    last_ = look(locks, recorded && recorded->at > last_.at ? *recorded : last_, now);
    writeRecord(last_);
    std::vector<SeenHolder> stuck;
    for (const SeenHolder& holder : last_.holders) {
        // These holders were asked about just now, so their marks are judged directly, without a
        // second question to each process.
        if (holder.stopped || stalledSince(holder.unchangedSince, now)) {
            stuck.push_back(holder);
        }
    }
    return stuck;
}

std::vector<SeenHolder> HolderWatch::recordedStuck(const std::vector<WatchedLock>& locks) const {
    const std::optional<HolderLook> recorded = readRecord();
    std::vector<SeenHolder> stuck =
        recorded ? stillStuckOf(*recorded, locks, monotonicNow()) : std::vector<SeenHolder>{};
    // With nobody stuck by the record, /proc/locks need not be read.
    if (stuck.empty()) {
        return stuck;
    }
    // The record may be old: each holder it names must hold its lock still.
    const std::vector<FlockHolder> now = flockHolders(locks);
    // Both pid and lock must match, since the process may have let go of this lock and hold
    // another of them. `current.lock` is an index into the same `locks`.
    std::erase_if(stuck, [&](const SeenHolder& holder) {
        return std::none_of(now.begin(), now.end(), [&](const FlockHolder& current) {
            return current.pid == holder.pid && locks[current.lock].name == holder.lock;
        });
    });
    return stuck;
}

std::vector<SeenHolder> HolderWatch::stillStuckOf(const HolderLook& look,
                                                  const std::vector<WatchedLock>& locks,
                                                  std::int64_t now) {
    std::vector<SeenHolder> stuck;
    for (const SeenHolder& holder : look.holders) {
        // Only those that looked stuck then, or have been seen without progress long enough
        // since, are asked about.
        const bool candidate = holder.stopped || stalledSince(holder.unchangedSince, now);
        // The record may name locks this caller does not watch, so those are passed over before
        // the process is asked about.
        if (candidate && holdsOneOf(holder, locks) && stillStuck(holder, now)) {
            stuck.push_back(holder);
        }
    }
    return stuck;
}

HolderLook HolderWatch::look(const std::vector<WatchedLock>& locks, const HolderLook& before,
                             std::int64_t now) const {
    HolderLook look{now, {}};
    for (const FlockHolder& holder : flockHolders(locks)) {
        const auto status = processStatus(holder.pid);
        if (!status) {
            continue; // gone: what it held comes free by itself
        }
        // A holder seen for the first time counts as unchanged from now, however long it has been
        // idle, so it needs a full stall bound of watching unless it is stopped.
        SeenHolder seen{locks[holder.lock].name, holder.pid, status->startTicks,
                        status->cpuTicks,        now,        status->stopped};
        // The lock is left out of the match because progress belongs to the process. With ticks 7
        // at 10 s and still 7 at 40 s, the time stays 10 s and a 30 s bound is reached; with ticks
        // 8 it starts again at 40 s.
        const auto earlier = std::find_if(
            before.holders.begin(), before.holders.end(), [&](const SeenHolder& other) {
                return other.pid == seen.pid && other.startTicks == seen.startTicks &&
                       other.cpuTicks == seen.cpuTicks;
            });
        if (earlier != before.holders.end()) {
            seen.unchangedSince = earlier->unchangedSince;
        }
        look.holders.push_back(std::move(seen));
    }
    return look;
}

std::optional<HolderLook> HolderWatch::readRecord() const {
    if (record_.empty()) {
        return std::nullopt;
    }
    // O_NONBLOCK keeps the open from waiting if a FIFO stands under the name; the checks that
    // follow are made on the open file itself, so the name cannot change between them.
    const UniqueFd fd(::openat(folder_, record_.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    // The mode must be exactly 0600, special bits included, and the size is bounded before memory
    // is taken for it.
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid() || (info.st_mode & 07777) != 0600 ||
        static_cast<std::size_t>(info.st_size) > kMostRecordBytes) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    const ssize_t got = ::pread(fd.get(), text.data(), text.size(), 0);
    // A short read gives no record rather than part of one.
    if (got != static_cast<ssize_t>(text.size())) {
        return std::nullopt;
    }
    return parseRecord(text);
}

void HolderWatch::writeRecord(const HolderLook& look) const {
    if (record_.empty()) {
        return;
    }
    // Made whole under a name of this process, then put in place in one step, so that a
    // reader finds the last whole look, never part of one.
    const std::string temp = "." + record_ + "." + std::to_string(::getpid());
    ::unlinkat(folder_, temp.c_str(), 0);
    // O_EXCL refuses a name that exists, which is why a leftover from an earlier process with this
    // pid is unlinked first.
    UniqueFd fd(::openat(folder_, temp.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Failing to write is not reported: the look stays in last_, and this watch goes on from
    // there.
    if (fd.get() < 0) {
        return;
    }
    const std::string text = recordText(look);
    // The umask may have taken bits from the mode given at the open, and readRecord() accepts only
    // 0600. A short write counts as a failure.
    const bool whole =
        ::fchmod(fd.get(), 0600) == 0 &&
        ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // If the rename fails, the former record stays as it was and only the temporary file is
    // removed.
    if (!whole || ::renameat(folder_, temp.c_str(), folder_, record_.c_str()) != 0) {
        ::unlinkat(folder_, temp.c_str(), 0);
    }
}

} // namespace tarvelin
