#pragma once

#include "core/failure.h"
#include "core/file_bytes.h"
#include "core/folder.h"
#include "core/folder_identity.h"
#include "core/lock_wait.h"
#include "core/safe_replace.h"
#include "core/unique_fd.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarvelin {

// How much the journals of all runs may keep: the disk they may use, and how many runs.
struct JournalBounds {
    std::uint64_t bytes = std::uint64_t{1} << 30;
    int runs = 10;
};

// The environment variable that names a run's journal folder to the formatters it starts,
// so that what they replace can be undone with the rest of the run.
inline constexpr const char* kJournalVariable = "TARVELIN_JOURNAL";

// The folder that holds the journals of the user's runs: "tarvelin" in $XDG_STATE_HOME when
// that is an absolute path, else ~/.local/state/tarvelin; made where missing, private to the
// user (0700). A folder there that is a link, or not the user's, is refused.
Expected<std::string> journalHome();

// The path journalHome() gives, neither made nor checked.
Expected<std::string> journalHomePath();

// A folder a run worked in: its path as the run named it, and its identity.
struct JournaledFolder {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    // When the folder was made (FolderIdentity::birth); 0 when the journal does not tell.
    std::int64_t birth = 0;

    FolderIdentity identity() const { return {device, inode, birth}; }
};

// What a run was asked to work on: a PATH as it was given, the folder it names (its
// absolute path and identity), and whether the folders below it were worked on too.
struct JournaledRoot {
    JournaledFolder folder;
    std::string given;
    bool recursive = false;
};

// What a run is, known before it replaces anything: its kind ("tidy", "undo"), the roots it
// was asked to work on, and for an undo, the journal folder name of the run it undoes.
struct JournalStart {
    std::string kind;
    std::vector<JournaledRoot> roots;
    std::string undoes;
};

// The absolute path of the open folder `folder`, with its trailing "/", so that an undo finds
// it from wherever it is started; the path it was opened by when the system cannot tell.
std::string absolutePathOf(const Folder& folder);

// The open folder `folder` as a journal notes it: its absolute path and identity.
JournaledFolder journaledFolderOf(const Folder& folder);

// What a journal keeps of one file from before a run replaced it.
struct JournalEntry {
    // Its name in the run's journal folder (the old bytes are KEY.old there).
    std::string key;
    JournaledFolder folder;
    // The file's name in its folder.
    std::string name;
    // Owner, group, permission bits and extended attributes (ACLs among them), and times.
    FileLikeness likeness;
    // Every content the run wrote to the file, as ContentDigest::text(); the file still holds
    // the run's work while it holds one of them.
    std::vector<std::string> digests;
    // The digest of the old bytes.
    std::string oldDigest;
    // For an original that goes into the journal itself: its inode, and the hidden name it
    // bears in its folder between the replace and its move into the journal.
    struct Moved {
        ino_t inode = 0;
        std::string hidden;
    };
    std::optional<Moved> moved;
};

// A file a journal keeps right before a replace puts new content in its place.
struct KeptFile {
    const Folder& folder;
    const std::string& name;
    // The file as the run read it.
    const OpenedFile& original;
    // The hidden name the replace gives the original as it goes out of place
    // (SafeReplace::hiddenName()); empty when the journal is to copy it now.
    std::string hidden;
};

// The journal of one run, written as the run goes: each entry is complete (its old bytes
// and their likeness under their final names, then the digest of the new content) before the
// file it keeps is replaced, so that a run killed at any moment leaves a journal that undoes
// what it replaced and nothing else. Like the replaced sources, it is not synced: a power cut
// may lose its last entries. While a run goes its journal holds a shared flock on its folder,
// so that no other run drops it. The formatters of the run add to the same journal (join()).
//
// The journals of all runs count what they keep under the flock of the home's usage file.
// Every lock of the journal is waited on in steps, as `calls` say (kTellWaitingAfter, then
// a word; a stop asked for ends the wait with Reason::Interrupted), and never for a holder
// that is stopped or makes no progress: the failure then names it (Reason::JournalHeld, its
// process id as the detail), and nothing is kept.
class RunJournal {
public:
    // Starts the journal of a new run as `start` tells in `home`, its header written before
    // anything is kept, dropping the oldest runs so that at most bounds.runs - 1 others that
    // replaced something remain. A run that keeps nothing leaves no journal: its folder goes
    // when the journal ends, and one that a kill left is dropped by the next run begun.
    static Expected<RunJournal> begin(const std::string& home, const JournalStart& start,
                                      JournalBounds bounds = {}, WaitCalls calls = {});

