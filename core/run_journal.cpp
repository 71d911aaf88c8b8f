#include "core/run_journal.h"

#include "core/content_digest.h"
#include "core/journal_reading.h"
#include "core/lock_wait.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sstream>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace tarvelin {
namespace {

// The journal of each run is a folder "run-NANOSECONDS-PID" of the journal home.
constexpr std::string_view kRunPrefix = "run-";

// The byte count all journals use, kept in this file of the home, under its flock.
constexpr const char* kUsageName = "usage";

// Writes `fill`'s bytes to the file `name` of `folder` as a whole: into a temporary first,
// then renamed into place, so that the name holds all of it or nothing. Nothing is synced:
// what a killed process wrote is in the system's cache all the same, and the sources a run
// replaces are not synced either.
Status writeDurably(int folder, const std::string& name, const std::string& path,
                    const std::function<Status(int fd)>& fill) {
    const std::string temp = "." + name + ".part";
    UniqueFd fd(::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                         0600));
    if (fd.get() < 0) {
        return systemFailure(path, errno);
    }
    Status filled = fill(fd.get());
    if (filled && ::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) {
        filled = systemFailure(path, errno);
    }
    if (!filled) {
        ::unlinkat(folder, temp.c_str(), 0);
    }
    return filled;
}

// The names in the open folder `fd`, in no order.
std::vector<std::string> namesIn(int fd) {
    std::vector<std::string> names;
    DIR* dir = ::fdopendir(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (dir == nullptr) {
        return names;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

// The run folders of the home `home`, the oldest first (their names sort by when they began).
std::vector<std::string> runNames(int home) {
    std::vector<std::string> runs = namesIn(home);
    std::erase_if(runs, [](const std::string& name) { return !name.starts_with(kRunPrefix); });
    std::sort(runs.begin(), runs.end());
    return runs;
}

// The name of the file of a run folder that holds the bytes its old contents take.
constexpr const char* kSizeName = "size";

// What a run folder is renamed to when it is dropped, before its files are removed.
constexpr std::string_view kDroppedPrefix = ".dropped-";

// The bytes the old contents kept in the run folder `name` take, as its size file says;
// nothing for a run that kept nothing (or whose size file says nothing a run writes).
std::optional<std::uint64_t> recordedSizeOfRun(int home, const std::string& name) {
    UniqueFd run(::openat(home, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const auto text = run.get() >= 0 ? readJournalFile(run.get(), kSizeName, name)
                                     : Expected<std::string>(Failure{});
    return text ? countIn(text.value()) : std::nullopt;
}

// The bytes the old contents kept in the run folder `name` take; 0 when it kept nothing.
std::uint64_t sizeOfRun(int home, const std::string& name) {
    return recordedSizeOfRun(home, name).value_or(0);
}

// Removes the folders of dropped runs in the home `home` (a descriptor this takes), and all
// they hold.
void removeDropped(int home) {
    const UniqueFd own(home);
    for (const std::string& name : namesIn(own.get())) {
        if (!name.starts_with(kDroppedPrefix)) {
            continue;
        }
        UniqueFd run(::openat(own.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        for (const std::string& file : run.get() >= 0 ? namesIn(run.get()) : std::vector<std::string>{}) {
            ::unlinkat(run.get(), file.c_str(), 0);
        }
        ::unlinkat(own.get(), name.c_str(), AT_REMOVEDIR);
    }
}

// Drops the run folder `name`, unless the run is still going (its journal holds a shared
// flock on the folder): whether it was dropped. The folder is renamed out of the way at once
// and its files are removed by a thread of their own, so that a run begins without waiting
// for thousands of removals.
bool dropRun(int home, const std::string& name) {
    UniqueFd run(::openat(home, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (run.get() < 0 || ::flock(run.get(), LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    const std::string dropped = std::string(kDroppedPrefix) + name;
    if (::renameat(home, name.c_str(), home, dropped.c_str()) != 0) {
        return false;
    }
    const int own = ::fcntl(home, F_DUPFD_CLOEXEC, 0);
    if (own >= 0) {
        std::thread(removeDropped, own).detach();
    }
    return true;
}

// The small file open as `fd` made to hold `text`, written over its start and cut after it.
// Never cut to nothing first: a file cut to nothing has its blocks written out when it is
// closed, which would make every kept file wait for the disk.
void overwrite(int fd, const std::string& text) {
    if (::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) {
        (void)!::ftruncate(fd, static_cast<off_t>(text.size()));
    }
}

// Drops, in the home `home`, the runs that kept nothing and are not going any more, then the
// oldest of the others, past those still going, until at most bounds.runs - 1 remain; gives
// the bytes the home's usage comes to then, from `recorded`, what its usage file says.
std::uint64_t dropOldestRuns(int home, std::uint64_t recorded, JournalBounds bounds) {
    std::vector<std::pair<std::string, std::uint64_t>> kept;
    std::uint64_t bytes = 0;
    for (const std::string& run : runNames(home)) {
        if (const auto size = recordedSizeOfRun(home, run)) {
            kept.emplace_back(run, *size);
            bytes += *size;
        } else {
            (void)dropRun(home, run);
        }
    }
    std::uint64_t used = std::min(recorded, bytes);
    std::size_t left = kept.size();
    for (const auto& [run, size] : kept) {
        if (left < static_cast<std::size_t>(std::max(bounds.runs, 1))) {
            break;
        }
        if (dropRun(home, run)) {
            --left;
            used -= std::min(used, size);
        }
    }
    return used;
}

// Removes the run folder `name` of the home at `home`, open as `run` and locked for that,
// with the few files of a run that kept nothing.
void removeEmptyRun(int run, const std::string& home, const std::string& name) {
    for (const std::string& file : namesIn(run)) {
        ::unlinkat(run, file.c_str(), 0);
    }
    UniqueFd homeFd(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (homeFd.get() >= 0) {
        ::unlinkat(homeFd.get(), name.c_str(), AT_REMOVEDIR);
    }
}

// The header of a run begun as `start`, `began` seconds since the epoch.
std::string headerText(const JournalStart& start, std::int64_t began) {
    std::string header = "kind " + start.kind + "\nbegan " + std::to_string(began) + "\n";
    for (const JournaledRoot& root : start.roots) {
        header += rootLine(root) + "\n";
    }
    if (!start.undoes.empty()) {
        header += "undoes " + start.undoes + "\n";
    }
    return header;
}

// Whether the file open as `original` holds a content the run wrote to it, as the digests
// file of the entry `key` of the open run folder `run` lists them.
bool heldWhatTheRunWrote(int run, const std::string& key, const OpenedFile& original) {
    const auto digests = readJournalFile(run, key + ".digests", key);
    if (!digests) {
        return false;
    }
    ContentDigest now;
    std::string buffer(std::size_t{1} << 16, '\0');
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(original.fd.get(), buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        now.add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        at += got;
    }
    return digests.value().find(now.text() + "\n") != std::string::npos;
}

// The record, in the journal home, of who held its usage file and whether they made progress.
constexpr const char* kHoldersName = "holders";

// What a wait for a lock of the journal came to, as the journal's outcome: a holder that is
// stopped or makes no progress is named (Reason::JournalHeld, its process id as the detail).
Status lockStatus(const LockWaitOutcome& waited, const std::string& path) {
    switch (waited.end) {
    case LockWaitEnd::Taken:
        return success();
    case LockWaitEnd::HolderStuck:
        return Failure{path, Reason::JournalHeld, 0,
                       waited.holder > 0 ? std::to_string(waited.holder) : std::string("?")};
    case LockWaitEnd::Stopped:
        return Failure{path, Reason::Interrupted};
    case LockWaitEnd::Failed:
        break;
    }
    return systemFailure(path, waited.error);
}

// The flock on the home's usage file, held while the bytes used are counted and changed,
// through the descriptor of the usage file a journal keeps open for the whole run.
class UsageLock {
public:
    // Takes the lock of the usage file open as `usage`, in the home open as `home` at `path`,
    // waiting as `calls` say; never for a holder that is stopped or makes no progress.
    static Expected<UsageLock> take(int home, int usage, const std::string& path,
                                    const WaitCalls& calls) {
        const std::string usagePath = path + "/" + kUsageName;
        if (usage < 0) {
            return systemFailure(usagePath, EBADF);
        }
        HolderWatch watch(home, kHoldersName);
        const LockWaitOutcome waited =
            waitForFlock(LockPlace{home, kUsageName, usagePath, usage}, LOCK_EX, watch, calls);
        if (Status taken = lockStatus(waited, usagePath); !taken) {
            return taken.failure();
        }
        return UsageLock(usage);
    }

    UsageLock(UsageLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UsageLock& operator=(UsageLock&&) = delete;
    ~UsageLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
        }
    }

    std::uint64_t read() const {
        char text[32] = {};
        const ssize_t got = ::pread(fd_, text, sizeof text - 1, 0);
        return got > 0 ? countIn(std::string_view(text, static_cast<std::size_t>(got))).value_or(0)
                       : 0;
    }

    void write(std::uint64_t bytes) const { overwrite(fd_, std::to_string(bytes) + "\n"); }

private:
    explicit UsageLock(int fd) : fd_(fd) {}

    int fd_ = -1;
};

// Opens the usage file of the home open as `home`, made where missing.
UniqueFd openUsage(int home) {
    return UniqueFd(::openat(home, kUsageName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
}

// Takes a shared flock on the run folder `name` of the home `home` (path `path`), open as
// `run`: held while the run goes, so that no other run drops it. Only a run dropping it holds
// it otherwise, for a moment.
Status holdRunFolder(int home, const std::string& name, const std::string& path,
                     const UniqueFd& run, const WaitCalls& calls) {
    HolderWatch watch(home, std::string());
    return lockStatus(waitForFlock(LockPlace{home, name, path, run.get()}, LOCK_SH, watch, calls),
                      path);
}

// Opens `path` as a folder of this user, not through a link.
Expected<UniqueFd> openOwnFolder(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        return systemFailure(path, errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return systemFailure(path, errno);
    }
    if (info.st_uid != ::geteuid()) {
        return systemFailure(path, EPERM);
    }
    return fd;
}

} // namespace

std::string absolutePathOf(const Folder& folder) {
    char target[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(folder.fd());
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0 || target[0] != '/') {
        return folder.path();
    }
    std::string path(target, static_cast<std::size_t>(length));
    if (!path.ends_with('/')) {
        path.push_back('/');
    }
    return path;
}

JournaledFolder journaledFolderOf(const Folder& folder) {
    return JournaledFolder{absolutePathOf(folder), folder.info().st_dev, folder.info().st_ino,
                           identityOf(folder.fd()).birth};
}

namespace {

// The key of the entry of the file `name` in the folder of identity `device`, `inode`.
std::string entryKey(dev_t device, ino_t inode, const std::string& name) {
    ContentDigest digest;
    digest.add(std::to_string(device) + ":" + std::to_string(inode) + "/");
    digest.add(name);
    const std::string text = digest.text();
    return "entry-" + text.substr(0, text.find(':'));
}

// The lines of the meta file of an entry.
std::string metaText(const KeptFile& file, const FileLikeness& likeness,
                     const std::string& oldDigest, bool moved) {
    const Folder& folder = file.folder;
    const std::string& name = file.name;
    const struct stat& info = file.original.info;
    std::ostringstream meta;
    meta << "folder " << folder.info().st_dev << " " << folder.info().st_ino << " "
         << journalHex(absolutePathOf(folder)) << "\n";
    meta << "name " << journalHex(name) << "\n";
    meta << "owner " << likeness.owner << " " << likeness.group << " " << likeness.mode << "\n";
    meta << "times " << info.st_atim.tv_sec << " " << info.st_atim.tv_nsec << " "
         << info.st_mtim.tv_sec << " " << info.st_mtim.tv_nsec << "\n";
    for (const auto& [attribute, value] : likeness.attributes) {
        meta << "attribute " << journalHex(attribute) << " " << journalHex(value) << "\n";
    }
    if (moved) {
        meta << "moved " << info.st_ino << " " << journalHex(file.hidden) << "\n";
    }
    meta << "old " << oldDigest << "\n";
    return meta.str();
}

// Opens the run folder `folder` when it is a run folder right in the journal home `home`,
// by its very path: the home a folder of this user of mode 0700, the run's folder one of this
// user that nobody else may write.
Expected<UniqueFd> openRunOfHome(const std::string& home, const std::string& folder) {
    const auto slash = folder.rfind('/');
    const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    if (slash == std::string::npos || folder.compare(0, slash, home) != 0 || slash != home.size() ||
        !name.starts_with(kRunPrefix) || !isEntryName(name)) {
        return Failure{folder, Reason::JournalNotPrivate};
    }
    auto homeFd = openJournalFolder(AT_FDCWD, home, home);
    if (!homeFd) {
        return homeFd.failure();
    }
    struct stat info {};
    if (::fstat(homeFd.value().get(), &info) != 0 || (info.st_mode & 07777) != 0700) {
        return Failure{home, Reason::JournalNotPrivate};
    }
    return openJournalFolder(homeFd.value().get(), name, folder);
}

// The run of the run folder `name` of the open home `home` (at `homePath`): one that cannot
// be believed when its folder or header is not this user's alone or its header is damaged;
// nothing for a run whose header is not written yet, or that is gone.
std::optional<JournaledRun> readRun(int home, const std::string& homePath,
                                    const std::string& name) {
    JournaledRun found;
    found.path = homePath + "/" + name;
    const std::string headerPath = found.path + "/header";
    auto run = openJournalFolder(home, name, found.path);
    auto text = run ? readJournalFile(run.value().get(), "header", headerPath)
                    : Expected<std::string>(run.failure());
    if (!text && isMissing(text.failure())) {
        return std::nullopt;
    }
    auto header =
        text ? parseHeader(text.value(), name, headerPath) : Expected<RunHeader>(text.failure());
    if (!header) {
        found.believed = false;
        found.skipped.push_back(header.failure());
        return found;
    }
    found.kind = header.value().kind;
    found.began = header.value().began;
    found.roots = std::move(header.value().roots);
    found.undoes = std::move(header.value().undoes);
    found.size = recordedSizeOfRun(home, name);
    const std::string foldersPath = found.path + "/folders";
    auto folders = readJournalFile(run.value().get(), "folders", foldersPath);
    if (folders) {
        found.folders = parseFolders(folders.value(), foldersPath, found.skipped);
    } else if (!isMissing(folders.failure())) {
        found.skipped.push_back(folders.failure());
    }
    return found;
}

// The entry of the meta file `name` of the open run folder `fd` of `run`, with its digests.
Expected<JournalEntry> readEntry(int fd, const JournaledRun& run, const std::string& name) {
    const std::string key = name.substr(0, name.size() - 5);
    const std::string path = run.path + "/" + name;
    auto text = readJournalFile(fd, name, path);
    auto entry = text ? parseMeta(text.value(), key, run.folders, path)
                      : Expected<JournalEntry>(text.failure());
    if (!entry) {
        return entry.failure();
    }
    // No digests yet: a run killed before it replaced the file.
    const std::string digestsPath = run.path + "/" + key + ".digests";
    auto digests = readJournalFile(fd, key + ".digests", digestsPath);
    if (!digests && !isMissing(digests.failure())) {
        return digests.failure();
    }
    auto parsed = parseDigests(digests ? digests.value() : std::string(), digestsPath);
    if (!parsed) {
        return parsed.failure();
    }
    entry.value().digests = std::move(parsed.value());
    return entry;
}

} // namespace

Expected<std::string> journalHomePath() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        return std::string(state) + "/tarvelin";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::string(home) + "/.local/state/tarvelin";
    }
    return systemFailure("$HOME", ENOENT);
}

Expected<std::string> journalHome() {
    auto named = journalHomePath();
    if (!named) {
        return named.failure();
    }
    const std::string& path = named.value();
    const std::string base = path.substr(0, path.rfind('/'));
    // The folders on the way are made as a desktop makes them; the last one is private.
    for (std::size_t slash = base.find('/', 1); slash != std::string::npos;
         slash = base.find('/', slash + 1)) {
        ::mkdir(base.substr(0, slash).c_str(), 0755);
    }
    ::mkdir(base.c_str(), 0700);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return systemFailure(path, errno);
    }
    auto fd = openOwnFolder(path);
    if (!fd) {
        return fd.failure();
    }
    if (::fchmod(fd.value().get(), 0700) != 0) {
        return systemFailure(path, errno);
    }
    return path;
}

RunJournal::RunJournal(Handles handles, std::string path, std::string home, JournalBounds bounds,
                       WaitCalls calls)
    : fd_(std::move(handles.run)), homeFd_(std::move(handles.home)),
      usageFd_(std::move(handles.usage)), path_(std::move(path)), home_(std::move(home)),
      bounds_(bounds), calls_(std::move(calls)) {
    struct stat info {};
    if (::fstat(fd_.get(), &info) == 0) {
        device_ = info.st_dev;
    }
}

Expected<RunJournal> RunJournal::begin(const std::string& home, const JournalStart& start,
                                       JournalBounds bounds, WaitCalls calls) {
    auto homeFd = openOwnFolder(home);
    if (!homeFd) {
        return homeFd.failure();
    }
    const int homeDir = homeFd.value().get();
    UniqueFd usage = openUsage(homeDir);
    auto taken = UsageLock::take(homeDir, usage.get(), home, calls);
    if (!taken) {
        return taken.failure();
    }
    const UsageLock& lock = taken.value();
    std::uint64_t used = dropOldestRuns(homeDir, lock.read(), bounds);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    char name[64];
    std::snprintf(name, sizeof name, "run-%020lld-%d",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                  static_cast<int>(::getpid()));
    const std::string path = home + "/" + name;
    if (::mkdirat(homeDir, name, 0700) != 0) {
        return systemFailure(path, errno);
    }
    UniqueFd run(::openat(homeDir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (run.get() < 0) {
        return systemFailure(path, errno);
    }
    // Held as long as the run goes: no other run drops its journal meanwhile.
    if (Status held = holdRunFolder(homeDir, name, path, run, calls); !held) {
        return held.failure();
    }
    const std::string header = headerText(
        start, std::chrono::duration_cast<std::chrono::seconds>(now).count());
    if (Status written = writeDurably(run.get(), "header", path + "/header",
                                      [&](int fd) { return writeAllTo(fd, header, path); });
        !written) {
        return written.failure();
    }
    lock.write(used);
    RunJournal begun(Handles{std::move(run), std::move(homeFd.value()), std::move(usage)}, path,
                     home, bounds, std::move(calls));
    begun.began_ = true;
    return begun;
}

RunJournal::~RunJournal() {
    settle();
    struct stat info {};
    if (!began_ || fd_.get() < 0 ||
        ::fstatat(fd_.get(), kSizeName, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        return;
    }
    // Nothing kept: unless a formatter of the run still holds the journal, it goes.
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        return;
    }
    removeEmptyRun(fd_.get(), home_, path_.substr(path_.rfind('/') + 1));
}

Expected<RunJournal> RunJournal::join(const std::string& folder, JournalBounds bounds,
                                      WaitCalls calls) {
    auto home = journalHomePath();
    if (!home) {
        return home.failure();
    }
    auto fd = openRunOfHome(home.value(), folder);
    if (!fd) {
        return fd.failure();
    }
    auto homeFd = openOwnFolder(home.value());
    if (!homeFd) {
        return homeFd.failure();
    }
    const std::string name = folder.substr(folder.rfind('/') + 1);
    if (Status held = holdRunFolder(homeFd.value().get(), name, folder, fd.value(), calls);
        !held) {
        return held.failure();
    }
    UniqueFd usage = openUsage(homeFd.value().get());
    return RunJournal(Handles{std::move(fd.value()), std::move(homeFd.value()), std::move(usage)},
                      folder, home.value(), bounds, std::move(calls));
}

Status RunJournal::reserve(const Folder& folder, const std::string& name, std::uint64_t size) {
    auto taken = UsageLock::take(homeFd_.get(), usageFd_.get(), home_, calls_);
    if (!taken) {
        return taken.failure();
    }
    const UsageLock& lock = taken.value();
    std::uint64_t used = lock.read();
    if (used + size > bounds_.bytes) {
        used = dropForRoom(used, size);
    }
    if (used + size > bounds_.bytes) {
        lock.write(used);
        return Failure{folder.pathOf(name), Reason::NotUndoable, 0,
                       std::to_string(bounds_.bytes >> 20)};
    }
    lock.write(used + size);
    addToOwnSize(size);
    return success();
}

std::uint64_t RunJournal::dropForRoom(std::uint64_t used, std::uint64_t size) {
    const int home = homeFd_.get();
    const std::string own = path_.substr(path_.rfind('/') + 1);
    for (const std::string& run : runNames(home)) {
        if (used + size <= bounds_.bytes || run == own) {
            break;
        }
        const std::uint64_t dropped = sizeOfRun(home, run);
        if (dropRun(home, run)) {
            used -= std::min(used, dropped);
        }
    }
    return used;
}

void RunJournal::release(std::uint64_t size) {
    auto taken = UsageLock::take(homeFd_.get(), usageFd_.get(), home_, calls_);
    if (!taken) {
        return;
    }
    const std::uint64_t used = taken.value().read();
    taken.value().write(used - std::min(used, size));
    addToOwnSize(0, size);
}

void RunJournal::addToOwnSize(std::uint64_t size, std::uint64_t less) {
    if (sizeFd_.get() < 0) {
        sizeFd_ = UniqueFd(
            ::openat(fd_.get(), kSizeName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    }
    char text[32] = {};
    const ssize_t got = ::pread(sizeFd_.get(), text, sizeof text - 1, 0);
    const std::uint64_t before =
        got > 0 ? countIn(std::string_view(text, static_cast<std::size_t>(got))).value_or(0) : 0;
    overwrite(sizeFd_.get(), std::to_string(before + size - std::min(before + size, less)) + "\n");
}

Status RunJournal::addFolder(const Folder& folder) {
    const std::string line = folderLine(journaledFolderOf(folder)) + "\n";
    UniqueFd fd(::openat(fd_.get(), "folders", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                         0600));
    if (fd.get() < 0) {
        return systemFailure(path_ + "/folders", errno);
    }
    return writeAllTo(fd.get(), line, path_);
}

namespace {

// Reads the file open as `fd` from its start, `each` piece after piece: a buffer of 1 MiB at
// most, no bigger than a file of `size` bytes needs.
Status readPieces(int fd, off_t size, const std::string& path,
                  const std::function<Status(std::string_view)>& each) {
    std::string buffer(static_cast<std::size_t>(std::clamp<off_t>(size + 1, 1, off_t(1) << 20)),
                       '\0');
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return systemFailure(path, errno);
        }
        if (got == 0) {
            return success();
        }
        if (Status taken = each(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
            !taken) {
            return taken;
        }
        at += got;
    }
}

// The digest of the bytes of the open file `original`.
Expected<std::string> digestOf(const OpenedFile& original, const std::string& path) {
    ContentDigest digest;
    const Status read = readPieces(original.fd.get(), original.info.st_size, path,
                                   [&](std::string_view piece) {
                                       digest.add(piece);
                                       return success();
                                   });
    if (!read) {
        return read.failure();
    }
    return digest.text();
}

// Writes a copy of the bytes of `original` (the file `path`) to `out`, a file of the journal
// at `journalPath`: a clone where the file system shares the blocks, else the bytes
// themselves; gives their digest.
Expected<std::string> copyOriginal(int out, const OpenedFile& original, const std::string& path,
                                   const std::string& journalPath) {
    if (::ioctl(out, FICLONE, original.fd.get()) == 0) {
        return digestOf(original, path);
    }
    ContentDigest digest;
    const Status copied = readPieces(original.fd.get(), original.info.st_size, path,
                                     [&](std::string_view piece) {
                                         digest.add(piece);
                                         return writeAllTo(out, piece, journalPath);
                                     });
    if (!copied) {
        return copied.failure();
    }
    return digest.text();
}

// Copies `original` to the file `name` of the journal folder `run` (at `journalPath`) as a
// whole; gives the digest of its bytes.
Expected<std::string> keepCopy(int run, const std::string& name, const OpenedFile& original,
                               const std::string& path, const std::string& journalPath) {
    std::string digest;
    const Status kept = writeDurably(run, name, journalPath, [&](int out) -> Status {
        auto copied = copyOriginal(out, original, path, journalPath);
        if (!copied) {
            return copied.failure();
        }
        digest = std::move(copied.value());
        return success();
    });
    if (!kept) {
        return kept.failure();
    }
    return digest;
}

} // namespace

Status RunJournal::keep(const KeptFile& file, const std::string& digest) {
    // A replace kept before that never took its original's place leaves no entry.
    settle();
    const std::string key = entryKey(file.folder.info().st_dev, file.folder.info().st_ino, file.name);
    struct stat there {};
    if (::fstatat(fd_.get(), (key + ".meta").c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        if (Status kept = keepFirst(file, key); !kept) {
            return kept;
        }
    } else if (!heldWhatTheRunWrote(fd_.get(), key, file.original)) {
        // Edited by another program since the run last replaced it: what the run writes now
        // holds that edit, which the old bytes lack; no digest of it is kept, so that an undo
        // leaves the file as changed since the run.
        return success();
    }
    UniqueFd digests(::openat(fd_.get(), (key + ".digests").c_str(),
                              O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (digests.get() < 0) {
        return systemFailure(path_, errno);
    }
    return writeAllTo(digests.get(), digest + "\n", path_);
}

Status RunJournal::keepFirst(const KeptFile& file, const std::string& key) {
    const std::string path = file.folder.pathOf(file.name);
    const OpenedFile& original = file.original;
    auto likeness = FileLikeness::of(original, path);
    if (!likeness) {
        return likeness.failure();
    }
    if (Status reserved =
            reserve(file.folder, file.name, static_cast<std::uint64_t>(original.info.st_size));
        !reserved) {
        return reserved;
    }
    const bool move = !file.hidden.empty() && original.info.st_dev == device_;
    const auto old = move ? digestOf(original, path)
                          : keepCopy(fd_.get(), key + ".old", original, path, path_);
    const std::string text =
        old ? metaText(file, likeness.value(), old.value(), move) : std::string();
    Status written = old ? writeDurably(fd_.get(), key + ".meta", path_,
                                        [&](int out) { return writeAllTo(out, text, path_); })
                         : Status(old.failure());
    if (!written) {
        // A full disk, say: nothing of the entry stays, nor counts.
        ::unlinkat(fd_.get(), (key + ".old").c_str(), 0);
        release(static_cast<std::uint64_t>(original.info.st_size));
        return written;
    }
    if (move) {
        pending_ = key;
    }
    return success();
}

Expected<bool> RunJournal::takeReplaced(int folder, const std::string& hidden,
                                        const OpenedFile& original) {
    if (pending_.empty()) {
        return false;
    }
    const std::string key = std::exchange(pending_, std::string());
    const std::string old = key + ".old";
    if (::renameat(folder, hidden.c_str(), fd_.get(), old.c_str()) == 0) {
        return true;
    }
    int error = errno;
    if (error == EXDEV) {
        // Another mount of the same file system: copied after all.
        const auto copied = keepCopy(fd_.get(), old, original, path_ + "/" + old, path_);
        if (copied) {
            return false;
        }
        error = copied.failure().error;
    }
    ::unlinkat(fd_.get(), (key + ".meta").c_str(), 0);
    ::unlinkat(fd_.get(), (key + ".digests").c_str(), 0);
    return Failure{path_, Reason::NoJournal, error};
}

void RunJournal::settle() {
    if (pending_.empty() || fd_.get() < 0) {
        return;
    }
    const std::string key = std::exchange(pending_, std::string());
    ::unlinkat(fd_.get(), (key + ".meta").c_str(), 0);
    ::unlinkat(fd_.get(), (key + ".digests").c_str(), 0);
}

std::vector<JournaledRun> journaledRuns(const std::string& home) {
    std::vector<JournaledRun> runs;
    auto homeFd = openJournalFolder(AT_FDCWD, home, home);
    if (!homeFd) {
        return runs;
    }
    std::vector<std::string> names = runNames(homeFd.value().get());
    std::reverse(names.begin(), names.end());
    for (const std::string& name : names) {
        if (auto run = readRun(homeFd.value().get(), home, name)) {
            runs.push_back(std::move(*run));
        }
    }
    return runs;
}

bool runStillGoing(const JournaledRun& run) {
    UniqueFd fd(::open(run.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Taken and let go at once: only a run, or its formatters, hold it for longer.
    return fd.get() >= 0 && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

namespace {

// Nanoseconds since the epoch of the time `at`.
std::int64_t nanosecondsOf(const struct timespec& at) {
    return static_cast<std::int64_t>(at.tv_sec) * 1000000000 + at.tv_nsec;
}

} // namespace

RunSpan spanOf(const JournaledRun& run) {
    RunSpan span;
    const std::string name = run.path.substr(run.path.rfind('/') + 1);
    const auto dash = name.find('-', kRunPrefix.size());
    if (dash != std::string::npos) {
        span.began = std::strtoll(name.substr(kRunPrefix.size(), dash - kRunPrefix.size()).c_str(),
                                  nullptr, 10);
    }
    span.lastWritten = span.began;
    UniqueFd fd(::open(run.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
        return span;
    }
    // A file kept adds an entry to the folder; a file replaced again adds to its digests.
    span.lastWritten = std::max(span.lastWritten, nanosecondsOf(info.st_mtim));
    for (const std::string& file : namesIn(fd.get())) {
        if (file.ends_with(".digests") &&
            ::fstatat(fd.get(), file.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            span.lastWritten = std::max(span.lastWritten, nanosecondsOf(info.st_mtim));
        }
    }
    return span;
}

Expected<JournalContents> entriesOf(const JournaledRun& run) {
    auto fd = openJournalFolder(AT_FDCWD, run.path, run.path);
    if (!fd) {
        return fd.failure();
    }
    JournalContents contents;
    for (const std::string& name : namesIn(fd.value().get())) {
        // A meta file is complete under its name; one being written is hidden.
        if (!name.ends_with(".meta") || name.starts_with(".")) {
            continue;
        }
        auto entry = readEntry(fd.value().get(), run, name);
        if (entry) {
            contents.entries.push_back(std::move(entry.value()));
        } else if (!isMissing(entry.failure())) {
            contents.skipped.push_back(entry.failure());
        }
    }
    std::sort(contents.entries.begin(), contents.entries.end(),
              [](const JournalEntry& a, const JournalEntry& b) {
                  return std::tie(a.folder.path, a.name) < std::tie(b.folder.path, b.name);
              });
    std::sort(contents.skipped.begin(), contents.skipped.end(),
              [](const Failure& a, const Failure& b) { return a.path < b.path; });
    return contents;
}

Expected<std::string> oldBytesOf(const JournaledRun& run, const JournalEntry& entry) {
    auto fd = openJournalFolder(AT_FDCWD, run.path, run.path);
    if (!fd) {
        return fd.failure();
    }
    const std::string name = entry.key + ".old";
    const std::string path = run.path + "/" + name;
    // No run keeps more than its bound, whatever a journal's size claims.
    const auto largest = static_cast<std::size_t>(JournalBounds{}.bytes);
    return entry.moved ? readTakenOriginal(fd.value().get(), name, path, largest)
                       : readJournalFile(fd.value().get(), name, path, largest);
}

namespace {

// Whether the entry `hidden` of the open folder `folder` is the original `entry` notes.
bool isOriginalBeside(const Folder& folder, const JournalEntry& entry, struct stat& info) {
    return entry.moved &&
           ::fstatat(folder.fd(), entry.moved->hidden.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode) && info.st_ino == entry.moved->inode && info.st_nlink == 1;
}

} // namespace

Expected<std::string> oldBytesBeside(const Folder& folder, const JournalEntry& entry) {
    struct stat info {};
    if (!isOriginalBeside(folder, entry, info)) {
        return systemFailure(folder.pathOf(entry.name), ENOENT);
    }
    const std::string path = folder.pathOf(entry.moved->hidden);
    auto opened = openRegularFileAt(folder.fd(), entry.moved->hidden, path);
    if (!opened) {
        return opened.failure();
    }
    if (opened.value().info.st_ino != entry.moved->inode) {
        return systemFailure(path, ENOENT);
    }
    std::string bytes;
    const Status read = readPieces(opened.value().fd.get(), opened.value().info.st_size, path,
                                   [&](std::string_view piece) {
                                       bytes.append(piece);
                                       return success();
                                   });
    if (!read) {
        return read.failure();
    }
    return bytes;
}

void removeOriginalBeside(const Folder& folder, const JournalEntry& entry) {
    struct stat info {};
    if (isOriginalBeside(folder, entry, info)) {
        ::unlinkat(folder.fd(), entry.moved->hidden.c_str(), 0);
    }
}

} // namespace tarvelin
