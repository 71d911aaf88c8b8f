#pragma once

#include "core/failure.h"
#include "core/folder.h"
#include "core/run_journal.h"
#include "engine/batch_journal.h"
#include "engine/batch_progress.h"
#include "engine/batch_report.h"
#include "engine/deferred_close.h"
#include "engine/formatter_pool.h"
#include "engine/message.h"
#include "engine/pass_one.h"
#include "engine/seams.h"
#include "engine/source_list.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvelin {

// What a batch works with, borrowed from the engine that runs it.
struct BatchContext {
    FormatterPool& pool;
    // The list the batch reads its folder into, and selects each file in hand in.
    SourceList& list;
    // Closes the descriptors of replaced files, so that freeing their blocks never holds up
    // the batch.
    DeferredClose& closer;
    // Told of a long wait for the journal, and asked whether to stop it; may be null.
    WaitWatch* waits = nullptr;
    // The journal of the whole run, or null: each batch begins its own, in `ownJournal`.
    RunJournal* sharedJournal = nullptr;
    std::optional<RunJournal>& ownJournal;
    // Whether pass 2 starts the largest files first (ties in list order).
    bool biggestFirst = false;
    // Whether pass 2 puts the files in the pool's queue rather than starting them itself;
    // taken only where every batch writes to one journal (sharedJournal) or writes nothing
    // (Check).
    bool queueStarts = false;
};

// A batch to run: over the folder of a chosen path, or a folder opened already.
struct BatchRequest {
    BatchKind kind = BatchKind::Tidy;
    // The path chosen: a file of the folder, or the folder itself.
    std::string chosenPath;
    // The folder, opened already (by a walk that reached it from the folder above it): its
    // path stands for the chosen path, but it is never opened by it again.
    std::optional<Folder> folder;
    // Only these names of the folder; every listed file when empty.
    std::vector<std::string> onlyNames;
};

// What one step of a batch did.
enum class StepKind {
    Listed,       // its folder was listed and its journal begun: pass 1 comes next; or it
                  // could not begin (Ended says so then)
    Tidied,       // a file of pass 1 was handled
    Reached,      // the next file of pass 2 is in hand (and selected): the next step starts
                  // or queues its formatter, or it is not given one
    StartsOver,   // every file of pass 2 was started or queued, or the batch was stopped:
                  // it only follows its formatters now
    WaitsForTurn, // every turn is held: advance again once a formatter has ended
    Follows,      // some of its formatters still run: advance again once one has ended
    Ended,        // it is over, its report complete
    Idle,         // (of the engine) nothing to advance
};

// What a step did, the messages it has for the user, to be shown in this order once it has
// returned, and (given by the engine) where the batch last begun stands after it.
struct BatchStep {
    StepKind kind = StepKind::Ended;
    std::vector<Message> messages;
    BatchProgress progress;
};

// One folder's batch, in phases: the list (the folder listed, the formatter and the journal
// checked), pass 1 (one step a file), the starts (one step a file of pass 2), following its
// formatters to their end, and done; with its report. Whoever runs it handles its events
// between two steps: nothing here waits for them.
class FolderBatch {
public:
    FolderBatch(BatchId id, BatchRequest request, const BatchContext& context);
    // The format button's: the formatter on `name` of the folder at `folderPath` alone, with
    // no pass 1 and no message of its own but what its formatter left.
    static std::unique_ptr<FolderBatch> formatOne(BatchId id, const std::string& folderPath,
                                                  const std::string& name,
                                                  const BatchContext& context);

    // Runs its next step.
    BatchStep advance();
    // Takes in what became of its formatters since the last call.
    void absorb();
    // Stops it before its next file: the files not reached stay as they are; formatters
    // started go on.
    void stop() { stopAsked_ = true; }
    // A later batch began: it is no longer shown, and its message at the end names only what
    // its formatters left.
    void supersede() { superseded_ = true; }

