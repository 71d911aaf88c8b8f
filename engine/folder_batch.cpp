/*
 * Runs one folder's batch as a state machine: advance() looks at phase_ and does one piece of
 * work, so the caller can handle events between steps. A full batch is listed, goes through pass
 * 1, starts its formatters and then follows them; a single-file one enters at the starts.
 * Formatters report back through the pool's events, which absorb() turns into outcomes and counts.
 * Following ends once allStarted_ is set and ended_ has caught up with started_, so the caller
 * must keep calling absorb() between steps.
 */
#include "engine/folder_batch.h"

#include "core/run_journal.h"
#include "engine/batch_files.h"
#include "engine/start_order.h"

#include <algorithm>

namespace tarvelin {
namespace {

// A step of `kind` with no message; the engine gives its progress.
BatchStep stepOf(StepKind kind) {
    return BatchStep{kind, {}, {}};
}

} // namespace

FolderBatch::FolderBatch(BatchId id, BatchRequest request, const BatchContext& context)
    : id_(id), context_(context), request_(std::move(request)),
      journal_(context.sharedJournal, context.ownJournal, context.waits) {
    if (request_.folder) {
        // begin() moves the folder away but needs its path for the listing and for filesOfBatch(),
        // so the path is copied here.
        request_.chosenPath = request_.folder->path();
    }
    report_.kind = request_.kind;
}

// Enters at Starts with a report of one name, so entries_ stays empty and the file's position is
// 0. The empty request leaves the kind at Tidy, so job() asks for no check. A folder that does not
// open still gives a batch: startSingle() finds folder_ null and records the failure kept here.
std::unique_ptr<FolderBatch> FolderBatch::formatOne(BatchId id, const std::string& folderPath,
                                                    const std::string& name,
                                                    const BatchContext& context) {
    auto batch = std::make_unique<FolderBatch>(id, BatchRequest{}, context);
    batch->single_ = true;
    batch->phase_ = Phase::Starts;
    batch->total_ = 1;
    batch->report_.names = {name};
    batch->report_.files.assign(1, FileOutcome{});
    // The folder the list the user sees was read from, whatever was typed since.
    if (auto folder = Folder::open(folderPath)) {
        batch->folder_ = std::make_shared<const Folder>(std::move(folder.value()));
    } else {
        batch->folderFailure_ = folder.failure();
    }
    return batch;
}

bool FolderBatch::running() const {
    // Following is not among these phases, so another batch may begin while formatters of this one
    // still run.
    return !single_ && (phase_ == Phase::List || phase_ == Phase::PassOne ||
                        phase_ == Phase::Starts || phase_ == Phase::Holding);
}

BatchProgress FolderBatch::progress() const {
    if (phase_ == Phase::List || phase_ == Phase::Ended) {
        return BatchProgress{};
    }
    // A batch from formatOne() never sets runBegun_ and its tidied_ stays 0, so its progress is
    // always the empty one.
    if (runBegun_) {
        return BatchProgress{BatchPhase::Formatting, ended_, total_, started_};
    }
    // Pass 1 keeps its count until pass 2 begins.
    if (tidied_ > 0) {
        // With 5 of 12 files handled this gives Tidying, 5 of 12, and no started formatters.
        const auto total = static_cast<std::int64_t>(entries_.size());
        return BatchProgress{BatchPhase::Tidying, tidied_, total, 0};
    }
    return BatchProgress{};
}

// Once the batch is over, a further call gives Ended again but without messages, so the caller
// must take them from the step that first said Ended.
BatchStep FolderBatch::advance() {
    switch (phase_) {
    case Phase::List:
        return begin();
    case Phase::PassOne:
        return tidyNext();
    case Phase::Starts:
        return single_ ? startSingle() : startNext();
    case Phase::Holding:
        return holdFolders();
    case Phase::Following:
        return follow();
    case Phase::Ended:
        break;
    }
    return stepOf(StepKind::Ended);
}

BatchStep FolderBatch::begin() {
    SourceList& list = context_.list;
    ListedFolder listed = request_.folder
                              ? listOpenedFolder(std::move(*request_.folder), request_.chosenPath, list)
                              : listChosenFolder(request_.chosenPath, list);
    // An optional that was moved from still counts as holding a value, so it is cleared
    // explicitly.
    request_.folder.reset();
    if (!listed.folder) {
        return endBeforeFiles(std::move(listed.message));
    }
    // Without a formatter to start, no file is touched.
    const std::string formatter = context_.pool.formatterPath();
    if (Status startable = context_.pool.processes().canStart(formatter); !startable) {
        return endBeforeFiles(Message{MessageId::FormatterMissing, 0, formatter});
    }
    // Without a journal to wait for no file is touched either.
    if (request_.kind != BatchKind::Tidy) {
        journal_.endEarlier();
    } else if (Status begun = journal_.begin(*listed.folder); !begun) {
        return endBeforeFiles(journalHeldMessage(begun.failure()));
    }
    BatchFiles files = filesOfBatch(FilesRequest{request_.kind, context_.list, *listed.folder,
                                                 request_.chosenPath, request_.onlyNames});
    entries_ = std::move(files.entries);
    report_ = std::move(files.report);
    // With no slots made, takeIn() finds none for a file and keeps no size.
    likelySizes_.assign(context_.biggestFirst ? entries_.size() : 0, 0);
    // Moved only here, because the journal and filesOfBatch() above still read listed.folder.
    folder_ = std::make_shared<const Folder>(std::move(*listed.folder));
    // tidyNext() indexes entries_ without checking for an end, so an empty list has to skip pass
    // 1.
    phase_ = entries_.empty() ? Phase::Starts : Phase::PassOne;
    return stepOf(StepKind::Listed);
}

BatchStep FolderBatch::endBeforeFiles(std::optional<Message> message) {
    phase_ = Phase::Ended;
    BatchStep step = stepOf(StepKind::Ended);
    if (message) {
        step.messages.push_back(std::move(*message));
    }
    return step;
}

BatchStep FolderBatch::tidyNext() {
    if (stopAsked_) {
        return stopInPassOne();
    }
    // The position is the count before this file: the first file has position 0 and leaves tidied_
    // at 1.
    const std::int64_t position = tidied_++;
    const auto at = static_cast<std::size_t>(position);
    context_.list.select(entries_[at]);
    const bool tidy = request_.kind == BatchKind::Tidy;
    PassOneResult result = tidyOneFile(PassOneRequest{*folder_, report_.names[at], tidy,
                                                      context_.biggestFirst, tidy ? &journal_ : nullptr});
    if (result.end == PassOneEnd::Interrupted) {
        // As a stop before the file: not reached, as it was.
        return stopInPassOne();
    }
    takeIn(position, std::move(result));
    if (context_.pool.anyQueued()) {
        // Turns freed during this folder's pass 1 go to the largest files queued.
        context_.pool.collect();
        context_.pool.startQueued();
    }
    // After a swap or a held journal the later files keep NotReached, and beginRun() then plans no
    // starts.
    if (tidied_ == static_cast<std::int64_t>(entries_.size()) || folderSwapped_ || journalHeld_) {
        phase_ = Phase::Starts;
    }
    return stepOf(StepKind::Tidied);
}

// Cases that return have said all there is to say; those that break share the ending that marks
// the file Left with its failure. A swapped folder returns with the file still NotReached, since
// that failure belongs to the folder and not to the file. tidyNext() deals with Interrupted before
// it calls this.
void FolderBatch::takeIn(std::int64_t position, PassOneResult result) {
    const auto at = static_cast<std::size_t>(position);
    FileOutcome& outcome = report_.files[at];
    if (at < likelySizes_.size()) {
        likelySizes_[at] = result.likelySize;
    }
    switch (result.end) {
    case PassOneEnd::Tidied:
        outcome.tidy = TidyOutcome::Tidied;
        if (result.replaced.get() >= 0) {
            // The old file's last descriptor: closing it frees its blocks, off this thread.
            context_.closer.take(std::move(result.replaced));
        }
        return;
    case PassOneEnd::AlreadyTidy:
        outcome.tidy = TidyOutcome::AlreadyTidy;
        return;
    case PassOneEnd::FolderSwapped:
        folderSwapped();
        return;
    case PassOneEnd::JournalHeld:
        journalHeld_ = true;
        context_.pool.dropQueued();
        break;
    case PassOneEnd::Left:
    case PassOneEnd::Interrupted:
        break;
    }
    outcome.tidy = TidyOutcome::Left;
    outcome.failure = std::move(result.failure);
}

void FolderBatch::folderSwapped() {
    folderSwapped_ = true;
    Failure swapped{folder_->path(), Reason::FolderSwapped};
    auto& other = report_.otherFailures;
    // take() can add to the same list, so an equal failure is looked for first and the swap is
    // told once.
    if (std::find(other.begin(), other.end(), swapped) == other.end()) {
        other.push_back(std::move(swapped));
    }
}

// Goes straight to Ended without Following: in pass 1 no formatter of this batch has been started
// yet, so there is none to wait for.
BatchStep FolderBatch::stopInPassOne() {
    report_.interrupted = true;
    context_.pool.dropQueued();
    folder_.reset();
    phase_ = Phase::Ended;
    return stepOf(StepKind::Ended);
}

void FolderBatch::beginRun() {
    runBegun_ = true;
    const auto listed = static_cast<std::int64_t>(entries_.size());
    // With a total of 0 the order is empty, and reachNext() goes directly to finishStarts().
    total_ = folderSwapped_ || journalHeld_ ? 0 : listed;
    // What the journal could not keep in pass 1 is told with how the formatters went.
    notes_ = journal_.takeNotes();
    // Queued, the files start from one queue with those of the batches before: one journal
    // takes what every batch replaces, or none writes.
    queueing_ = context_.queueStarts &&
                (request_.kind == BatchKind::Check || context_.sharedJournal != nullptr);
    // startOrder() reads queueing_, so this has to come after queueing_ is set.
    order_ = startOrder(total_);
    cursor_ = 0;
}

// The first call only puts a file in hand. A later call settles that file and then reaches for the
// next one. When no turn is free it returns before cursor_ moves, so the next call tries the same
// file again.
BatchStep FolderBatch::startNext() {
    if (!runBegun_) {
        beginRun();
        return reachNext();
    }
    if (stopAsked_) {
        quitSeen_ = true;
    }
    if (pendingStart_) {
        BatchStep started = startInHand(order_[cursor_]);
        if (started.kind != StepKind::Reached) {
            return started;
        }
    }
    ++cursor_;
    return reachNext();
}

BatchStep FolderBatch::startInHand(std::int64_t position) {
    if (queueing_ && !quitSeen_) {
        // Its folder is checked when its turn comes.
        toQueue_.push_back(position);
        return stepOf(StepKind::Reached);
    }
    if (quitSeen_) {
        return stopInPassTwo();
    }
    const FormatterPool::StartResult result = context_.pool.start(job(position));
    switch (result.start) {
    case FormatterPool::Start::NoTurn:
        return stepOf(StepKind::WaitsForTurn);
    case FormatterPool::Start::Started:
        ++started_;
        break;
    case FormatterPool::Start::Failed:
        // Counted as started and ended together, so that follow() does not wait for a formatter
        // that never ran.
        ++started_;
        ++ended_;
        formatterFailed(position, *result.failure, linesRemovedBefore(position));
        break;
    }
    return stepOf(StepKind::Reached);
}

BatchStep FolderBatch::reachNext() {
    if (cursor_ >= order_.size()) {
        return finishStarts();
    }
    const std::int64_t position = order_[cursor_];
    if (!queueing_ && !folder_->stillAtItsPath()) {
        // The formatters started so far work in the folder itself; no more start.
        folderSwapped();
        return finishStarts();
    }
    const auto at = static_cast<std::size_t>(position);
    context_.list.select(entries_[at]);
    FileOutcome& known = report_.files[at];
    // A file that pass 1 marked Tidied still goes to a formatter in a Tidy batch, but not in a
    // Check batch. A file marked Left goes to none in either kind.
    pendingStart_ = known.tidy != TidyOutcome::Left &&
                    (request_.kind != BatchKind::Check || known.tidy != TidyOutcome::Tidied);
    if (!pendingStart_) {
        // Left by pass 1, its outcome is final; checking, already known to change.
        known.format = FormatOutcome::NotGiven;
        // Both counts rise so that they stay balanced: with 3 files of which one was left,
        // started_ and ended_ gain 1 for it, and following waits for the other two.
        ++started_;
        ++ended_;
    }
    return stepOf(StepKind::Reached);
}

BatchStep FolderBatch::finishStarts() {
    if (!queueing_) {
        allStarted_ = true;
        return startsOver();
    }
    // Must run before startsOver(), which lets go of folder_: the sizes are read through the
    // folder, and job() hands it to the queued jobs.
    queueFiles();
    context_.pool.startQueued();
    if (context_.pool.holdsTooManyFolders()) {
        // Each batch waiting holds its folder open: beyond a share of the descriptors, the
        // next batch waits for turns first.
        phase_ = Phase::Holding;
        return stepOf(StepKind::WaitsForTurn);
    }
    return startsOver();
}

BatchStep FolderBatch::holdFolders() {
    if (stopAsked_) {
        // allStarted_ is not set here. follow() keeps waiting until take() has seen the queued
        // files started, dropped or stopped by a swap.
        report_.interrupted = true;
        context_.pool.dropQueued();
        phase_ = Phase::Following;
        return stepOf(StepKind::StartsOver);
    }
    context_.pool.collect();
    context_.pool.startQueued(0);
    if (context_.pool.holdsTooManyFolders()) {
        return stepOf(StepKind::WaitsForTurn);
    }
    return startsOver();
}

BatchStep FolderBatch::startsOver() {
    folder_.reset();
    phase_ = Phase::Following;
    BatchStep step = stepOf(StepKind::StartsOver);
    // A batch stopped by a swap of its folder, or by its journal, is not done: its failures
    // say why.
    if (!folderSwapped_ && !journalHeld_) {
        // The number is that of the files listed, so it includes those that were left or failed.
        step.messages.push_back(
            Message{MessageId::Done, static_cast<long long>(entries_.size())});
    }
    return step;
}

BatchStep FolderBatch::stopInPassTwo() {
    // Formatters started go on; the files not started stay as pass 1 left them.
    report_.interrupted = true;
    // No further start will come, so follow() now waits only for the formatters already running.
    allStarted_ = true;
    context_.pool.dropQueued();
    folder_.reset();
    phase_ = Phase::Following;
    return stepOf(StepKind::StartsOver);
}

// A journal that cannot be begun or cannot take the folder becomes a note, and formatting goes on.
// Only a failure that holds the replace back is returned, and startSingle() then starts no
// formatter.
Status FolderBatch::beginSingleJournal() {
    if (singleJournal_ || singleJournalTried_) {
        return success();
    }
    // startSingle() runs again after each wait for a turn; this flag keeps a failed attempt from
    // being repeated and its note from being added twice.
    singleJournalTried_ = true;
    auto begun = beginJournalOn(*folder_, context_.waits);
    if (!begun) {
        if (holdsTheReplaceBack(begun.failure())) {
            return begun.failure();
        }
        notes_.push_back(Failure{folder_->path(), Reason::NoJournal, begun.failure().error});
        return success();
    }
    if (Status added = begun.value().addFolder(*folder_); !added) {
        notes_.push_back(Failure{folder_->path(), Reason::NoJournal, added.failure().error});
    }
    singleJournal_.emplace(std::move(begun.value()));
    return success();
}

BatchStep FolderBatch::startSingle() {
    if (!folder_) {
        ++started_;
        ++ended_;
        formatterFailed(0, *folderFailure_, false);
    } else if (Status journaled = beginSingleJournal(); !journaled) {
        ++started_;
        ++ended_;
        formatterFailed(0, journaled.failure(), false);
    } else {
        const FormatterPool::StartResult result = context_.pool.start(job(0));
        if (result.start == FormatterPool::Start::NoTurn) {
            // Returns before folder_ is let go, so the next try still has the folder and the
            // journal already begun.
            return stepOf(StepKind::WaitsForTurn);
        }
        ++started_;
        if (result.start == FormatterPool::Start::Failed) {
            ++ended_;
            formatterFailed(0, *result.failure, false);
        }
    }
    allStarted_ = true;
    folder_.reset();
    phase_ = Phase::Following;
    return stepOf(StepKind::StartsOver);
}

BatchStep FolderBatch::follow() {
    // With 3 started and 2 ended the batch still follows. The counts alone are not enough: with
    // files still queued they can be equal, at 0 and 0 for instance, which is why allStarted_ is
    // asked too.
    if (!allStarted_ || ended_ < started_) {
        return stepOf(StepKind::Follows);
    }
    phase_ = Phase::Ended;
    std::vector<UnformattedFile> unformatted;
    for (auto& [position, failure] : failures_) {
        unformatted.push_back(std::move(failure));
    }
    // Copied into the report before notes_ is moved into the message below.
    report_.formattingNotes = notes_;
    // A batch a later one has taken the place of tells only what its formatters left.
    std::vector<Failure> failures =
        single_ || superseded_ ? std::vector<Failure>{} : leftByTheBatch(report_);
    BatchStep step = stepOf(StepKind::Ended);
    if (!failures.empty() || !unformatted.empty() || !notes_.empty()) {
        step.messages.push_back(
            Message::leftAlone(std::move(failures), std::move(unformatted), std::move(notes_)));
    }
    return step;
}

void FolderBatch::absorb() {
    for (const FormatterEvent& event : context_.pool.takeEvents(id_)) {
        take(event);
    }
}

// Started and StartFailed each settle one queued file, while Ended closes one start. FolderSwapped
// and Dropped leave the switch by break and reach the lines after it, which give up waiting for
// whatever is still queued.
void FolderBatch::take(const FormatterEvent& event) {
    const std::int64_t position = event.position;
    switch (event.kind) {
    case FormatterEvent::Kind::Started:
        ++started_;
        queuedStarted();
        return;
    case FormatterEvent::Kind::StartFailed:
        ++started_;
        ++ended_;
        formatterFailed(position, *event.failure, linesRemovedBefore(position));
        queuedStarted();
        return;
    case FormatterEvent::Kind::Ended:
        ++ended_;
        for (const Failure& note : event.result.notes) {
            keepNote(notes_, note);
        }
        if (event.result.failure) {
            formatterFailed(position, *event.result.failure, linesRemovedBefore(position));
        } else {
            report_.files[static_cast<std::size_t>(position)].format = event.result.outcome;
        }
        return;
    case FormatterEvent::Kind::FolderSwapped:
        if (std::find(report_.otherFailures.begin(), report_.otherFailures.end(),
                      *event.failure) == report_.otherFailures.end()) {
            report_.otherFailures.push_back(*event.failure);
        }
        break;
    case FormatterEvent::Kind::Dropped:
        report_.interrupted = true;
        break;
    }
    // The files still queued will not start, so following now depends only on those already
    // started.
    queued_ = 0;
    allStarted_ = true;
}

void FolderBatch::queuedStarted() {
    // With 3 files queued, the third start or failed start brings the count to 0 and opens the way
    // for follow() to end the batch.
    if (--queued_ == 0) {
        allStarted_ = true;
    }
}

void FolderBatch::queueFiles() {
    if (toQueue_.empty()) {
        // With nothing queued no event would ever bring queued_ down to 0, so the flag is set
        // here; otherwise the batch would follow forever.
        allStarted_ = true;
        return;
    }
    // The sizes are indexed by position in the report, not by place in toQueue_.
    const std::vector<off_t> sizes = sizesAfterPass1(*folder_, report_.names, likelySizes_);
    for (const std::int64_t position : toQueue_) {
        context_.pool.queue(job(position), sizes[static_cast<std::size_t>(position)]);
    }
    queued_ = static_cast<std::int64_t>(toQueue_.size());
    toQueue_.clear();
}

FormatterJob FolderBatch::job(std::int64_t position) const {
    FormatterJob job;
    job.batch = id_;
    job.position = position;
    job.folder = folder_;
    job.name = report_.names.at(static_cast<std::size_t>(position));
    job.check = request_.kind == BatchKind::Check;
    // A queued file keeps what it replaces in the run's journal unless it only checks.
    const RunJournal* kept = single_ ? (singleJournal_ ? &*singleJournal_ : nullptr)
                       : queueing_ && job.check ? nullptr
                                                : journal_.journal();
    if (kept != nullptr) {
        // The formatter learns of the journal through its environment, as the variable's name, an
        // equals sign and the journal's path. Without a journal the variable is not added.
        job.environment.push_back(std::string(kJournalVariable) + "=" + kept->path());
    }
    return job;
}

std::vector<std::int64_t> FolderBatch::startOrder(std::int64_t total) const {
    // Queued, the queue orders them itself.
    if (!context_.biggestFirst || queueing_ || total <= 0) {
        return listOrderOf(total);
    }
    return biggestFirst(sizesAfterPass1(*folder_, report_.names, likelySizes_), total);
}

// In a Check batch Tidied means only that lines would be removed, so the kind has to be tested as
// well as the outcome.
bool FolderBatch::linesRemovedBefore(std::int64_t position) const {
    return !single_ && request_.kind == BatchKind::Tidy &&
           report_.files[static_cast<std::size_t>(position)].tidy == TidyOutcome::Tidied;
}

void FolderBatch::formatterFailed(std::int64_t position, Failure failure, bool linesRemoved) {
    FileOutcome& outcome = report_.files[static_cast<std::size_t>(position)];
    outcome.format = FormatOutcome::Failed;
    // Copied here because the next line moves the failure into failures_, the map follow() builds
    // its message from.
    outcome.failure = failure;
    failures_.emplace(position, UnformattedFile{std::move(failure), linesRemoved});
}

} // namespace tarvelin
