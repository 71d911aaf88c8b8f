#include "engine/run_undo.h"

#include "core/content_digest.h"
#include "core/file_bytes.h"
#include "core/safe_replace.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <map>

namespace tarvelin {
namespace {

// Whether the folder opened as `folder` is the one of identity `journaled`.
bool isFolder(const Folder& folder, const JournaledFolder& journaled) {
    return folder.info().st_dev == journaled.device && folder.info().st_ino == journaled.inode;
}

// Puts back the old bytes of `entry` in place of the entry's file, open as `current`, in
// `folder`; `undo` keeps what it replaces.
Status restore(const Folder& folder, const JournalEntry& entry, const OpenedFile& current,
               const std::string& old, RunJournal* undo) {
    auto replace = SafeReplace::beginAs(folder, entry.name, current, entry.likeness);
    if (!replace) {
        return replace.failure();
    }
    if (undo != nullptr) {
        replace.value().beforeReplacing([&](const std::string& digest) -> Status {
            // An undo whose own journal is full still puts the file back; one whose journal
            // is held by a stopped process does not.
            Status kept = undo->keep(folder, entry.name, current, digest);
            return !kept && holdsTheReplaceBack(kept.failure()) ? kept : success();
        });
    }
    if (Status written = replace.value().write(old); !written) {
        return written;
    }
    return replace.value().commit();
}

// Whether `name` is that of a replace's temporary: ".NAME.tarvelin-XXXXXX", or for a long
// name ".tarvelin-XXXXXX".
bool isTemporaryName(const std::string& name) {
    constexpr std::string_view kMark = ".tarvelin-";
    const auto mark = name.rfind(kMark);
    if (name.empty() || name[0] != '.' || mark == std::string::npos ||
        name.size() != mark + kMark.size() + 6) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<long>(mark + kMark.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes what a run killed in the middle of a replace left in `folder`: a replace's hidden
// temporary made since the run began (at `began`, seconds since the epoch).
void removeLeftovers(const Folder& folder, std::int64_t began) {
    DIR* dir = ::fdopendir(::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0));
    if (dir == nullptr) {
        return;
    }
    ::rewinddir(dir);
    std::vector<std::string> found;
    while (const dirent* item = ::readdir(dir)) {
        if (isTemporaryName(item->d_name)) {
            found.push_back(item->d_name);
        }
    }
    ::closedir(dir);
    for (const std::string& name : found) {
        struct stat info {};
        if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_ctim.tv_sec >= began) {
            ::unlinkat(folder.fd(), name.c_str(), 0);
        }
    }
}

// Makes the removed file of `entry` again in `folder`, as it was before the run; never over
// a name someone took meanwhile.
UndoneFile bringBack(const Folder& folder, const JournaledRun& run, const JournalEntry& entry,
                     bool checkOnly) {
    const std::string path = folder.pathOf(entry.name);
    if (checkOnly) {
        return {path, UndoOutcome::WouldRestore, std::nullopt};
    }
    auto old = oldBytesOf(run, entry);
    if (!old) {
        return {path, UndoOutcome::Failed, old.failure()};
    }
    const Status made = writeAndCommit(SafeReplace::beginNewAs(folder, entry.name, entry.likeness),
                                       [&](SafeReplace& out) { return out.write(old.value()); });
    if (!made) {
        return {path, UndoOutcome::Failed, made.failure()};
    }
    return {path, UndoOutcome::BroughtBack, std::nullopt};
}

// What becomes of `entry`'s file in `folder`; `undo` is null when only checking.
UndoneFile undoEntry(const Folder& folder, const JournaledRun& run, const JournalEntry& entry,
                     RunJournal* undo, bool checkOnly, bool bringBackRemoved) {
    const std::string path = folder.pathOf(entry.name);
    auto opened = openRegularFileAt(folder.fd(), entry.name, path);
    if (!opened) {
        const bool gone = opened.failure().reason == Reason::System && opened.failure().error == ENOENT;
        if (gone && bringBackRemoved) {
            return bringBack(folder, run, entry, checkOnly);
        }
        return {path, gone ? UndoOutcome::RemovedSince : UndoOutcome::ChangedSince,
                Failure{path, gone ? Reason::RemovedSinceRun : Reason::ChangedSinceRun}};
    }
    auto bytes = FileBytes::readAll(opened.value(), path);
    if (!bytes) {
        return {path, UndoOutcome::Failed, bytes.failure()};
    }
    const std::string now = ContentDigest::of(bytes.value().view());
    if (now == entry.oldDigest) {
        return {path, UndoOutcome::AlreadyAsBefore, std::nullopt};
    }
    if (std::find(entry.digests.begin(), entry.digests.end(), now) == entry.digests.end()) {
        return {path, UndoOutcome::ChangedSince, Failure{path, Reason::ChangedSinceRun}};
    }
    if (checkOnly) {
        return {path, UndoOutcome::WouldRestore, std::nullopt};
    }
    auto old = oldBytesOf(run, entry);
    if (!old) {
        return {path, UndoOutcome::Failed, old.failure()};
    }
    if (ContentDigest::of(old.value()) != entry.oldDigest) {
        return {path, UndoOutcome::Failed, Failure{path, Reason::ChangedWhileTidied}};
    }
    if (Status restored = restore(folder, entry, opened.value(), old.value(), undo); !restored) {
        return {path, UndoOutcome::Failed, restored.failure()};
    }
    return {path, UndoOutcome::Restored, std::nullopt};
}

} // namespace

std::size_t UndoReport::count(UndoOutcome outcome) const {
    return static_cast<std::size_t>(std::count_if(
        files.begin(), files.end(), [&](const UndoneFile& file) { return file.outcome == outcome; }));
}

bool UndoReport::allAsBefore() const {
    return !notBegun && std::all_of(files.begin(), files.end(), [](const UndoneFile& file) {
        return file.outcome == UndoOutcome::Restored || file.outcome == UndoOutcome::WouldRestore ||
               file.outcome == UndoOutcome::AlreadyAsBefore ||
               file.outcome == UndoOutcome::BroughtBack;
    });
}

std::optional<JournaledRun> lastRunOn(const std::string& home, const Folder* folder) {
    for (JournaledRun& run : journaledRuns(home)) {
        if (folder == nullptr ||
            std::any_of(run.folders.begin(), run.folders.end(),
                        [&](const JournaledFolder& worked) { return isFolder(*folder, worked); })) {
            return std::move(run);
        }
    }
    return std::nullopt;
}

UndoReport undoRun(const std::string& home, const JournaledRun& run, bool checkOnly,
                   bool bringBackRemoved, const WaitCalls& calls) {
    UndoReport report{run, {}, {}};
    auto entries = entriesOf(run);
    if (!entries) {
        report.files.push_back({run.path, UndoOutcome::Failed, entries.failure()});
        return report;
    }
    std::optional<RunJournal> undo;
    if (!checkOnly) {
        auto begun = RunJournal::begin(home, "undo", {}, calls);
        if (!begun && holdsTheReplaceBack(begun.failure())) {
            report.notBegun = begun.failure();
            return report;
        }
        if (begun) {
            undo.emplace(std::move(begun.value()));
        }
    }
    if (!checkOnly) {
        for (const JournaledFolder& worked : run.folders) {
            auto opened = Folder::open(worked.path);
            if (opened && isFolder(opened.value(), worked)) {
                removeLeftovers(opened.value(), run.began);
            }
        }
    }
    // Each folder once, opened by its path and taken only while it is the folder the run
    // worked in.
    std::map<std::string, std::optional<Folder>> folders;
    for (const JournalEntry& entry : entries.value()) {
        auto [at, first] = folders.try_emplace(entry.folder.path);
        if (first) {
            auto opened = Folder::open(entry.folder.path);
            if (opened && isFolder(opened.value(), entry.folder)) {
                at->second.emplace(std::move(opened.value()));
                if (undo) {
                    (void)undo->addFolder(*at->second);
                }
            }
        }
        if (!at->second) {
            const std::string path = entry.folder.path + entry.name;
            report.files.push_back(
                {path, UndoOutcome::FolderGone, Failure{path, Reason::FolderGoneSinceRun}});
            continue;
        }
        report.files.push_back(
            undoEntry(*at->second, run, entry, undo ? &*undo : nullptr, checkOnly, bringBackRemoved));
    }
    return report;
}

} // namespace tarvelin
