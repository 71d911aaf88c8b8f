#include "core/run_journal.h"

#include "core/content_digest.h"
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
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace tarvelin {
namespace {

// The journal of each run is a folder "run-NANOSECONDS-PID" of the journal home.
constexpr std::string_view kRunPrefix = "run-";

// The byte count all journals use, kept in this file of the home, under its flock.
constexpr const char* kUsageName = "usage";

// Bytes as hexadecimal digits, so that any name or value fits on one line of a journal file.
std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 15]);
    }
    return text;
}

std::string unhex(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// The whole of the file `name` of the open folder `folder`; nothing when it cannot be read.
std::optional<std::string> readWhole(int folder, const std::string& name) {
    UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    return readToEnd(fd.get());
}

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

// The bytes the old contents kept in the run folder `name` take, as its size file says.
std::uint64_t sizeOfRun(int home, const std::string& name) {
    UniqueFd run(::openat(home, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const auto text = run.get() >= 0 ? readWhole(run.get(), kSizeName) : std::nullopt;
    return text ? std::strtoull(text->c_str(), nullptr, 10) : 0;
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

// The flock on the home's usage file, held while the bytes used are counted and changed.
class UsageLock {
public:
    // Takes the lock of the home open as `home`, whose path is `path`, waiting as `calls`
    // say; never for a holder that is stopped or makes no progress.
    static Expected<UsageLock> take(int home, const std::string& path, const WaitCalls& calls) {
        const std::string usage = path + "/" + kUsageName;
        UsageLock lock(::openat(home, kUsageName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (lock.fd_.get() < 0) {
            return systemFailure(usage, errno);
        }
        HolderWatch watch(home, kHoldersName);
        const LockWaitOutcome waited =
            waitForFlock(LockPlace{home, kUsageName, usage, lock.fd_.get()}, LOCK_EX, watch, calls);
        if (Status taken = lockStatus(waited, usage); !taken) {
            return taken.failure();
        }
        return lock;
    }

    std::uint64_t read() const {
        char text[32] = {};
        const ssize_t got = ::pread(fd_.get(), text, sizeof text - 1, 0);
        return got > 0 ? std::strtoull(text, nullptr, 10) : 0;
    }

    void write(std::uint64_t bytes) const { overwrite(fd_.get(), std::to_string(bytes) + "\n"); }

private:
    explicit UsageLock(int fd) : fd_(fd) {}

    UniqueFd fd_;
};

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

// The absolute path of the open folder `folder`, with its trailing "/", so that an undo finds
// it from wherever it is started; the path it was opened by when the system cannot tell.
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

// The key of the entry of the file `name` in the folder of identity `device`, `inode`.
std::string entryKey(dev_t device, ino_t inode, const std::string& name) {
    ContentDigest digest;
    digest.add(std::to_string(device) + ":" + std::to_string(inode) + "/");
    digest.add(name);
    const std::string text = digest.text();
    return "entry-" + text.substr(0, text.find(':'));
}

// The lines of the meta file of an entry.
std::string metaText(const Folder& folder, const std::string& name, const FileLikeness& likeness,
                     const struct stat& info, const std::string& oldDigest) {
    std::ostringstream meta;
    meta << "folder " << folder.info().st_dev << " " << folder.info().st_ino << " "
         << hex(absolutePathOf(folder)) << "\n";
    meta << "name " << hex(name) << "\n";
    meta << "owner " << likeness.owner << " " << likeness.group << " " << likeness.mode << "\n";
    meta << "times " << info.st_atim.tv_sec << " " << info.st_atim.tv_nsec << " "
         << info.st_mtim.tv_sec << " " << info.st_mtim.tv_nsec << "\n";
    for (const auto& [attribute, value] : likeness.attributes) {
        meta << "attribute " << hex(attribute) << " " << hex(value) << "\n";
    }
    meta << "old " << oldDigest << "\n";
    return meta.str();
}

// The entry that the meta file `text` of `key` tells; nothing when it is not whole.
std::optional<JournalEntry> parseMeta(const std::string& key, const std::string& text) {
    JournalEntry entry;
    entry.key = key;
    std::istringstream lines(text);
    std::string line;
    bool named = false;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string what;
        fields >> what;
        if (what == "folder") {
            std::string path;
            fields >> entry.folder.device >> entry.folder.inode >> path;
            entry.folder.path = unhex(path);
        } else if (what == "name") {
            std::string name;
            fields >> name;
            entry.name = unhex(name);
            named = !entry.name.empty();
        } else if (what == "owner") {
            fields >> entry.likeness.owner >> entry.likeness.group >> entry.likeness.mode;
        } else if (what == "times") {
            fields >> entry.likeness.accessed.tv_sec >> entry.likeness.accessed.tv_nsec >>
                entry.likeness.modified.tv_sec >> entry.likeness.modified.tv_nsec;
            entry.likeness.keepTimes = true;
        } else if (what == "attribute") {
            std::string attribute, value;
            fields >> attribute >> value;
            entry.likeness.attributes.emplace_back(unhex(attribute), unhex(value));
        } else if (what == "old") {
            fields >> entry.oldDigest;
        }
    }
    if (!named || entry.oldDigest.empty()) {
        return std::nullopt;
    }
    return entry;
}

} // namespace

Expected<std::string> journalHome() {
    std::string base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        base = state;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        base = std::string(home) + "/.local/state";
    } else {
        return systemFailure("$HOME", ENOENT);
    }
    // The folders on the way are made as a desktop makes them; the last one is private.
    for (std::size_t slash = base.find('/', 1); slash != std::string::npos;
         slash = base.find('/', slash + 1)) {
        ::mkdir(base.substr(0, slash).c_str(), 0755);
    }
    ::mkdir(base.c_str(), 0700);
    const std::string path = base + "/tarvelin";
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

RunJournal::RunJournal(UniqueFd fd, std::string path, std::string home, JournalBounds bounds,
                       WaitCalls calls)
    : fd_(std::move(fd)), path_(std::move(path)), home_(std::move(home)), bounds_(bounds),
      calls_(std::move(calls)) {}

Expected<RunJournal> RunJournal::begin(const std::string& home, const std::string& kind,
                                       JournalBounds bounds, WaitCalls calls) {
    auto homeFd = openOwnFolder(home);
    if (!homeFd) {
        return homeFd.failure();
    }
    const int homeDir = homeFd.value().get();
    auto taken = UsageLock::take(homeDir, home, calls);
    if (!taken) {
        return taken.failure();
    }
    const UsageLock& lock = taken.value();
    // The oldest runs go first, past those still going.
    std::vector<std::string> runs = runNames(homeDir);
    std::size_t kept = runs.size();
    std::uint64_t used = lock.read();
    for (const std::string& run : runs) {
        if (kept < static_cast<std::size_t>(std::max(bounds.runs, 1))) {
            break;
        }
        const std::uint64_t size = sizeOfRun(homeDir, run);
        if (dropRun(homeDir, run)) {
            --kept;
            used -= std::min(used, size);
        }
    }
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
    const std::string header =
        "kind " + kind + "\nbegan " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count()) + "\n";
    if (Status written = writeDurably(run.get(), "header", path + "/header",
                                      [&](int fd) { return writeAllTo(fd, header, path); });
        !written) {
        return written.failure();
    }
    lock.write(used + header.size());
    return RunJournal(std::move(run), path, home, bounds, std::move(calls));
}

Expected<RunJournal> RunJournal::join(const std::string& folder, JournalBounds bounds,
                                      WaitCalls calls) {
    auto fd = openOwnFolder(folder);
    if (!fd) {
        return fd.failure();
    }
    const auto slash = folder.rfind('/');
    const std::string home = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
    auto homeFd = openOwnFolder(home);
    if (!homeFd) {
        return homeFd.failure();
    }
    if (Status held = holdRunFolder(homeFd.value().get(), folder.substr(slash + 1), folder,
                                    fd.value(), calls);
        !held) {
        return held.failure();
    }
    return RunJournal(std::move(fd.value()), folder, home, bounds, std::move(calls));
}

Status RunJournal::reserve(const Folder& folder, const std::string& name, std::uint64_t size) {
    auto home = openOwnFolder(home_);
    if (!home) {
        return home.failure();
    }
    auto taken = UsageLock::take(home.value().get(), home_, calls_);
    if (!taken) {
        return taken.failure();
    }
    const UsageLock& lock = taken.value();
    std::uint64_t used = lock.read();
    const std::string own = path_.substr(path_.rfind('/') + 1);
    for (const std::string& run : runNames(home.value().get())) {
        if (used + size <= bounds_.bytes || run == own) {
            break;
        }
        const std::uint64_t dropped = sizeOfRun(home.value().get(), run);
        if (dropRun(home.value().get(), run)) {
            used -= std::min(used, dropped);
        }
    }
    if (used + size > bounds_.bytes) {
        lock.write(used);
        return Failure{folder.pathOf(name), Reason::NotUndoable, 0,
                       std::to_string(bounds_.bytes >> 20)};
    }
    lock.write(used + size);
    const std::uint64_t before = sizeOfRun(home.value().get(), own);
    UniqueFd sizeFile(
        ::openat(fd_.get(), kSizeName, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (sizeFile.get() >= 0) {
        overwrite(sizeFile.get(), std::to_string(before + size) + "\n");
    }
    return success();
}

Status RunJournal::addFolder(const Folder& folder) {
    const std::string line = std::to_string(folder.info().st_dev) + " " +
                             std::to_string(folder.info().st_ino) + " " +
                             hex(absolutePathOf(folder)) + "\n";
    UniqueFd fd(::openat(fd_.get(), "folders", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                         0600));
    if (fd.get() < 0) {
        return systemFailure(path_ + "/folders", errno);
    }
    return writeAllTo(fd.get(), line, path_);
}

Status RunJournal::keep(const Folder& folder, const std::string& name, const OpenedFile& original,
                        const std::string& digest) {
    const std::string key = entryKey(folder.info().st_dev, folder.info().st_ino, name);
    const std::string meta = key + ".meta";
    struct stat there {};
    if (::fstatat(fd_.get(), meta.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        // The first replace of this file in the run: its bytes and likeness are kept first.
        auto likeness = FileLikeness::of(original, folder.pathOf(name));
        if (!likeness) {
            return likeness.failure();
        }
        if (Status reserved =
                reserve(folder, name, static_cast<std::uint64_t>(original.info.st_size));
            !reserved) {
            return reserved;
        }
        ContentDigest old;
        const Status copied = writeDurably(fd_.get(), key + ".old", path_, [&](int out) -> Status {
            // A buffer of 1 MiB at most, no bigger than the file needs.
            std::string buffer(static_cast<std::size_t>(std::clamp<off_t>(
                                   original.info.st_size + 1, 1, off_t(1) << 20)),
                               '\0');
            for (off_t at = 0;;) {
                const ssize_t got = ::pread(original.fd.get(), buffer.data(), buffer.size(), at);
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got < 0) {
                    return systemFailure(folder.pathOf(name), errno);
                }
                if (got == 0) {
                    return success();
                }
                const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
                old.add(piece);
                if (Status written = writeAllTo(out, piece, path_); !written) {
                    return written;
                }
                at += got;
            }
        });
        if (!copied) {
            return copied;
        }
        const std::string text = metaText(folder, name, likeness.value(), original.info, old.text());
        if (Status written = writeDurably(fd_.get(), meta, path_,
                                          [&](int out) { return writeAllTo(out, text, path_); });
            !written) {
            return written;
        }
    }
    UniqueFd digests(::openat(fd_.get(), (key + ".digests").c_str(),
                              O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (digests.get() < 0) {
        return systemFailure(path_, errno);
    }
    return writeAllTo(digests.get(), digest + "\n", path_);
}

std::vector<JournaledRun> journaledRuns(const std::string& home) {
    std::vector<JournaledRun> runs;
    auto homeFd = openOwnFolder(home);
    if (!homeFd) {
        return runs;
    }
    std::vector<std::string> names = runNames(homeFd.value().get());
    std::reverse(names.begin(), names.end());
    for (const std::string& name : names) {
        UniqueFd run(::openat(homeFd.value().get(), name.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const auto header = run.get() >= 0 ? readWhole(run.get(), "header") : std::nullopt;
        if (!header) {
            continue;
        }
        JournaledRun found;
        found.path = home + "/" + name;
        std::istringstream lines(*header);
        std::string what;
        while (lines >> what) {
            if (what == "kind") {
                lines >> found.kind;
            } else if (what == "began") {
                lines >> found.began;
            }
        }
        std::istringstream folders(readWhole(run.get(), "folders").value_or(""));
        std::string line;
        while (std::getline(folders, line)) {
            std::istringstream fields(line);
            JournaledFolder folder;
            std::string path;
            if (fields >> folder.device >> folder.inode >> path) {
                folder.path = unhex(path);
                found.folders.push_back(std::move(folder));
            }
        }
        runs.push_back(std::move(found));
    }
    return runs;
}

Expected<std::vector<JournalEntry>> entriesOf(const JournaledRun& run) {
    auto fd = openOwnFolder(run.path);
    if (!fd) {
        return fd.failure();
    }
    std::vector<JournalEntry> entries;
    for (const std::string& name : namesIn(fd.value().get())) {
        if (!name.ends_with(".meta") || name.starts_with(".")) {
            continue;
        }
        const std::string key = name.substr(0, name.size() - 5);
        const auto text = readWhole(fd.value().get(), name);
        auto entry = text ? parseMeta(key, *text) : std::nullopt;
        if (!entry) {
            continue;
        }
        std::istringstream digests(readWhole(fd.value().get(), key + ".digests").value_or(""));
        std::string digest;
        while (digests >> digest) {
            entry->digests.push_back(digest);
        }
        entries.push_back(std::move(*entry));
    }
    std::sort(entries.begin(), entries.end(), [](const JournalEntry& a, const JournalEntry& b) {
        return std::tie(a.folder.path, a.name) < std::tie(b.folder.path, b.name);
    });
    return entries;
}

Expected<std::string> oldBytesOf(const JournaledRun& run, const JournalEntry& entry) {
    auto fd = openOwnFolder(run.path);
    if (!fd) {
        return fd.failure();
    }
    auto bytes = readWhole(fd.value().get(), entry.key + ".old");
    if (!bytes) {
        return systemFailure(run.path + "/" + entry.key + ".old", errno);
    }
    return std::move(*bytes);
}

} // namespace tarvelin
