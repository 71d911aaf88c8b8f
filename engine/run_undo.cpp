#include "engine/run_undo.h"

#include "core/content_digest.h"
#include "core/file_bytes.h"
#include "core/journal_reading.h"
#include "core/journaled_replace.h"
#include "core/safe_replace.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include <new>

namespace tarvelin {
namespace {

// Whether the folder opened as `folder` is the one of identity `journaled`.
bool isFolder(const Folder& folder, const JournaledFolder& journaled) {
    return sameIdentity(identityOf(folder.fd()), journaled.identity());
}

// The attributes a restore never gives a file that lacks them: file capabilities, security
// labels and the like.
bool grantsPower(const std::string& attribute) {
    return attribute.starts_with("security.") || attribute.starts_with("trusted.");
}

// Refuses to give the file at `path` the likeness `journaled` when that would grant more than
// the file has now, of status `now` and attributes `present` (none for a file made again): no
// set-id bit, and no capability or label, that it lacks.
Status checkGrantsNothing(const FileLikeness& journaled, const struct stat& now,
                          const std::vector<std::pair<std::string, std::string>>& present,
                          const std::string& path) {
    constexpr mode_t kSetId = S_ISUID | S_ISGID;
    const bool newBits = (journaled.mode & kSetId & ~now.st_mode) != 0;
    const bool newPowers = std::any_of(
        journaled.attributes.begin(), journaled.attributes.end(), [&](const auto& attribute) {
            return grantsPower(attribute.first) &&
                   std::find(present.begin(), present.end(), attribute) == present.end();
        });
    if (newBits || newPowers) {
        return Failure{path, Reason::JournalGrantsMore};
    }
    return success();
}

// Refuses to make `entry`'s file again in `folder` with more than a new file there could
// get: an owner other than the folder's or this user's, a group other than the folder's or
// this user's, set-id bits, capabilities or labels.
Status checkMakeable(const JournalEntry& entry, const Folder& folder, const std::string& path) {
    const FileLikeness& journaled = entry.likeness;
    const bool owner = journaled.owner == folder.info().st_uid || journaled.owner == ::geteuid();
    const bool group = journaled.group == folder.info().st_gid || journaled.group == ::getegid();
    if (!owner || !group) {
        return Failure{path, Reason::JournalGrantsMore};
    }
    return checkGrantsNothing(journaled, {}, {}, path);
}

// Puts back the old bytes of `entry` in place of the entry's file, open as `current`, in
// `folder`; `undo` keeps what it replaces. Everything of the file but its content is what it
// has now: the run kept owner, group, mode and attributes, so any change of them since is
// the user's and stays; its modification time is the undo's, so that builds see the change.
Status restore(const Folder& folder, const JournalEntry& entry, const OpenedFile& current,
               const std::string& old, RunJournal* undo) {
    auto replace = SafeReplace::begin(folder, entry.name, current);
    if (!replace) {
        return replace.failure();
    }
    if (undo != nullptr) {
        // An undo whose own journal is full still puts the file back; one whose journal is
        // held by a stopped process does not.
        keepInJournal(replace.value(), folder, entry.name, current,
                      JournalKeeping{[undo]() -> Expected<RunJournal*> { return undo; }, {}, {}});
    }
    if (Status written = replace.value().write(old); !written) {
        return written;
    }
    return replace.value().commit();
}

// Whether `name` is that of a replace's temporary: ".NAME.tarvelin-XXXXXX", or for a long
// name ".tarvelin-XXXXXX".
bool isTemporaryName(const std::string& name) {
    // The last mark counts, so a file whose own name contains it still matches. In
    // ".a.txt.tarvelin-Ab12Cd" the mark starts at 6, and 6 + 10 + 6 gives the full 22 characters;
    // in ".tarvelin-Ab12Cd" it starts at 0 and the length is 16.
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
    // closedir() closes the descriptor it was given, so the listing uses a duplicate and the
    // folder's own stays open. Both share one read position, hence the rewind before reading.
    DIR* dir = ::fdopendir(::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0));
    if (dir == nullptr) {
        return;
    }
    ::rewinddir(dir);
    // Names are gathered first and removed after the listing is closed, so the folder does not
    // change while it is being read.
    std::vector<std::string> found;
    while (const dirent* item = ::readdir(dir)) {
        if (isTemporaryName(item->d_name)) {
            found.push_back(item->d_name);
        }
    }
    ::closedir(dir);
    for (const std::string& name : found) {
        struct stat info {};
        // The link itself is examined, so a symbolic link fails the regular file test. With began
        // at 1000, a file whose status last changed at 999 stays and one at 1000 goes.
        if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_ctim.tv_sec >= began) {
            ::unlinkat(folder.fd(), name.c_str(), 0);
        }
    }
}

