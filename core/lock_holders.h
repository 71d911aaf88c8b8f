#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tarvelin {

// A file whose flock is watched: its name in the folder that holds it, and its identity.
struct WatchedLock {
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
};

// The file `name` of the open folder `folder` as a lock to watch; nothing when it is not
// there.
std::optional<WatchedLock> watchedLock(int folder, const std::string& name);

// A process that holds a flock on one of the watched files.
struct FlockHolder {
    // Its index among the watched files.
    std::size_t lock = 0;
    pid_t pid = 0;
    bool exclusive = true;

    bool operator==(const FlockHolder&) const = default;
};

// The holders of flocks on `locks` that `text`, the contents of /proc/locks, names; a line
// of a waiter ("->") names none, nor does a line cut short.
std::vector<FlockHolder> flockHoldersIn(std::string_view text,
                                        const std::vector<WatchedLock>& locks);

// The same, as /proc/locks tells it now; none when it cannot be read.
std::vector<FlockHolder> flockHolders(const std::vector<WatchedLock>& locks);

// How long a holder may use no processor time before it counts as stalled: whoever holds
// these locks works, so a holder this long without any is waiting on something else. For
// tests, TARVELIN_STALL_BOUND_MS lowers (never raises) it.
std::chrono::milliseconds stallBound();

// A holder of a watched lock as a look at the holders saw it.
struct SeenHolder {
    // The name of the file it holds.
    std::string lock;
    pid_t pid = 0;
    // Its start time and processor time then, in clock ticks (see ProcessStatus).
    std::uint64_t startTicks = 0;
    std::uint64_t cpuTicks = 0;
    // Since when its processor time has been cpuTicks, as far as the looks tell: the
    // monotonic clock, in nanoseconds.
    std::int64_t unchangedSince = 0;
    // Whether it was stopped then.
    bool stopped = false;

    bool operator==(const SeenHolder&) const = default;
};

// One look at the holders of a set of locks: when it was taken (the monotonic clock, in
// nanoseconds) and every holder it saw.
struct HolderLook {
    std::int64_t at = 0;
    std::vector<SeenHolder> holders;

    bool operator==(const HolderLook&) const = default;
};

// A look as the lines of a record, and back; nothing when the text is not a whole record.
std::string recordText(const HolderLook& look);
std::optional<HolderLook> parseRecord(std::string_view text);

// Whether `holder`, as a look saw it stuck or stalled since, is stuck now (`now`: the
// monotonic clock, in nanoseconds): still the same process, it has used no processor time
// since, and it is stopped or has used none for the stall bound. A record is a word, not
// proof: only the process itself, asked now, tells.
bool stillStuck(const SeenHolder& holder, std::int64_t now);

// Tells which holders of a set of locks make no progress: stopped (SIGSTOP, Ctrl-Z, a
// tracer), or without processor time for the stall bound. What a look finds is kept in a
// small record in the locks' folder, so that every waiter of the user, of this run or another,
// knows at once what one of them found, and the holders are looked at about once a second
// whoever waits. A record is trusted only when it is a regular file of this user of mode
// 0600, not reached through a link; anything else there is taken for no record, and
// replaced at the next look.
class HolderWatch {
public:
    // Watches locks of the open folder `folder` (borrowed for the watch's life), keeping
    // what it finds in the record `record` of that folder.
    HolderWatch(int folder, std::string record);

    // The holders of `locks` that are stuck now: from the record when a look was taken less
    // than a second ago, else from a look at them now, which is recorded.
    std::vector<SeenHolder> stuck(const std::vector<WatchedLock>& locks);

    // The holders of `locks` the record names that are still stuck now and hold their lock
    // still, whenever the look was taken.
    std::vector<SeenHolder> recordedStuck(const std::vector<WatchedLock>& locks) const;

private:
    std::optional<HolderLook> readRecord() const;
    // The holders of `locks` in `look` that are still stuck at `now`.
    static std::vector<SeenHolder>
    stillStuckOf(const HolderLook& look, const std::vector<WatchedLock>& locks, std::int64_t now);
    void writeRecord(const HolderLook& look) const;
    // A look at the holders of `locks` now, each holder's time without progress carried on
    // from `before`.
    HolderLook look(const std::vector<WatchedLock>& locks, const HolderLook& before,
                    std::int64_t now) const;

    int folder_;
    std::string record_;
    // This watch's own last look, for when the record cannot be read.
    HolderLook last_;
};

// The monotonic clock now, in nanoseconds, as the records keep it.
std::int64_t monotonicNow();

} // namespace tarvelin
