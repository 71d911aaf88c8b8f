#pragma once

#include "core/run_journal.h"
#include "engine/batch_progress.h"
#include "engine/batch_report.h"
#include "engine/deferred_close.h"
#include "engine/folder_batch.h"
#include "engine/formatter_pool.h"
#include "engine/message.h"
#include "engine/seams.h"
#include "engine/source_list.h"

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarvelin {

// The tidy engine: the batches of one window, or of one run over many folders, over one
// pool of formatters. A batch begun runs one step at each advance(); the formatters of the
// batches before it are followed meanwhile, and each batch's message at its end (what it left)
// is given once no batch runs. Nothing here waits for the events of whoever drives it: it
// advances between them.
class TidyEngine {
public:
    // `list`: the list each batch reads its folder into and selects its files in.
    TidyEngine(Seams seams, SourceList& list, std::size_t formatterBound = defaultFormatterBound());

    // Lets the journal of the last batch (the window's own) end, once no batch runs: an undo
    // then finds that run as it ended, not as one still going.
    void endOwnJournal() {
        if (!batchRunning()) {
            ownJournal_.reset();
        }
    }

    // The journal the batches keep what they replace in, so that a run can be undone: a run
    // over many folders keeps them all in one. Null (as it starts): each batch begins a
    // journal of its own, in journalHome().
    void useRunJournal(RunJournal* journal) { sharedJournal_ = journal; }
    // Whether pass 2 starts the largest files first (ties in list order) rather than in list
    // order: one big file started last holds the end of the whole run. Off, as the window
    // starts them in list order.
    void startBiggestFirst(bool on) { biggestFirst_ = on; }
    // Whether pass 2 queues a batch's files rather than starting them itself: the files of
    // every batch begun then start from one queue, the largest first (ties in the order
    // queued), whenever a turn is free (follow() and the next batch's pass 1 start them), so
    // that a big file of a later folder does not wait for the small files of the folders
    // before it. Each batch's folder stays open until its last file has started, and is
    // checked before each start as pass 2 checks it. Queued starts are only taken where every
    // batch writes to one journal (useRunJournal) or writes nothing (Check); otherwise each
    // batch starts its own. Off, as the window starts the files of its one batch.
    void queueStarts(bool on) { queueStarts_ = on; }
    // Queued files smaller than `size` wait, however many turns are free: a folder whose
    // pass 1 is still to come holds a file that big, which should start before them (as it
    // would were every folder's pass 1 done at once). 0, as it starts: none wait. A batch
    // that may hold no more folders open starts them all the same.
    void holdQueuedBelow(off_t size) { pool_.holdBelow(size); }
    // Whether the report of each batch is kept, once it is complete, for takeReport(): a run
    // over many folders begins the next batch while the formatters of the one before still
    // run, and tells each folder's report when it is complete.
    void keepEndedReports(bool on) { keepReports_ = on; }

    // "开始整理": begins the batch of `request`; its steps come with advance(). Ignored while
    // a batch runs. Gives the message that says why it cannot begin at all: no path chosen.
    std::vector<Message> begin(BatchRequest request);
    // The format button: the formatter on `name` of the folder at `folderPath`, started now
    // when a turn is free; its end is followed like a batch's.
    void formatOne(const std::string& folderPath, const std::string& name);

    // The next step: of the batch that runs, or else of following the formatters (as
    // follow()).
    BatchStep advance();
    // Takes in the formatters that have ended, starts queued files while turns are free, and
    // gives the message of the first batch (or press of the format button) found complete
    // that has one, in the order they were begun; Follows while formatters still run, Idle
    // when nothing is left to follow. Only while no batch runs.
    BatchStep follow();
    // Takes in the formatters that have ended, and shows nothing.
    void collect();
    // Stops the batch that runs before its next file: formatters started go on, the files
    // not reached stay as far as it got.
    void stop();
    // The queued files are not started: they stay as pass 1 left them, and the report of
    // each of their batches is marked interrupted. For a run the user stops.
    void dropQueuedStarts();

    bool batchRunning() const { return current_ && current_->running(); }
    // Whether formatters this engine started have not all ended yet, or files wait for
    // theirs.
    bool formattersRunning() const;
    // Whether nothing is left to follow: every formatter ended and every batch told.
    bool idle() const { return jobs_.empty() && !formattersRunning(); }
    // Where the batch last begun stands; Idle once it is over.
    BatchProgress progress() const;
    // The report of the batch last begun; a formatter's part comes in as the formatter ends.
    const BatchReport& report() const;
    // The number of the batch last begun; 0 before any.
    BatchId lastBatch() const { return current_ ? current_->id() : 0; }
    // Whether the batch last begun found the journal held by a process that is stopped or
    // makes no progress, and so stopped: a run over many folders begins no further batch.
    bool journalHeld() const { return current_ && current_->journalHeld(); }
    // The complete report of batch `batch` (a lastBatch() number), once follow() found it
    // complete; nothing before, or when not kept.
    std::optional<BatchReport> takeReport(BatchId batch);
    // The formatter started first of those still running; nothing when none runs.
    std::optional<FormatterPool::RunningFile> oldestRunning() const { return pool_.oldestRunning(); }

private:
    BatchContext context();
    // Has every batch take in what became of its formatters.
    void absorbAll();
    // Keeps the report of `batch`, over, when reports are kept.
    void keepReport(const FolderBatch& batch);

    Seams seams_;
    SourceList& list_;
    FormatterPool pool_;
    RunJournal* sharedJournal_ = nullptr;
    // The journal of the batch that last began one of its own.
    std::optional<RunJournal> ownJournal_;
    bool biggestFirst_ = false;
    bool queueStarts_ = false;
    bool keepReports_ = false;
    BatchId lastId_ = 0;
    // The batches, and presses of the format button, not yet over and told, in the order begun.
    std::deque<std::shared_ptr<FolderBatch>> jobs_;
    // The batch last begun, kept once it is over for its report.
    std::shared_ptr<FolderBatch> current_;
    // The complete reports of ended batches, by number, until taken.
    std::map<BatchId, BatchReport> endedReports_;
    // Closes the descriptors of replaced files, so that freeing their blocks never holds up
    // the batch.
    DeferredClose closer_;
};

} // namespace tarvelin