// The old bytes `entry` of `run` keeps, in the journal or, for an original a kill left before
// it was taken into the journal, beside its file in `folder`: only the bytes the entry's
// digest tells.
Expected<std::string> keptBytesOf(const Folder& folder, const JournaledRun& run,
                                  const JournalEntry& entry) {
    auto old = oldBytesOf(run, entry);
    if (!old && entry.moved && isMissing(old.failure())) {
        old = oldBytesBeside(folder, entry);
    }
    if (old && ContentDigest::of(old.value()) != entry.oldDigest) {
        const std::string path = folder.pathOf(entry.name);
        return Failure{path, Reason::ChangedWhileTidied};
    }
    return old;
}

// Makes the removed file of `entry` again in `folder`, as it was before the run; never over
// a name someone took meanwhile.
UndoneFile bringBack(const Folder& folder, const JournaledRun& run, const JournalEntry& entry,
                     bool checkOnly) {
    const std::string path = folder.pathOf(entry.name);
    if (Status makeable = checkMakeable(entry, folder, path); !makeable) {
        return {path, UndoOutcome::Failed, makeable.failure()};
    }
    if (checkOnly) {
        return {path, UndoOutcome::WouldRestore, std::nullopt};
    }
    auto old = keptBytesOf(folder, run, entry);
    if (!old) {
        return {path, UndoOutcome::Failed, old.failure()};
    }
    // Made again now: with the undo's time, as a file put back.
    FileLikeness likeness = entry.likeness;
    likeness.keepTimes = false;
    const Status made = writeAndCommit(SafeReplace::beginNewAs(folder, entry.name, std::move(likeness)),
                                       [&](SafeReplace& out) { return out.write(old.value()); });
    if (!made) {
        return {path, UndoOutcome::Failed, made.failure()};
    }
    return {path, UndoOutcome::BroughtBack, std::nullopt};
}

// How the files of a run are undone: from the journal of `run`, in the undo's own journal
// `undo` (null when only checking).
struct UndoWay {
    const JournaledRun& run;
    RunJournal* undo = nullptr;
    bool checkOnly = false;
    bool bringBackRemoved = false;
};