    // The same for a run of `kind` ("tidy", "undo") with no roots noted.
    static Expected<RunJournal> begin(const std::string& home, const std::string& kind,
                                      JournalBounds bounds = {}, WaitCalls calls = {}) {
        return begin(home, JournalStart{kind, {}, {}}, bounds, std::move(calls));
    }

    // Opens the journal folder `folder` of a run begun by another process, to add to it:
    // only a run folder right in journalHomePath(), named as such by `folder` itself, and
    // only while the home is a folder of this user of mode 0700 and the run folder one that
    // nobody else may write. A journal named from anywhere else is refused
    // (Reason::JournalNotPrivate), so that no copy of a source is ever written there.
    static Expected<RunJournal> join(const std::string& folder, JournalBounds bounds = {},
                                     WaitCalls calls = {});

    RunJournal(RunJournal&&) noexcept = default;
    RunJournal& operator=(RunJournal&&) noexcept = default;
    // Removes the journal of a run that began it and kept nothing, unless one of its
    // formatters still adds to it.
    ~RunJournal();

    // The journal's folder, for kJournalVariable.
    const std::string& path() const { return path_; }

    // Notes that the run works in `folder`, so that an undo by the folder's path finds the run.
    Status addFolder(const Folder& folder);

    // Keeps what the entry `name` of `folder`, open as `original`, holds before its content
    // becomes the content of digest `digest`: its bytes and likeness the first time the run
    // replaces it, the digest every time. Over the bounds (after the oldest other runs have
    // been dropped) nothing is kept and the failure says so (Reason::NotUndoable, the bound
    // in MiB as its detail).
    Status keep(const Folder& folder, const std::string& name, const OpenedFile& original,
                const std::string& digest) {
        return keep(KeptFile{folder, name, original, {}}, digest);
    }

    // The same for `file`. Where the journal lives on the file's own file system and the
    // replace names the hidden name of the original, the original itself is to go into the
    // journal once it is out of place (takeReplaced()), with its bytes, owner, mode,
    // attributes and times, and nothing is copied; elsewhere its bytes are copied now (cloned
    // where the file system can). The entry notes the hidden name, so that an undo finds the
    // original where a kill left it between the two steps.
    Status keep(const KeptFile& file, const std::string& digest);

    // Takes the original of the last file kept, which a replace has just put out of place
    // under the name `hidden` of the folder open as `folder`, into the journal: whether it was
    // taken (renamed into the journal). One on another file system than the journal after
    // all is copied from `original` and left to the replace. When it can be neither, the
    // entry goes and the failure says so (Reason::NoJournal).
    Expected<bool> takeReplaced(int folder, const std::string& hidden, const OpenedFile& original);

private:
    // The descriptors a journal keeps for the whole run: its folder, the home and the home's
    // usage file.
    struct Handles {
        UniqueFd run;
        UniqueFd home;
        UniqueFd usage;
    };

    RunJournal(Handles handles, std::string path, std::string home, JournalBounds bounds,
               WaitCalls calls);

    // Counts `size` more bytes for the entry `name` of `folder` under the usage lock, after
    // dropping the oldest other runs as the bounds need; NotUndoable when it does not fit.
    Status reserve(const Folder& folder, const std::string& name, std::uint64_t size);
    // Drops the oldest other runs until `size` more bytes fit beside `used`; the bytes used then.
    std::uint64_t dropForRoom(std::uint64_t used, std::uint64_t size);
    // Gives back `size` bytes reserve() counted, for an entry that could not be kept.
    void release(std::uint64_t size);
    // Adds `size` to the bytes the run's own size file counts, and takes `less` from them.
    void addToOwnSize(std::uint64_t size, std::uint64_t less = 0);
    // Keeps the first replace of `file` in the run as the entry `key`.
    Status keepFirst(const KeptFile& file, const std::string& key);
    // Removes the entry of a file kept whose replace never took the original's place.
    void settle();