    BatchId id() const { return id_; }
    // Whether it lists, tidies or starts (or waits to start): until then no other batch begins.
    bool running() const;
    bool ended() const { return phase_ == Phase::Ended; }
    // Whether it has files whose formatters did not start yet, the format button's among them.
    bool starting() const { return phase_ == Phase::Starts || phase_ == Phase::Holding; }
    // Whether it is the format button's.
    bool single() const { return single_; }
    BatchProgress progress() const;
    const BatchReport& report() const { return report_; }
    // Whether it found the journal held by a process that is stopped or makes no progress,
    // and so stopped: a run over many folders begins no further batch.
    bool journalHeld() const { return journalHeld_; }

private:
    enum class Phase { List, PassOne, Starts, Holding, Following, Ended };

    BatchStep begin();
    BatchStep endBeforeFiles(std::optional<Message> message);
    BatchStep tidyNext();
    void takeIn(std::int64_t position, PassOneResult result);
    BatchStep stopInPassOne();
    void beginRun();
    BatchStep startNext();
    BatchStep startInHand(std::int64_t position);
    BatchStep reachNext();
    BatchStep finishStarts();
    BatchStep holdFolders();
    BatchStep startsOver();
    BatchStep stopInPassTwo();
    BatchStep startSingle();
    // The format button's run: its own journal, naming the file's folder as its root, begun
    // before its formatter starts. A failure only when the journal holds the replace back.
    [[nodiscard]] Status beginSingleJournal();
    BatchStep follow();
    void take(const FormatterEvent& event);
    void queueFiles();
    void queuedStarted();

    FormatterJob job(std::int64_t position) const;
    // The positions of pass 2's starts, `total` of them: in list order, or the largest files
    // first.
    std::vector<std::int64_t> startOrder(std::int64_t total) const;
    // Whether pass 1 removed the empty lines of the file at `position`.
    bool linesRemovedBefore(std::int64_t position) const;
    // Keeps why the formatter of the file at `position` left it alone.
    void formatterFailed(std::int64_t position, Failure failure, bool linesRemoved);
    // Records that the batch's folder was swapped: the batch stops.
    void folderSwapped();

    BatchId id_;
    BatchContext context_;
    BatchRequest request_;
    Phase phase_ = Phase::List;
    bool single_ = false;
    bool superseded_ = false;
    bool stopAsked_ = false;
    // Pass 2: a stop asked for, which takes effect at the next file to start.
    bool quitSeen_ = false;
    bool folderSwapped_ = false;
    bool journalHeld_ = false;
    BatchReport report_;
    // The list indexes of the files of the report, by their position in it.
    std::vector<ListSize> entries_;
    // By position, what pass 1 guessed each file's formatted size to be (0 when it did not
    // read the file); kept only when the largest files start first.
    std::vector<std::uint64_t> likelySizes_;
    // The folder, opened once when the batch begins: every file is reached through it.
    std::shared_ptr<const Folder> folder_;
    // The format button's: why its folder could not be opened.
    std::optional<Failure> folderFailure_;
    BatchJournal journal_;
    // The format button's own journal, begun once.
    std::optional<RunJournal> singleJournal_;
    bool singleJournalTried_ = false;
    // Pass 1: how many files it has handled.
    std::int64_t tidied_ = 0;
    // Pass 2: the start order, the place in it of the file in hand, and whether that file is
    // to be started (or queued); the files to queue, when queueing.
    bool runBegun_ = false;
    bool queueing_ = false;
    std::vector<std::int64_t> order_;
    std::size_t cursor_ = 0;
    bool pendingStart_ = false;
    std::vector<std::int64_t> toQueue_;
    // The formatters, followed to their end.
    std::int64_t total_ = 0;
    std::int64_t started_ = 0; // starts tried, failed ones included
    std::int64_t ended_ = 0;   // of those, ended (a failed start ends at once)
    std::int64_t queued_ = 0;  // queued and not started yet
    bool allStarted_ = false;
    // By the position of the file among the starts, so they are told in list order.
    std::map<std::int64_t, UnformattedFile> failures_;
    // How its formatters went about their work where the user should know (formatting without
    // a turn, say), one note for each reason, the first that came; and what the journal could
    // not keep in pass 1.
    std::vector<Failure> notes_;
};

} // namespace tarvelin