// What becomes of `entry`'s file in `folder`, undone the way `way` says.
UndoneFile undoEntry(const Folder& folder, const JournalEntry& entry, const UndoWay& way) {
    const std::string path = folder.pathOf(entry.name);
    auto opened = openRegularFileAt(folder.fd(), entry.name, path);
    if (!opened) {
        const bool gone = opened.failure().reason == Reason::System && opened.failure().error == ENOENT;
        if (gone && way.bringBackRemoved) {
            return bringBack(folder, way.run, entry, way.checkOnly);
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
    if (way.checkOnly) {
        return {path, UndoOutcome::WouldRestore, std::nullopt};
    }
    auto old = keptBytesOf(folder, way.run, entry);
    if (!old) {
        return {path, UndoOutcome::Failed, old.failure()};
    }
    if (Status restored = restore(folder, entry, opened.value(), old.value(), way.undo); !restored) {
        return {path, UndoOutcome::Failed, restored.failure()};
    }
    removeOriginalBeside(folder, entry);
    return {path, UndoOutcome::Restored, std::nullopt};
}

// Whether `path` of a folder lies in the folder `below` (an absolute path ending in "/"), or
// whether there is no such bound.
bool liesBelow(const std::string& path, const std::string& below) {
    return below.empty() || path.starts_with(below);
}

// Begins the journal of an undo of `run` as `request` says: known by the run's roots (or
// those asked), so that an undo of those roots redoes it, and naming the run it undoes.
Expected<RunJournal> beginUndoJournal(const std::string& home, const JournaledRun& run,
                                      const UndoRequest& request, const WaitCalls& calls) {
    const JournalStart start{"undo", request.roots.empty() ? rootsOf(run) : request.roots,
                             run.path.substr(run.path.rfind('/') + 1)};
    return RunJournal::begin(home, start, {}, calls);
}

// Removes what `run`, killed in the middle of a replace, left in its folders below `below`.
void removeLeftoversOf(const JournaledRun& run, const std::string& below) {
    for (const JournaledFolder& worked : run.folders) {
        if (!liesBelow(worked.path, below)) {
            continue;
        }
        auto opened = Folder::open(worked.path);
        if (opened && isFolder(opened.value(), worked)) {
            removeLeftovers(opened.value(), run.began);
        }
    }
}

// The entries of a run to undo, with the undo's journal (none when only checking) and how.
struct EntriesToUndo {
    const JournaledRun& run;
    const std::vector<JournalEntry>& entries;
    RunJournal* undo;
    const UndoRequest& request;
};

// The folders of an undo by their paths, each opened once and taken only while it is the
// folder the run worked in.
using UndoFolders = std::map<std::string, std::optional<Folder>>;

// The folder of `entry` in `folders`, opened the first time; none when it is gone.
const Folder* folderOf(const JournalEntry& entry, UndoFolders& folders, RunJournal* undo) {
    auto [at, first] = folders.try_emplace(entry.folder.path);
    if (first) {
        auto opened = Folder::open(entry.folder.path);
        if (opened && isFolder(opened.value(), entry.folder)) {
            at->second.emplace(std::move(opened.value()));
            if (undo != nullptr) {
                (void)undo->addFolder(*at->second);
            }
        }
    }
    return at->second && isFolder(*at->second, entry.folder) ? &*at->second : nullptr;
}

// What becomes of each of `what`'s entries below its bound whose outcome in `outcomes` (one
// an entry) is not told yet, or was told as changed since the run (a run that overlapped it
// may have replaced the file after it, and been undone since); whether a file was put back.
bool undoEntries(const EntriesToUndo& what, UndoFolders& folders,
                 std::vector<std::optional<UndoneFile>>& outcomes) {
    bool putBack = false;
    for (std::size_t i = 0; i < what.entries.size(); ++i) {
        const JournalEntry& entry = what.entries[i];
        if (!liesBelow(entry.folder.path, what.request.below) ||
            (outcomes[i] && outcomes[i]->outcome != UndoOutcome::ChangedSince)) {
            continue;
        }
        const Folder* folder = folderOf(entry, folders, what.undo);
        const std::string path = entry.folder.path + entry.name;
        if (folder == nullptr) {
            outcomes[i] = {path, UndoOutcome::FolderGone, Failure{path, Reason::FolderGoneSinceRun}};
            continue;
        }
        try {
            const UndoWay way{what.run, what.undo, what.request.checkOnly,
                              what.request.bringBackRemoved};
            outcomes[i] = undoEntry(*folder, entry, way);
        } catch (const std::bad_alloc&) {
            // Old bytes too large for the memory left: this file stays, the others go on.
            outcomes[i] = {path, UndoOutcome::Failed, systemFailure(path, ENOMEM)};
        }
        putBack = putBack || outcomes[i]->outcome == UndoOutcome::Restored;
    }
    return putBack;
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

namespace {

// Keeps of `files` one outcome a path, the last: where runs that overlapped replaced one file
// each, what the undo of the oldest made of it is what became of it. When only checking,
// nothing was put back for the older runs to find, and the first (the newest run's) tells.
std::vector<UndoneFile> oneOutcomeEach(std::vector<UndoneFile> files, bool checkOnly) {
    std::vector<UndoneFile> kept;
    std::map<std::string, std::size_t> at;
    for (UndoneFile& file : files) {
        const bool ofAFile = file.outcome != UndoOutcome::Skipped;
        if (const auto found = at.find(file.path); ofAFile && found != at.end()) {
            if (!checkOnly) {
                kept[found->second] = std::move(file);
            }
            continue;
        }
        if (ofAFile) {
            at.emplace(file.path, kept.size());
        }
        kept.push_back(std::move(file));
    }
    return kept;
}

// The entries of each of `runs` into `contents`, what of them could not be believed into
// `report`; whether all could be read.
bool readEntriesOf(const std::vector<JournaledRun>& runs, std::vector<JournalContents>& contents,
                   UndoReport& report) {
    for (const JournaledRun& run : runs) {
        auto entries = entriesOf(run);
        if (!entries) {
            report.files.push_back({run.path, UndoOutcome::Failed, entries.failure()});
            return false;
        }
        const std::vector<Failure>& ofEntries = entries.value().skipped;
        for (const std::vector<Failure>* skipped : {&run.skipped, &ofEntries}) {
            for (const Failure& failure : *skipped) {
                report.files.push_back({failure.path, UndoOutcome::Skipped, failure});
            }
        }
        contents.push_back(std::move(entries.value()));
    }
    return true;
}

} // namespace

UndoReport undoRuns(const std::string& home, const std::vector<JournaledRun>& runs,
                    const UndoRequest& request, const WaitCalls& calls) {
    UndoReport report{runs.front(), {}, {}};
    if (std::any_of(runs.begin(), runs.end(), runStillGoing)) {
        report.stillGoing = true;
        return report;
    }
    std::vector<JournalContents> contents;
    if (!readEntriesOf(runs, contents, report)) {
        return report;
    }
    std::optional<RunJournal> undo;
    if (!request.checkOnly) {
        auto begun = beginUndoJournal(home, runs.front(), request, calls);
        if (!begun && holdsTheReplaceBack(begun.failure())) {
            report.notBegun = begun.failure();
            return report;
        }
        if (begun) {
            undo.emplace(std::move(begun.value()));
        }
    }
    // The newest first, each by the same undo journal: its first keeping of a file is the
    // file as all the runs left it, which a redo puts back. Where overlapping runs replaced a
    // file in another order than they began, a file one run left changed is tried again once
    // the others have put theirs back.
    std::vector<std::vector<std::optional<UndoneFile>>> outcomes(runs.size());
    UndoFolders folders;
    const std::size_t passes = request.checkOnly ? 1 : runs.size();
    for (std::size_t pass = 0; pass < passes; ++pass) {
        bool putBack = false;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            outcomes[i].resize(contents[i].entries.size());
            const EntriesToUndo what{runs[i], contents[i].entries, undo ? &*undo : nullptr, request};
            putBack = undoEntries(what, folders, outcomes[i]) || putBack;
        }
        if (!putBack) {
            break;
        }
    }
    for (auto& ofRun : outcomes) {
        for (auto& outcome : ofRun) {
            if (outcome) {
                report.files.push_back(std::move(*outcome));
            }
        }
    }
    report.files = oneOutcomeEach(std::move(report.files), request.checkOnly);
    // After the entries: an original a kill left under a hidden name may have been needed.
    if (!request.checkOnly) {
        for (const JournaledRun& run : runs) {
            removeLeftoversOf(run, request.below);
        }
    }
    return report;
}

UndoReport undoRun(const std::string& home, const JournaledRun& run, const UndoRequest& request,
                   const WaitCalls& calls) {
    return undoRuns(home, {run}, request, calls);
}

UndoReport undoRun(const std::string& home, const JournaledRun& run, bool checkOnly,
                   bool bringBackRemoved, const WaitCalls& calls) {
    return undoRun(home, run, UndoRequest{checkOnly, bringBackRemoved, {}, {}}, calls);
}

} // namespace tarvelin