    UniqueFd fd_;
    UniqueFd homeFd_;
    UniqueFd usageFd_;
    UniqueFd sizeFd_;
    // The file system the journal lives on.
    dev_t device_ = 0;
    // The entry whose original is to be taken into the journal once it is out of place.
    std::string pending_;
    std::string path_;
    std::string home_;
    JournalBounds bounds_;
    WaitCalls calls_;
    // Whether this process began the run (not joined it), so that it removes a journal that
    // kept nothing.
    bool began_ = false;
};

// Whether a failure of RunJournal::keep() must keep its file from being replaced: the
// journal's lock is held by a process that is stopped or makes no progress, or the run was
// interrupted while it waited for it. Nothing is replaced then that an undo could not bring
// back, and that process can be let go on, or ended, before the run is made again. Any other
// failure (the bound, the disk) leaves the file replaced, and told as not undoable.
inline bool holdsTheReplaceBack(const Failure& kept) {
    return kept.reason == Reason::JournalHeld || kept.reason == Reason::Interrupted;
}

// A run found in the journals.
struct JournaledRun {
    // Its journal folder.
    std::string path;
    std::string kind;
    // When it began, in seconds since the epoch.
    std::int64_t began = 0;
    // What it was asked to work on, as its header tells.
    std::vector<JournaledRoot> roots;
    // For an undo: the journal folder name of the run it undid.
    std::string undoes;
    std::vector<JournaledFolder> folders;
    // The bytes its kept files take, as its size file says; a run without one kept nothing.
    std::optional<std::uint64_t> size;
    // Whether its folder and header could be believed; a run that could not has no kind and
    // no folders, and is never undone.
    bool believed = true;
    // What of its journal was skipped, each named with why: the run itself when it is not
    // believed, else the lines of its folders file that are not ones a run writes.
    std::vector<Failure> skipped;
};

// The runs journaled in `home`, the newest first, those that cannot be believed among them.
// A run folder whose header is not written yet (a run beginning) is not one yet.
std::vector<JournaledRun> journaledRuns(const std::string& home);

// Whether `run` is still going: its journal is held by the run, or by a formatter of it.
bool runStillGoing(const JournaledRun& run);

// When `run` began and when its journal was last written, in nanoseconds since the epoch:
// the time it was at work (a run killed stops writing when it is killed).
struct RunSpan {
    std::int64_t began = 0;
    std::int64_t lastWritten = 0;
};
RunSpan spanOf(const JournaledRun& run);

// What the journal of a run holds.
struct JournalContents {
    // The complete entries, by folder and name; an entry a kill cut short is left out (its
    // file was never replaced).
    std::vector<JournalEntry> entries;
    // The entries that could not be believed, each named with why: damaged, or not this
    // user's alone.
    std::vector<Failure> skipped;
};

// The entries of `run`. Fails only when the run's folder cannot be read, or is not this
// user's alone.
Expected<JournalContents> entriesOf(const JournaledRun& run);

// The old bytes `entry` of `run` keeps. An original taken into the journal is read as it is,
// whoever owns it (the run folder is this user's alone; the digest tells its bytes); a
// missing one is the system's ENOENT.
Expected<std::string> oldBytesOf(const JournaledRun& run, const JournalEntry& entry);

// The old bytes of `entry` from the original a kill left under its hidden name in `folder`,
// the folder of the entry, between the replace and its move into the journal: only the very
// inode the entry notes. ENOENT when there is none.
Expected<std::string> oldBytesBeside(const Folder& folder, const JournalEntry& entry);

// Removes the original that `entry` notes under its hidden name in `folder`, if it is there.
void removeOriginalBeside(const Folder& folder, const JournalEntry& entry);

} // namespace tarvelin
