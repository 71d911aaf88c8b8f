#pragma once

#include "core/programs.h"
#include "core/run_journal.h"
#include "engine/deferred_close.h"
#include "engine/source_list.h"
#include "engine/seams.h"
#include "engine/tidy_state.h"

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarvelin {

// Its fixed options, in this order, before the file's path.
inline const std::vector<std::string> kFormatterOptions = {"-A1", "-a", "-c", "-x", "-j", "-n"};


// How many formatters the engine keeps alive at once: twice the processors this process may
// run on, so each processor has one formatting and one starting or waiting.
std::size_t defaultFormatterBound();

// The tidy engine: the window's state and the handlers that act on it. The window owns one
// for its whole life and forwards its events here; the engine reaches the window and the
// system only through its seams.
class TidyEngine {
public:
    explicit TidyEngine(Seams seams, std::size_t formatterBound = defaultFormatterBound());

    TidyState& state() { return state_; }
    const TidyState& state() const { return state_; }

    // The user typing a path. Ignored while a batch runs.
    void setChosenPath(std::string path);

    // A file dropped on the path field: it becomes the chosen path and the list is pointed at its
    // folder. Ignored (returns false) while a batch runs.
    bool dropFile(std::string path);

    // Opens the folder of the chosen path, points the list at it, reading it afresh, and
    // gives that open folder. A path that names nothing, or a folder that cannot be read, is
    // told to the user as well as returned.
    Expected<Folder> listChosenFolder();

    // The user choosing an entry of the source list. Ignored while a batch runs.
    void selectEntry(ListSize index);

    // Rewrites the selected entry's file without its empty lines. A failure is recorded in
    // the state's failures and leaves the file as it was.
    void tidyFile();

    // The hidden format button: starts the formatter on the selected entry of the list as read
    // (its folder, never that of a path typed since). Ignored while a batch runs, and when no
    // entry is selected or the chosen path is empty. Its end is followed like a batch's. It is
    // a run of its own, one file, with a journal of its own, so that an undo puts it back.
    void formatSelected();

    // "开始整理": the batch over the whole folder, or only over the files of the folder
    // named in `onlyNames` when it holds any. Ignored while a batch runs. A file that pass 1
    // left for a failure is not given to a formatter. A Check batch writes nothing: pass 1
    // only finds whether it would take empty lines out, and pass 2 asks the formatter
    // (--check) about the files pass 1 would leave as they are and could read. Its report is
    // the state's, complete once the last formatter of the batch has ended.
    void runBatch(BatchKind kind = BatchKind::Tidy, std::vector<std::string> onlyNames = {});

    // Ctrl+Z: asks whether to undo the last run on the folder of the list (or the last run of
    // all, with no folder listed), naming its folder and how many files it replaced; then
    // puts back every file that still holds what the run wrote, and tells how many, and each
    // file left as it is with why. Ignored while a batch runs: the window stops it first.
    void undoLastRun();

    // The journal the batches keep what they replace in, so that a run can be undone: a run
    // over many folders keeps them all in one. Null (as it starts): each batch begins a
    // journal of its own, in journalHome().
    void useRunJournal(RunJournal* journal) { sharedJournal_ = journal; }

    // The batch over `folder`, opened already (by a walk that reached it from the folder
    // above it): its path becomes the chosen path, but the folder is never opened by it again.
    // With `onlyNames`, over those of its files only, as runBatch.
    void runBatchIn(Folder folder, BatchKind kind, std::vector<std::string> onlyNames = {});

    bool batchRunning() const { return state_.batchFolder.has_value(); }

    // Whether a batch found the journal held by a process that is stopped or makes no
    // progress, and so stopped: a run over many folders begins no further batch.
    bool journalHeld() const { return journalHeld_; }

    // Whether pass 2 starts the largest files first (ties in list order) rather than in list
    // order: one big file started last holds the end of the whole run. Off, as the window
    // starts them in list order.
    void startBiggestFirst(bool on) { biggestFirst_ = on; }

    // Whether pass 2 queues a batch's files rather than starting them itself: the files of
    // every batch begun then start from one queue, the largest first (ties in the order
    // queued), whenever a turn is free (followFormatters and the next batch's pass 1 start
    // them), so that a big file of a later folder does not wait for the small files of the
    // folders before it. Each batch's folder stays open until its last file has started, and
    // is checked before each start as pass 2 checks it. Queued starts are only taken where
    // every batch writes to one journal (useRunJournal) or writes nothing (Check); otherwise
    // each batch starts its own. Off, as the window starts the files of its one batch.
    void queueStarts(bool on) { queueStarts_ = on; }
    // The queued files are not started: they stay as pass 1 left them, and the report of
    // each of their batches is marked interrupted. For a run the user stops.
    void dropQueuedStarts();
    // Queued files smaller than `size` wait, however many turns are free: a folder whose
    // pass 1 is still to come holds a file that big, which should start before them (as it
    // would were every folder's pass 1 done at once). 0, as it starts: none wait. A batch
    // that may hold no more folders open starts them all the same.
    void holdQueuedBelow(off_t size) { holdBelow_ = size; }

    // Whether the report of each batch is kept, once its last formatter has ended, for
    // takeReport(): a run over many folders begins the next batch while the formatters of
    // the one before still run, and tells each folder's report when it is complete.
    void keepEndedReports(bool on) { keepReports_ = on; }
    // The number of the last batch begun that reached pass 2; 0 when it ended before (its
    // report, the state's, is then complete as it returns).
    int lastBatch() const { return lastBatch_; }
    // The complete report of batch `batch` (a lastBatch() number), once its last formatter
    // has ended and followFormatters() took the end in; nothing before, or when not kept.
    std::optional<BatchReport> takeReport(int batch);

    // Takes in the formatters that have ended. When the last formatter of a batch (or of a
    // press of the format button) has ended and some failed, tells the user which and why,
    // unless a batch is running or a message is open, in which case a later call does.
    // The window calls it whenever the process starter's descriptor is readable.
    void followFormatters();

    // Whether formatters this engine started have not all ended yet, or files wait in the
    // queue for theirs.
    bool formattersRunning() const { return !running_.empty() || !queued_.empty(); }

    // A formatter still running, for telling a user who waits: its file and its id.
    struct RunningFile {
        std::string path;
        ProcessId id = 0;
    };
    // The formatter started first of those still running; nothing when none runs.
    std::optional<RunningFile> oldestRunning() const;

private:
    // The formatters of one batch, or of one press of the format button, followed to their end.
    struct FormattingRun {
        std::int64_t total = 0;
        std::int64_t started = 0; // starts tried, failed ones included
        std::int64_t ended = 0;   // of those, ended (a failed start ends at once)
        bool allStarted = false;
        // By the position of the file among the starts, so they are told in list order.
        std::map<std::int64_t, UnformattedFile> failures;
        // How its formatters went about their work where the user should know (formatting
        // without a turn, say): one note for each reason, the first that came.
        std::vector<Failure> notes;
        // A batch's report, moved here from the state when a later batch begins while this
        // one's formatters still run; they go on filling it in.
        std::optional<BatchReport> report;
        // For a batch whose files are queued: its folder, open until the last has started,
        // the formatters' options and environment, and how many still wait.
        std::shared_ptr<const Folder> folder;
        bool check = false;
        std::vector<std::string> environment;
        std::int64_t queued = 0;
        // The journal of a run that is not a batch's (the format button's), kept until the
        // run has ended.
        std::shared_ptr<RunJournal> journal;
    };
    // A file waiting in the queue for its formatter: its size after pass 1 (as sizesAfterPass1
    // gives it), its run, its place in the run, its name in the run's folder, and when it was
    // queued.
    struct QueuedStart {
        off_t size = 0;
        int run = 0;
        std::int64_t position = 0;
        std::string name;
        std::uint64_t order = 0;
    };
    // How a start went.
    enum class Started { Yes, NoTurn, Quit };
    // A formatter that is running: the run it belongs to and the file it formats. In the
    // batch's run, the position is the file's index in the list.
    struct RunningFormatter {
        int run = 0;
        std::int64_t position = 0;
        std::string path;
        // The file's status when the formatter started, when it could be read.
        struct stat before {};
        bool statusKnown = false;
        // Whether pass 1 had removed its empty lines: kept from the start, as a later batch
        // has a report of its own by the time this one ends.
        bool linesRemoved = false;
    };

    // The batch itself, up to its messages.
    void runBothPasses(BatchKind kind, const std::vector<std::string>& onlyNames);
    // Points the report at the listed entries the batch works on: every one, or only those
    // named, with a note or a failure for each name that is not listed.
    void beginReport(BatchKind kind, const Folder& folder,
                     const std::vector<std::string>& onlyNames);
    // Rewrites the file of list entry `index` without its empty lines; `position` is its
    // place in the batch's report, or -1 outside a batch.
    void tidyEntry(ListSize index, std::int64_t position);
    // The formatter's path: the program folder and its name.
    std::string formatterPath();
    // Starts the formatter on list entry `index` for `run`, the file at `position` of the
    // run; waits while as many formatters as the bound run. Returns false when the user asked
    // at a wait for the program to end.
    bool startFormatter(int run, ListSize index, std::int64_t position);
    // Starts the formatter on `name` of `folder` for `run`, the file at `position` of the run,
    // with the check option when `check` and `environment`. With `wait`, waits while as many
    // formatters as the bound run (Quit when the user asked there for the program to end);
    // else gives NoTurn at once. A start that fails for the file is its outcome: Yes.
    Started startIn(int run, const Folder& folder, const std::string& name,
                    std::int64_t position, bool check, std::vector<std::string> environment,
                    bool wait);
    // Puts the files of `run` that pass 2 would start, at `positions` (list indexes through
    // batchEntries_), in the queue, and keeps the batch's folder with the run.
    void queueRun(int run, const std::vector<std::int64_t>& positions);
    // Starts queued files, the largest first, while a turn is free and they are no smaller
    // than `atLeast`.
    void startQueued(off_t atLeast);
    void startQueued() { startQueued(holdBelow_); }
    // The queued files of `run` are not started: the run's folder was swapped (told in its
    // report) or the user stopped.
    void dropQueued(int run);
    // How many batches hold a folder open for their queued files at most: a share of the
    // descriptors this process may hold.
    static std::size_t mostQueuedFolders();
    // Takes in ended formatters and keeps the batch's progress; never shows anything.
    void collectEnded();
    // Keeps the notes among the records of `end`, a formatter of `run`.
    static void keepNotes(FormattingRun& run, const ProcessEnd& end);
    // The report of the batch whose run is `run`: the state's for the batch last begun, the
    // run's own for an earlier one; null for a press of the format button.
    BatchReport* reportOf(int run);
    // The outcome of the file at `position` of the batch's run `run`; null for another run.
    FileOutcome* outcomeOf(int run, std::int64_t position);
    // The positions of pass 2's starts, `total` of them: in list order, or the largest files
    // of `folder` first unless `bySize` is false (the queue orders them itself).
    std::vector<std::int64_t> startOrder(const Folder& folder, std::int64_t total,
                                         bool bySize = true) const;
    // The sizes of the batch's files as pass 1 left them, by position, each as big as the
    // formatter will likely make it (likelyFormattedSize) when pass 1 read it; one that cannot
    // be read now counts as empty, and its formatter tells why.
    std::vector<off_t> sizesAfterPass1(const Folder& folder, std::int64_t total) const;
    // Whether pass 1 removed the empty lines of the file at `position` of `run`.
    bool linesRemovedBefore(int run, std::int64_t position);
    // Keeps why the formatter of the file at `position` of `run` left it alone; `linesRemoved`
    // when pass 1 had removed its empty lines.
    void formatterFailed(int run, std::int64_t position, Failure failure, bool linesRemoved);
    // Shows the failures of every run that has ended, and forgets it.
    void reportEndedRuns();
    void showProgress();

    // The folder of the per-file operations: the batch's, or the one the list was read from,
    // opened into `opened` for this one operation.
    Expected<const Folder*> currentFolder(std::optional<Folder>& opened) const;
    // Notes the entries of the list's folder that match the pattern but are not listed,
    // and the chosen path itself when it is a symbolic link.
    void recordSkipped(const Folder& folder);
    // Records a failure of pass 1 for the file at `position` of the report (-1: none).
    void record(Failure failure, std::int64_t position = -1);
    // Records that the batch's folder was swapped: the batch stops.
    void folderSwapped(const Folder& folder);

    // The journal of the running batch, or null; the shared one, or the batch's own.
    RunJournal* journal() { return sharedJournal_ != nullptr ? sharedJournal_ : ownJournal_ ? &*ownJournal_ : nullptr; }
    // Begins the journal of a Tidy batch over `folder`; a batch without one is noted. False
    // when the batch must not begin: the journal is held by a process that is stopped or
    // makes no progress (which is told), or the batch was stopped while it waited.
    bool beginJournal(const Folder& folder);
    // Begins the journal of a run with `folder` as its root; nothing when the run must not
    // begin: the journal is held by a process that is stopped or makes no progress (which is
    // told), or the run was stopped while it waited.
    std::optional<Expected<RunJournal>> beginRunOn(const Folder& folder);
    // Begins the journal of the one-file run `run` in `folder` (the format button's); false
    // when the run must not start, as for beginJournal().
    bool beginOneFileJournal(int run, const Folder& folder);
    // Tells that the journal is held by a process that is stopped or makes no progress, when
    // `failure` says so; nothing for a wait that was stopped.
    void tellJournalHeld(const Failure& failure);
    // How the engine's own waits for the journal go: the window (or the terminal) handles its
    // events at each step, a quit asked for ends the wait, and a long wait is shown in the
    // state (journalWait).
    WaitCalls journalWaitCalls();
    // Takes in what a replace of pass 1 came to when its journal held it back: an interrupted
    // wait stops the batch, the file not reached; a journal held by a stuck process stops it
    // too, the file left with that reason.
    void heldBackByJournal(const Failure& failure, std::int64_t position);
    // Replaces the entry `name` of `folder`, read as `original`, through a safe replace whose
    // original the journal keeps; a file it cannot keep is noted as not undoable.
    Expected<SafeReplace> journaledReplace(const Folder& folder, const std::string& name,
                                           const OpenedFile& original);

    Seams seams_;
    RunJournal* sharedJournal_ = nullptr;
    std::optional<RunJournal> ownJournal_;
    // What the journal of the batch could not keep in pass 1, told with the formatters' notes.
    std::vector<Failure> journalNotes_;
    TidyState state_;
    // The folder runBatchIn was given, for the batch it runs.
    std::optional<Folder> givenFolder_;
    // Points the list at `folder` and gives it back; a folder that cannot be listed is told.
    Expected<Folder> listFolder(Expected<Folder> folder, const std::string& path);
    // Set when the folder's path was found leading elsewhere during the batch.
    bool folderSwapped_ = false;
    // Set when the journal was found held by a process that is stopped or makes no progress:
    // the batch, and a run over many folders, starts nothing more.
    bool journalHeld_ = false;
    // The failures recorded so far, as path, reason, error number and detail joined by NUL bytes.
    std::unordered_set<std::string> failureKeys_;

    std::size_t formatterBound_;
    // The runs whose formatters have not all been followed to their end, by number.
    std::map<int, FormattingRun> runs_;
    int lastRun_ = 0;
    // The run of the batch last begun, while it is followed.
    int batchRun_ = 0;
    // The run of the batch last begun, kept after it has ended; see lastBatch().
    int lastBatch_ = 0;
    bool biggestFirst_ = false;
    bool queueStarts_ = false;
    bool keepReports_ = false;
    // The queue of files waiting for a formatter, a heap: the largest on top.
    std::vector<QueuedStart> queued_;
    std::uint64_t queuedCount_ = 0;
    off_t holdBelow_ = 0;
    // The complete reports of ended batches, by run, until taken.
    std::map<int, BatchReport> endedReports_;
    std::unordered_map<ProcessId, RunningFormatter> running_;
    // The list indexes of the files of the batch's report, by their position in it.
    std::vector<ListSize> batchEntries_;
    // By position in the batch, what pass 1 guessed each file's formatted size to be (0 when
    // it did not read the file); kept only when the largest files start first.
    std::vector<std::uint64_t> likelySizes_;
    // Set while a batch runs or shows its messages, or a message of the runs' failures is open:
    // further failures of formatters wait until it is over.
    bool busy_ = false;
    // Closes the descriptors of replaced files, so that freeing their blocks never holds up
    // the batch.
    DeferredClose closer_;
};

} // namespace tarvelin
