#include "engine/tidy_engine.h"

#include "core/cpu_count.h"
#include "core/file_bytes.h"
#include "core/journaled_replace.h"
#include "core/report_record.h"
#include "core/safe_replace.h"
#include "core/text_checks.h"
#include "engine/blank_line_removal.h"
#include "engine/likely_size.h"
#include "engine/line_rules.h"
#include "engine/path_rules.h"
#include "engine/run_undo.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <optional>
#include <new>
#include <numeric>
#include <set>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <string>

namespace tarvelin {

namespace {

// Ends the batch state however the batch ends.
class BatchScope {
public:
    // The folder moves into the shared state, where currentFolder finds it, so that the whole
    // batch reaches its files through this one descriptor.
    BatchScope(TidyState& state, Folder folder) : state_(state) {
        state_.batchFolder.emplace(std::move(folder));
    }
    // The progress is cleared only if it still says Tidying, as after a quit in pass 1. Once pass
    // 2 has begun, the count shown belongs to the run, which outlives this scope.
    ~BatchScope() {
        state_.batchFolder.reset();
        if (state_.progress.phase == BatchPhase::Tidying) {
            state_.progress = BatchProgress{};
        }
    }
    BatchScope(const BatchScope&) = delete;
    BatchScope& operator=(const BatchScope&) = delete;

private:
    TidyState& state_;
};

// Sets a flag for as long as it lives.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    // The flag ends false whatever it was before, so two scopes on one flag must not nest; the
    // code that sets busy_ here is reached only when it was false.
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
};

// Whether a start failed only because the system has no process to spare for now.
bool lacksProcessesForNow(const Failure& failure) {
    return failure.reason == Reason::System && failure.error == EAGAIN;
}

// Why the formatter of `path` that ended as `end` left its file alone; nothing when it
// formatted it (or found it in the house style). Its own report says why; a signal, or an
// exit without a report, is told as the system saw it. Its notes, records for the whole
// batch, are not its file's outcome.
std::optional<Failure> formatterFailure(const std::string& path, const ProcessEnd& end) {
    // A signal outranks anything the formatter reported before it died, so its reports are not
    // even looked at.
    if (end.kind == EndKind::Killed) {
        if (end.code == SIGKILL) {
            return Failure{path, Reason::FormatterKilledHard};
        }
        return Failure{path, Reason::FormatterKilled, 0, std::to_string(end.code)};
    }
    std::optional<FileReport> report;
    for (const std::string& record : end.reports) {
        // Of several reports that are not notes the last one counts. Records that do not decode
        // are passed over, and a formatter that sent nothing else is judged by its exit.
        if (auto decoded = decodeReport(record); decoded && !noteOf(*decoded)) {
            report = std::move(decoded);
        }
    }
    // A report decides even against the exit code. Without one, an exit with code 2 gives
    // FormatterFailed with the detail "2".
    if (report) {
        return failureOf(path, *report);
    }
    if (end.kind == EndKind::Lost) {
        return Failure{path, Reason::FormatterLost};
    }
    if (end.code != 0) {
        return Failure{path, Reason::FormatterFailed, 0, std::to_string(end.code)};
    }
    return std::nullopt;
}

// The folder at `path`, when there is one to open there.
std::optional<Folder> openedIfThere(const std::string& path) {
    auto opened = path.empty() ? Expected<Folder>(Failure{}) : Folder::open(path);
    return opened ? std::optional<Folder>(std::move(opened.value())) : std::nullopt;
}

// What a batch left that is not a formatter's: the folder's notes, then pass 1's failures in
// list order, then the failures of the folder itself.
std::vector<Failure> leftByTheBatch(const BatchReport& report) {
    std::vector<Failure> left = report.notes;
    for (const FileOutcome& outcome : report.files) {
        // Both passes write their failure into the same field. Testing for Left picks those of
        // pass 1; a formatter's failure is told with its run's unformatted files and would
        // otherwise appear twice.
        if (outcome.tidy == TidyOutcome::Left && outcome.failure) {
            left.push_back(*outcome.failure);
        }
    }
    left.insert(left.end(), report.otherFailures.begin(), report.otherFailures.end());
    return left;
}

// The reason an entry of `kind` is not listed.
Reason skippedReason(EntryKind kind) {
    switch (kind) {
    case EntryKind::SymbolicLink:
        return Reason::SymbolicLink;
    case EntryKind::Fifo:
        return Reason::IsFifo;
    case EntryKind::Folder:
        return Reason::IsFolder;
    case EntryKind::Socket:
        return Reason::IsSocket;
    case EntryKind::Device:
        break;
    }
    return Reason::IsDevice;
}

// Whether the file at `path`, whose status was `before` when its formatter started, is another
// file or was written since: the formatter replaced it.
bool replacedSince(const std::string& path, const struct stat& before) {
    struct stat now {};
    // A path whose status cannot be read any more counts as replaced too.
    return ::lstat(path.c_str(), &now) != 0 || !unchangedSince(before, now);
}

} // namespace

// Two formatters for each usable CPU: 4 CPUs give a bound of 8.
std::size_t defaultFormatterBound() {
    return 2 * static_cast<std::size_t>(usableCpuCount());
}

// The bound is at least 1. With 0, startIn would find every turn taken while nothing runs, and
// would wait without end.
TidyEngine::TidyEngine(Seams seams, std::size_t formatterBound)
    : seams_(seams), formatterBound_(std::max<std::size_t>(formatterBound, 1)) {}

std::string TidyEngine::formatterPath() {
    return seams_.program.folder() + "/" + kFormatterName;
}

// Returns once pass 2 has been started or queued, not when its formatters are done. An empty
// `onlyNames` means the whole list.
void TidyEngine::runBatch(BatchKind kind, std::vector<std::string> onlyNames) {
    if (batchRunning() || busy_) {
        return;
    }
    {
        // The batch's own messages come first; failures of formatters wait until they are read.
        FlagScope busy(busy_);
        runBothPasses(kind, onlyNames);
    }
    followFormatters();
}

// Chooses the files of the batch and lines up three arrays by position: batchEntries_ holds the
// index in the source list, and the report holds the name and the outcome. With the list a.c, b.c,
// c.c and only b.c named, position 0 stands for list index 1. Code that takes a position must not
// be given a list index, or the other way round.
void TidyEngine::beginReport(BatchKind kind, const Folder& folder,
                             const std::vector<std::string>& onlyNames) {
    BatchReport& report = state_.report;
    report.kind = kind;
    report.folder = state_.sources.folder();
    const auto& entries = state_.sources.entries();
    batchEntries_.clear();
    if (onlyNames.empty()) {
        recordSkipped(folder);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            batchEntries_.push_back(static_cast<ListSize>(i));
        }
    } else {
        // The set drops repeated names, so a file named twice is still one entry of the batch.
        const std::set<std::string> named(onlyNames.begin(), onlyNames.end());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (named.count(entries[i]) != 0) {
                batchEntries_.push_back(static_cast<ListSize>(i));
            }
        }
        for (const std::string& name : named) {
            // The search needs the list sorted by listOrder, as reading leaves it. Since that
            // order ends in a byte comparison, only the very same name is found: "A.c" does not
            // stand for "a.c".
            if (std::binary_search(entries.begin(), entries.end(), name, listOrder)) {
                continue;
            }
            const auto skipped = std::find_if(
                state_.sources.skipped().begin(), state_.sources.skipped().end(),
                [&](const SkippedEntry& entry) { return entry.name == name; });
            struct stat status {};
            // A named file missing from the list is told in one of three ways: a matching entry of
            // another kind as a note with that kind, a name whose status cannot be read as a
            // failure, and anything else that exists as a note.
            if (skipped != state_.sources.skipped().end()) {
                report.notes.push_back(Failure{folder.pathOf(name), skippedReason(skipped->kind)});
            } else if (::fstatat(folder.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                report.otherFailures.push_back(systemFailure(folder.pathOf(name), errno));
            } else {
                report.notes.push_back(Failure{folder.pathOf(name),
                                               S_ISLNK(status.st_mode) ? Reason::SymbolicLink
                                                                       : Reason::NotSource});
            }
        }
    }
    for (const ListSize index : batchEntries_) {
        report.names.push_back(entries[static_cast<std::size_t>(index)]);
    }
    report.files.assign(batchEntries_.size(), FileOutcome{});
}

void TidyEngine::runBatchIn(Folder folder, BatchKind kind, std::vector<std::string> onlyNames) {
    if (batchRunning() || busy_) {
        return;
    }
    state_.chosenPath = folder.path();
    givenFolder_.emplace(std::move(folder));
    runBatch(kind, std::move(onlyNames));
    givenFolder_.reset();
}

void TidyEngine::runBothPasses(BatchKind kind, const std::vector<std::string>& onlyNames) {
    if (state_.chosenPath.empty()) {
        seams_.messages.showMessage(Message{MessageId::OpenFileFirst});
        return;
    }
    state_.failures.clear();
    failureKeys_.clear();
    // An earlier batch whose formatters still run keeps its report: they go on filling it in.
    if (const auto earlier = runs_.find(batchRun_); batchRun_ != 0 && earlier != runs_.end()) {
        earlier->second.report = std::move(state_.report);
    }
    state_.report = BatchReport{};
    lastBatch_ = 0;
    state_.report.kind = kind;
    batchEntries_.clear();
    state_.quitRequested = false;
    folderSwapped_ = false;
    journalHeld_ = false;
    // Formatters of an earlier batch still running are followed, but no longer shown.
    batchRun_ = 0;
    showProgress();
    const std::string givenPath = givenFolder_ ? givenFolder_->path() : std::string();
    auto folder = givenFolder_ ? listFolder(std::move(*givenFolder_), givenPath)
                               : listChosenFolder();
    if (!folder) {
        return;
    }
    // Without a formatter to start, no file is touched.
    const std::string formatter = formatterPath();
    if (Status startable = seams_.processes.canStart(formatter); !startable) {
        seams_.messages.showMessage(Message{MessageId::FormatterMissing, 0, formatter});
        return;
    }
    ownJournal_.reset();
    journalNotes_.clear();
    // Without a journal to wait for no file is touched either.
    if (kind == BatchKind::Tidy && !beginJournal(folder.value())) {
        return;
    }
    beginReport(kind, folder.value(), onlyNames);
    std::vector<FileOutcome>& outcomes = state_.report.files;
    const auto total = static_cast<std::int64_t>(batchEntries_.size());
    likelySizes_.assign(biggestFirst_ ? batchEntries_.size() : 0, 0);
    {
        BatchScope scope(state_, std::move(folder.value()));
        for (std::int64_t i = 0; i < total && !folderSwapped_ && !journalHeld_; ++i) {
            const ListSize index = batchEntries_[static_cast<std::size_t>(i)];
            state_.progress = BatchProgress{BatchPhase::Tidying, i + 1, total, 0};
            state_.sources.select(index);
            tidyEntry(index, i);
            if (state_.quitRequested) {
                state_.report.interrupted = true;
                dropQueuedStarts();
                return;
            }
            if (!queued_.empty()) {
                // Turns freed during this folder's pass 1 go to the largest files queued.
                collectEnded();
                startQueued();
            }
        }
        const Folder& batchFolder = *state_.batchFolder;
        const std::int64_t secondBound = folderSwapped_ || journalHeld_ ? 0 : total;
        // Queued, the files start from one queue with those of the batches before: one
        // journal takes what every batch replaces, or none writes.
        const bool queueing =
            queueStarts_ && (kind == BatchKind::Check || sharedJournal_ != nullptr);
        std::vector<std::int64_t> toQueue;
        const int run = ++lastRun_;
        runs_[run].total = secondBound;
        // What the journal could not keep in pass 1 is told with how the formatters went.
        runs_[run].notes = std::move(journalNotes_);
        journalNotes_.clear();
        batchRun_ = run;
        lastBatch_ = run;
        state_.progress = BatchProgress{};
        showProgress();
        for (const std::int64_t i : queueing ? startOrder(batchFolder, secondBound, false)
                                             : startOrder(batchFolder, secondBound)) {
            if (!queueing && !batchFolder.stillAtItsPath()) {
                // The formatters started so far work in the folder itself; no more start.
                folderSwapped(batchFolder);
                break;
            }
            const ListSize index = batchEntries_[static_cast<std::size_t>(i)];
            state_.sources.select(index);
            FileOutcome& known = outcomes[static_cast<std::size_t>(i)];
            if (known.tidy == TidyOutcome::Left ||
                (kind == BatchKind::Check && known.tidy == TidyOutcome::Tidied)) {
                // Left by pass 1, its outcome is final; checking, already known to change.
                known.format = FormatOutcome::NotGiven;
                ++runs_[run].started;
                ++runs_[run].ended;
                showProgress();
                // Its yield too, so that the progress shown reaches the last file, whichever
                // it is; a quit asked for here takes effect at the next file to start.
                if (seams_.yield.yieldOnce() == AfterYield::Quit) {
                    state_.quitRequested = true;
                }
                continue;
            }
            // A yield per file here too, so the window stays alive while thousands start.
            if (seams_.yield.yieldOnce() == AfterYield::Quit) {
                state_.quitRequested = true;
            }
            if (queueing && !state_.quitRequested) {
                // Its folder is checked when its turn comes.
                toQueue.push_back(i);
                continue;
            }
            if (state_.quitRequested || !startFormatter(run, index, i)) {
                // Formatters started go on; the files not started stay as pass 1 left them.
                state_.report.interrupted = true;
                runs_[run].allStarted = true;
                dropQueuedStarts();
                return;
            }
        }
        if (queueing) {
            queueRun(run, toQueue);
            startQueued();
            // Each batch waiting holds its folder open: beyond a share of the descriptors,
            // the next batch waits for turns first.
            for (;;) {
                const auto holding = std::count_if(runs_.begin(), runs_.end(),
                                                   [](const auto& r) { return r.second.folder != nullptr; });
                if (static_cast<std::size_t>(holding) <= mostQueuedFolders()) {
                    break;
                }
                if (seams_.yield.waitOnce() == AfterYield::Quit) {
                    state_.quitRequested = true;
                    state_.report.interrupted = true;
                    dropQueuedStarts();
                    return;
                }
                collectEnded();
                startQueued(0);
            }
        } else {
            runs_[run].allStarted = true;
        }
    }
    // A batch stopped by a swap of its folder, or by its journal, is not done: its failures
    // say why.
    if (!folderSwapped_ && !journalHeld_) {
        seams_.messages.showMessage(Message{MessageId::Done, total});
    }
}

void TidyEngine::recordSkipped(const Folder& folder) {
    struct stat chosen {};
    if (::lstat(state_.chosenPath.c_str(), &chosen) == 0 && S_ISLNK(chosen.st_mode)) {
        // Its folder is tidied; the file it leads to, which may lie anywhere, is not.
        state_.report.notes.push_back(Failure{state_.chosenPath, Reason::SymbolicLink});
    }
    for (const SkippedEntry& entry : state_.sources.skipped()) {
        Failure skipped{folder.pathOf(entry.name), skippedReason(entry.kind)};
        // The chosen link is told once.
        if (skipped.path != state_.chosenPath || skipped.reason != Reason::SymbolicLink) {
            state_.report.notes.push_back(std::move(skipped));
        }
    }
}

// Called from both passes. The flag ends pass 1 and leaves pass 2 without files, the report keeps
// the swap once for the final message, and record adds it to the failures shown.
void TidyEngine::folderSwapped(const Folder& folder) {
    folderSwapped_ = true;
    Failure swapped{folder.path(), Reason::FolderSwapped};
    if (std::find(state_.report.otherFailures.begin(), state_.report.otherFailures.end(),
                  swapped) == state_.report.otherFailures.end()) {
        state_.report.otherFailures.push_back(swapped);
    }
    record(std::move(swapped));
}

void TidyEngine::setChosenPath(std::string path) {
    if (!batchRunning()) {
        state_.chosenPath = std::move(path);
    }
}

// False means only that a running batch refused the drop. A folder that cannot be listed still
// gives true, since the user has had a message about it.
bool TidyEngine::dropFile(std::string path) {
    if (batchRunning()) {
        return false;
    }
    state_.chosenPath = std::move(path);
    // Whatever fails here is told by listChosenFolder; the drop itself was taken.
    (void)listChosenFolder();
    return true;
}

Expected<Folder> TidyEngine::listChosenFolder() {
    auto path = folderText(state_.chosenPath);
    if (!path) {
        seams_.messages.showMessage(Message{MessageId::NotFound, 0, state_.chosenPath});
        return path.failure();
    }
    return listFolder(Folder::open(path.value()), path.value());
}

// Takes the folder over and hands it back only if its listing succeeded; on a failure it is closed
// with the parameter.
Expected<Folder> TidyEngine::listFolder(Expected<Folder> folder, const std::string& path) {
    Status listed = folder ? state_.sources.read(folder.value()) : Status(folder.failure());
    if (!listed) {
        // SourceList::read empties the list itself before it can fail. Only a folder that did not
        // open leaves the old one's files in it, so it is emptied here.
        if (!folder) {
            state_.sources.clear(path);
        }
        seams_.messages.showMessage(Message{MessageId::FolderUnreadable, 0, path});
        return listed.failure();
    }
    return folder;
}

void TidyEngine::selectEntry(ListSize index) {
    if (!batchRunning()) {
        state_.sources.select(index);
    }
}

// The pointer leads either into state_.batchFolder or into `opened`, so the caller has to keep
// `opened` alive for as long as it uses the result.
Expected<const Folder*> TidyEngine::currentFolder(std::optional<Folder>& opened) const {
    if (state_.batchFolder) {
        return &*state_.batchFolder;
    }
    // The folder the list the user sees was read from, whatever was typed since.
    auto folder = Folder::open(state_.sources.folder());
    if (!folder) {
        return folder.failure();
    }
    opened.emplace(std::move(folder.value()));
    return &*opened;
}

// A position of -1 means the file is not part of a batch; the failure is then only listed. With a
// position, the file's outcome becomes Left, which keeps pass 2 from starting a formatter for it.
void TidyEngine::record(Failure failure, std::int64_t position) {
    if (position >= 0 && static_cast<std::size_t>(position) < state_.report.files.size()) {
        FileOutcome& outcome = state_.report.files[static_cast<std::size_t>(position)];
        outcome.tidy = TidyOutcome::Left;
        outcome.failure = failure;
    }
    // The same failure again is listed once.
    std::string key = failure.path;
    // No path can hold a NUL, so it keeps the parts apart. Without separators, reason 1 with error
    // 12 and reason 11 with error 2 would both end in "112".
    key.push_back('\0');
    key += std::to_string(static_cast<int>(failure.reason));
    key.push_back('\0');
    key += std::to_string(failure.error);
    key.push_back('\0');
    key += failure.detail;
    // insert tells whether the key is new. The failure can be moved here because the outcome above
    // got its own copy.
    if (failureKeys_.insert(std::move(key)).second) {
        state_.failures.push_back(std::move(failure));
    }
}

void TidyEngine::tidyFile() {
    tidyEntry(state_.sources.selected(), -1);
}

void TidyEngine::tidyEntry(ListSize index, std::int64_t position) {
    if (index < 0 || index >= state_.sources.count()) {
        return;
    }
    std::optional<Folder> own;
    auto current = currentFolder(own);
    if (!current) {
        record(current.failure(), position);
        return;
    }
    const Folder& folder = *current.value();
    // The name is fixed here: whatever the window does at the yield, this file is written.
    const std::string name = state_.sources.entries()[static_cast<std::size_t>(index)];
    const std::string path = folder.pathOf(name);

    auto opened = openRegularFileAt(folder.fd(), name, path);
    if (seams_.yield.yieldOnce() == AfterYield::Quit) {
        state_.quitRequested = true;
        return;
    }
    if (!folder.stillAtItsPath()) {
        // The files are still reached through the open folder, but what its path shows now is
        // another folder: the user is told, and the batch touches nothing more.
        folderSwapped(folder);
        return;
    }
    if (!opened) {
        record(opened.failure(), position);
        return;
    }
    FileOutcome unused;
    FileOutcome& outcome =
        position >= 0 ? state_.report.files[static_cast<std::size_t>(position)] : unused;
    try {
        auto bytes = FileBytes::readAll(opened.value(), path);
        if (!bytes) {
            record(bytes.failure(), position);
            return;
        }
        switch (classifyText(bytes.value().view())) {
        case TextKind::WideByteOrderMark:
            record(Failure{path, Reason::WideText}, position);
            return;
        case TextKind::HoldsNul:
            // Not C text: splitting it at carriage returns would corrupt what it holds.
            record(Failure{path, Reason::HoldsNul}, position);
            return;
        case TextKind::Narrow:
            break;
        }
        if (biggestFirst_ && position >= 0 &&
            static_cast<std::size_t>(position) < likelySizes_.size()) {
            likelySizes_[static_cast<std::size_t>(position)] =
                likelyFormattedSize(bytes.value().view());
        }
        KeptLines kept = keepNonEmptyLines(bytes.value().view());
        if (!kept.changed) {
            outcome.tidy = TidyOutcome::AlreadyTidy;
            return;
        }
        if (!batchRunning() || state_.report.kind == BatchKind::Tidy) {
            if (Status written = writeKeptLines(journaledReplace(folder, name, opened.value()),
                                                bytes.value().view(), kept);
                !written) {
                if (holdsTheReplaceBack(written.failure())) {
                    heldBackByJournal(written.failure(), position);
                } else {
                    record(written.failure(), position);
                }
                return;
            }
            // The old file's last descriptor: closing it frees its blocks, off this thread.
            closer_.take(std::move(opened.value().fd));
        }
        outcome.tidy = TidyOutcome::Tidied;
    } catch (const std::bad_alloc&) {
        record(systemFailure(path, ENOMEM), position);
    }
}

void TidyEngine::undoLastRun() {
    if (batchRunning() || busy_) {
        return;
    }
    FlagScope busy(busy_);
    // The last batch's journal is done with: the undo takes the run as it ended.
    ownJournal_.reset();
    const std::string folderPath = state_.sources.folder();
    auto home = journalHome();
    std::optional<Folder> folder = openedIfThere(folderPath);
    RunToUndo found = home ? lastRunOn(home.value(), folder ? &*folder : nullptr) : RunToUndo{};
    const auto& run = found.run;
    const auto entries = run ? entriesOf(*run) : Expected<JournalContents>(Failure{});
    // What of the journals could not be believed is named, whether or not a run is undone.
    std::vector<Failure> left = std::move(found.skipped);
    const auto tellLeft = [&] {
        if (!left.empty()) {
            seams_.messages.showMessage(Message{MessageId::NotUndone, 0, {}, std::move(left)});
        }
    };
    if (!run || !entries || entries.value().entries.empty()) {
        seams_.messages.showMessage(Message{MessageId::NothingToUndo, 0, folderPath});
        if (run && entries) {
            left.insert(left.end(), run->skipped.begin(), run->skipped.end());
            left.insert(left.end(), entries.value().skipped.begin(), entries.value().skipped.end());
        }
        tellLeft();
        return;
    }
    const std::vector<JournaledRoot> roots = rootsOf(*run);
    const std::string shown = roots.empty() ? folderPath : roots.front().folder.path;
    const auto count = static_cast<long long>(entries.value().entries.size());
    if (!seams_.messages.confirm(Message{MessageId::ConfirmUndo, count, shown})) {
        return;
    }
    const UndoReport report =
        undoRuns(home.value(), overlappingRuns(home.value(), *run), UndoRequest{}, journalWaitCalls());
    state_.journalWait.reset();
    if (report.notBegun) {
        tellJournalHeld(*report.notBegun);
        tellLeft();
        return;
    }
    for (const UndoneFile& file : report.files) {
        if (file.failure) {
            left.push_back(*file.failure);
        }
    }
    seams_.messages.showMessage(
        Message{MessageId::Undone, static_cast<long long>(report.count(UndoOutcome::Restored))});
    tellLeft();
    // The list shows the files as they are now.
    if (folder) {
        (void)state_.sources.read(*folder);
    }
}

std::optional<Expected<RunJournal>> TidyEngine::beginRunOn(const Folder& folder) {
    auto home = journalHome();
    const JournalStart start{"tidy", {JournaledRoot{journaledFolderOf(folder), folder.path(), false}}, {}};
    auto begun = home ? RunJournal::begin(home.value(), start, {}, journalWaitCalls())
                      : Expected<RunJournal>(home.failure());
    state_.journalWait.reset();
    if (!begun && holdsTheReplaceBack(begun.failure())) {
        tellJournalHeld(begun.failure());
        return std::nullopt;
    }
    return begun;
}

bool TidyEngine::beginJournal(const Folder& folder) {
    if (sharedJournal_ == nullptr) {
        auto tried = beginRunOn(folder);
        if (!tried) {
            return false;
        }
        Expected<RunJournal>& begun = *tried;
        if (!begun) {
            journalNotes_.push_back(Failure{folder.path(), Reason::NoJournal, begun.failure().error});
            return true;
        }
        ownJournal_.emplace(std::move(begun.value()));
    }
    if (Status added = journal()->addFolder(folder); !added) {
        journalNotes_.push_back(Failure{folder.path(), Reason::NoJournal, added.failure().error});
    }
    return true;
}

void TidyEngine::tellJournalHeld(const Failure& failure) {
    // A wait the user stopped is no news to the user.
    if (failure.reason == Reason::JournalHeld) {
        seams_.messages.showMessage(
            Message{MessageId::JournalHeld, std::atoll(failure.detail.c_str()), failure.path});
    }
}

WaitCalls TidyEngine::journalWaitCalls() {
    return WaitCalls{[this](const std::string& path, pid_t holder, bool stopped) {
                         state_.journalWait = JournalWait{path, holder, stopped};
                     },
                     [this] {
                         if (seams_.yield.yieldOnce() == AfterYield::Quit) {
                             state_.quitRequested = true;
                         }
                         return state_.quitRequested;
                     }};
}

void TidyEngine::heldBackByJournal(const Failure& failure, std::int64_t position) {
    if (failure.reason == Reason::Interrupted) {
        // As a quit at the file's own yield: not reached, as it was.
        state_.quitRequested = true;
        return;
    }
    journalHeld_ = true;
    record(failure, position);
    dropQueuedStarts();
}

Expected<SafeReplace> TidyEngine::journaledReplace(const Folder& folder, const std::string& name,
                                                  const OpenedFile& original) {
    auto replace = SafeReplace::begin(folder, name, original);
    RunJournal* kept = batchRunning() ? journal() : nullptr;
    if (replace && kept != nullptr) {
        keepInJournal(replace.value(), folder, name, original,
                      JournalKeeping{[kept]() -> Expected<RunJournal*> { return kept; },
                                     [this](const Failure& note) { journalNotes_.push_back(note); },
                                     [this] { state_.journalWait.reset(); }});
    }
    return replace;
}

void TidyEngine::formatSelected() {
    if (batchRunning() || state_.sources.selected() < 0 || state_.chosenPath.empty()) {
        return;
    }
    const int run = ++lastRun_;
    runs_[run].total = 1;
    std::optional<Folder> own;
    auto folder = currentFolder(own);
    if (folder && !beginOneFileJournal(run, *folder.value())) {
        runs_.erase(run);
        return;
    }
    (void)startFormatter(run, state_.sources.selected(), 0);
    runs_[run].allStarted = true;
    followFormatters();
}

bool TidyEngine::beginOneFileJournal(int run, const Folder& folder) {
    auto tried = beginRunOn(folder);
    if (!tried) {
        return false;
    }
    Expected<RunJournal>& begun = *tried;
    const Status added = begun ? begun.value().addFolder(folder) : Status(begun.failure());
    if (!added) {
        runs_[run].notes.push_back(Failure{folder.path(), Reason::NoJournal, added.failure().error});
    }
    if (begun) {
        runs_[run].journal = std::make_shared<RunJournal>(std::move(begun.value()));
    }
    return true;
}

bool TidyEngine::startFormatter(int run, ListSize index, std::int64_t position) {
    FormattingRun& formatting = runs_[run];
    std::optional<Folder> own;
    auto folder = currentFolder(own);
    if (!folder) {
        ++formatting.started;
        ++formatting.ended;
        formatterFailed(run, position, folder.failure(), linesRemovedBefore(run, position));
        showProgress();
        return true;
    }
    const std::string name = state_.sources.entries().at(static_cast<std::size_t>(index));
    std::vector<std::string> environment;
    if (RunJournal* kept = run == batchRun_ ? journal() : formatting.journal.get()) {
        environment.push_back(std::string(kJournalVariable) + "=" + kept->path());
    }
    const bool check = run == batchRun_ && state_.report.kind == BatchKind::Check;
    return startIn(run, *folder.value(), name, position, check, std::move(environment), true) !=
           Started::Quit;
}

TidyEngine::Started TidyEngine::startIn(int run, const Folder& folder, const std::string& name,
                                        std::int64_t position, bool check,
                                        std::vector<std::string> environment, bool wait) {
    FormattingRun& formatting = runs_[run];
    const std::string path = folder.pathOf(name);
    // No shell reads this vector, so the path needs no quotes: it is one argument, byte for
    // byte. The formatter starts in the open folder and gets the name relative to it, so that
    // it reaches this folder whatever its path leads to by then, and a name starting with "-"
    // is a path, never an option.
    StartRequest request;
    request.argv.reserve(kFormatterOptions.size() + 3);
    request.argv.push_back(formatterPath());
    if (check) {
        request.argv.push_back(kFormatterCheckOption);
    }
    request.argv.insert(request.argv.end(), kFormatterOptions.begin(), kFormatterOptions.end());
    request.argv.push_back("./" + name);
    request.workingFolder = folder.fd();
    request.environment = std::move(environment);
    // A formatter keeps what it replaces only in the journal of the run that starts it, never
    // in one this process was handed by whoever started it.
    request.removed = {kJournalVariable};
    for (;;) {
        collectEnded();
        if (running_.size() >= formatterBound_) {
            if (!wait) {
                return Started::NoTurn;
            }
            if (seams_.yield.waitOnce() == AfterYield::Quit) {
                state_.quitRequested = true;
                return Started::Quit;
            }
            continue;
        }
        // Its status now, to learn at its end whether it replaced the file.
        struct stat before {};
        const bool statusKnown =
            ::fstatat(folder.fd(), name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
        auto started = seams_.processes.start(request);
        if (started) {
            running_.emplace(started.value(),
                             RunningFormatter{run, position, path, before, statusKnown,
                                              linesRemovedBefore(run, position)});
            ++formatting.started;
            showProgress();
            return Started::Yes;
        }
        if (lacksProcessesForNow(started.failure()) && !running_.empty()) {
            // One of ours ending frees a process; then try again.
            if (!wait) {
                return Started::NoTurn;
            }
            if (seams_.yield.waitOnce() == AfterYield::Quit) {
                state_.quitRequested = true;
                return Started::Quit;
            }
            continue;
        }
        ++formatting.started;
        ++formatting.ended;
        formatterFailed(run, position,
                        Failure{path, Reason::CouldNotStart, started.failure().error,
                                started.failure().detail},
                        linesRemovedBefore(run, position));
        showProgress();
        return Started::Yes;
    }
}

namespace {

// The order of the queue's heap: the largest file on top, of equal ones the first queued.
bool queuedAfter(const auto& a, const auto& b) {
    return a.size != b.size ? a.size < b.size : a.order > b.order;
}

} // namespace

// Puts the files of one batch into the shared heap and stores with the run whatever their later
// start needs, since by then the state may describe another batch.
void TidyEngine::queueRun(int run, const std::vector<std::int64_t>& positions) {
    FormattingRun& formatting = runs_[run];
    // With nothing queued, no start would ever mark the run as complete, so it is done here. The
    // folder stays with the batch's scope and closes with it.
    if (positions.empty()) {
        formatting.allStarted = true;
        return;
    }
    const Folder& folder = *state_.batchFolder;
    // Sizes are taken for every position in the batch, not just for the queued ones, because the
    // positions are used as indexes into them.
    const std::vector<off_t> sizes =
        sizesAfterPass1(folder, static_cast<std::int64_t>(batchEntries_.size()));
    const auto& entries = state_.sources.entries();
    for (const std::int64_t position : positions) {
        const auto index = static_cast<std::size_t>(batchEntries_[static_cast<std::size_t>(position)]);
        // The name is stored rather than the list index: the list may hold another folder by the
        // time the turn comes.
        queued_.push_back(QueuedStart{sizes[static_cast<std::size_t>(position)], run, position,
                                      entries.at(index), queuedCount_++});
        std::push_heap(queued_.begin(), queued_.end(),
                       [](const QueuedStart& a, const QueuedStart& b) { return queuedAfter(a, b); });
    }
    // startQueued counts this down to know when the last file of the run has started.
    formatting.queued = static_cast<std::int64_t>(positions.size());
    formatting.check = state_.report.kind == BatchKind::Check;
    if (RunJournal* kept = journal(); kept != nullptr && !formatting.check) {
        formatting.environment.push_back(std::string(kJournalVariable) + "=" + kept->path());
    }
    // The batch's scope ends as this returns; its folder lives on with the run.
    formatting.folder = std::make_shared<const Folder>(std::move(*state_.batchFolder));
}

// Starts queued files, largest first, until turns run out or the largest left is smaller than
// `atLeast`. As the top of the heap is the largest, the first one too small ends the search. It
// does not wait, so it can be called between other work.
void TidyEngine::startQueued(off_t atLeast) {
    const auto order = [](const QueuedStart& a, const QueuedStart& b) { return queuedAfter(a, b); };
    while (!queued_.empty() && queued_.front().size >= atLeast) {
        const QueuedStart& next = queued_.front();
        const auto it = runs_.find(next.run);
        if (it == runs_.end() || it->second.folder == nullptr) {
            std::pop_heap(queued_.begin(), queued_.end(), order);
            queued_.pop_back();
            continue;
        }
        FormattingRun& formatting = it->second;
        // A pointer of its own keeps the folder open for this round, even when dropQueued lets go
        // of the run's.
        const std::shared_ptr<const Folder> folder = formatting.folder;
        if (!folder->stillAtItsPath()) {
            // The formatters started so far work in the folder itself; no more start there.
            const int swappedRun = next.run;
            if (BatchReport* report = reportOf(swappedRun)) {
                Failure swapped{folder->path(), Reason::FolderSwapped};
                if (std::find(report->otherFailures.begin(), report->otherFailures.end(),
                              swapped) == report->otherFailures.end()) {
                    report->otherFailures.push_back(swapped);
                }
                record(std::move(swapped));
            }
            dropQueued(swappedRun);
            continue;
        }
        const Started started = startIn(next.run, *folder, next.name, next.position,
                                        formatting.check, formatting.environment, false);
        // Without a turn the entry is still on top of the heap, and the next call begins with it
        // again. It is taken out only once it is dealt with.
        if (started != Started::Yes) {
            return;
        }
        std::pop_heap(queued_.begin(), queued_.end(), order);
        queued_.pop_back();
        // After the last start the run needs its folder no longer. Letting it go frees a
        // descriptor and may let a waiting batch continue.
        if (--formatting.queued == 0) {
            formatting.folder.reset();
            formatting.allStarted = true;
        }
    }
}

// Forgets the queued files of one run, while its formatters already running go on. allStarted is
// set so that the run is reported when they end.
void TidyEngine::dropQueued(int run) {
    std::erase_if(queued_, [&](const QueuedStart& start) { return start.run == run; });
    // Removing entries from the middle breaks the heap, so it is built anew. The order number in
    // each entry keeps equal sizes in the order they were queued.
    std::make_heap(queued_.begin(), queued_.end(),
                   [](const QueuedStart& a, const QueuedStart& b) { return queuedAfter(a, b); });
    if (const auto it = runs_.find(run); it != runs_.end()) {
        it->second.folder.reset();
        it->second.queued = 0;
        it->second.allStarted = true;
    }
}

// The run numbers are gathered first because dropQueued changes the queue being walked. Each batch
// that loses files this way has its report marked as interrupted.
void TidyEngine::dropQueuedStarts() {
    std::set<int> waiting;
    for (const QueuedStart& start : queued_) {
        waiting.insert(start.run);
    }
    for (const int run : waiting) {
        if (BatchReport* report = reportOf(run)) {
            report->interrupted = true;
        }
        dropQueued(run);
    }
}

// A limit of 1024 descriptors gives 256 folders. A limit of 8 is raised to 4 folders, and one of
// 1048576 is cut to 1024. An unlimited or unknown limit counts as 1024 descriptors.
std::size_t TidyEngine::mostQueuedFolders() {
    struct rlimit limit {};
    const rlim_t descriptors =
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur
                                                                                    : 1024;
    // A quarter for folders waiting; the rest for the formatters' pipes and the run's own.
    return std::clamp<std::size_t>(static_cast<std::size_t>(descriptors / 4), 4, 1024);
}

std::optional<TidyEngine::RunningFile> TidyEngine::oldestRunning() const {
    // Ids grow with every start: the smallest is the oldest.
    const auto oldest = std::min_element(running_.begin(), running_.end(),
                                         [](const auto& a, const auto& b) { return a.first < b.first; });
    if (oldest == running_.end()) {
        return std::nullopt;
    }
    return RunningFile{oldest->second.path, oldest->first};
}

// Takes each ended process from running_ into the counts, notes and outcome of its run. It shows
// no messages; telling the user is left to reportEndedRuns.
void TidyEngine::collectEnded() {
    for (const ProcessEnd& end : seams_.processes.takeEnded()) {
        const auto it = running_.find(end.id);
        // An end that belongs to none of our formatters is passed over.
        if (it == running_.end()) {
            continue;
        }
        const RunningFormatter& formatter = it->second;
        const auto runIt = runs_.find(formatter.run);
        if (runIt != runs_.end()) {
            ++runIt->second.ended;
            keepNotes(runIt->second, end);
            FileOutcome* outcome = outcomeOf(formatter.run, formatter.position);
            // Tested before formatterFailure, which takes a nonzero exit without a report as a
            // failure. In a check this code is an answer: the file would be changed.
            if (outcome != nullptr && reportOf(formatter.run)->kind == BatchKind::Check &&
                end.kind == EndKind::Exited && end.code == kFormatterWouldChange) {
                outcome->format = FormatOutcome::Formatted;
            } else if (auto why = formatterFailure(formatter.path, end)) {
                formatterFailed(formatter.run, formatter.position, std::move(*why),
                                formatter.linesRemoved);
            } else if (outcome != nullptr) {
                // Whether the file was formatted is read off the file itself, by comparing it with
                // its status before the start. Without that status the outcome is InStyle.
                outcome->format = formatter.statusKnown &&
                                          replacedSince(formatter.path, formatter.before)
                                      ? FormatOutcome::Formatted
                                      : FormatOutcome::InStyle;
            }
        }
        // Last, because `formatter` refers into this entry.
        running_.erase(it);
    }
    showProgress();
}

void TidyEngine::keepNotes(FormattingRun& run, const ProcessEnd& end) {
    for (const std::string& record : end.reports) {
        const auto report = decodeReport(record);
        auto note = report ? noteOf(*report) : std::nullopt;
        // One note a reason, but one a file for what the journal could not keep.
        if (note && std::none_of(run.notes.begin(), run.notes.end(), [&](const Failure& kept) {
                return kept.reason == note->reason &&
                       (!aboutTheJournal(note->reason) || kept.path == note->path);
            })) {
            run.notes.push_back(std::move(*note));
        }
    }
}

// The current batch's report is in the state, an earlier batch's is in its run. Null comes back
// for run 0, for an unknown run and for a file formatted on its own.
BatchReport* TidyEngine::reportOf(int run) {
    if (run == 0) {
        return nullptr;
    }
    if (run == batchRun_) {
        return &state_.report;
    }
    const auto it = runs_.find(run);
    return it != runs_.end() && it->second.report ? &*it->second.report : nullptr;
}

FileOutcome* TidyEngine::outcomeOf(int run, std::int64_t position) {
    BatchReport* report = reportOf(run);
    if (report == nullptr || position < 0 ||
        static_cast<std::size_t>(position) >= report->files.size()) {
        return nullptr;
    }
    return &report->files[static_cast<std::size_t>(position)];
}

// In a check Tidied means only that lines would go, so the kind is tested as well as the outcome.
bool TidyEngine::linesRemovedBefore(int run, std::int64_t position) {
    const FileOutcome* outcome = outcomeOf(run, position);
    return outcome != nullptr && reportOf(run)->kind == BatchKind::Tidy &&
           outcome->tidy == TidyOutcome::Tidied;
}

// One size for each position, used only to order the starts. The likely size from pass 1 is
// preferred, then the size on disk; a file whose status cannot be read keeps 0 and so starts among
// the last.
std::vector<off_t> TidyEngine::sizesAfterPass1(const Folder& folder, std::int64_t total) const {
    std::vector<off_t> sizes(static_cast<std::size_t>(std::max<std::int64_t>(total, 0)), 0);
    for (std::size_t i = 0; i < sizes.size() && i < state_.report.names.size(); ++i) {
        if (i < likelySizes_.size() && likelySizes_[i] > 0) {
            // The likely size is compared in 64 unsigned bits and capped, so that the conversion
            // cannot turn a huge value negative.
            sizes[i] = static_cast<off_t>(
                std::min<std::uint64_t>(likelySizes_[i], std::numeric_limits<off_t>::max()));
            continue;
        }
        struct stat status {};
        if (::fstatat(folder.fd(), state_.report.names[i].c_str(), &status,
                      AT_SYMLINK_NOFOLLOW) == 0) {
            sizes[i] = status.st_size;
        }
    }
    return sizes;
}

// Returns positions in the batch, not list indexes. Sizes 10, 40, 40 give the order 1, 2, 0: the
// stable sort keeps files of equal size in list order.
std::vector<std::int64_t> TidyEngine::startOrder(const Folder& folder, std::int64_t total,
                                                 bool bySize) const {
    std::vector<std::int64_t> order(static_cast<std::size_t>(std::max<std::int64_t>(total, 0)));
    std::iota(order.begin(), order.end(), std::int64_t(0));
    if (!biggestFirst_ || !bySize) {
        return order;
    }
    const std::vector<off_t> sizes = sizesAfterPass1(folder, total);
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        return sizes[static_cast<std::size_t>(a)] > sizes[static_cast<std::size_t>(b)];
    });
    return order;
}

// Hands out the report of a finished batch once; asking again for the same batch gives nothing.
// Reports are there only if keepReports_ was set when the batch ended.
std::optional<BatchReport> TidyEngine::takeReport(int batch) {
    const auto it = endedReports_.find(batch);
    if (it == endedReports_.end()) {
        return std::nullopt;
    }
    BatchReport report = std::move(it->second);
    endedReports_.erase(it);
    return report;
}

// Keeps a failure in two places: the file's outcome, if its run has a report, and the run's own
// list, from which the final message is made. The run must still exist, as indexing runs_ would
// otherwise add an empty one.
void TidyEngine::formatterFailed(int run, std::int64_t position, Failure failure,
                                 bool linesRemoved) {
    if (FileOutcome* outcome = outcomeOf(run, position)) {
        outcome->format = FormatOutcome::Failed;
        outcome->failure = failure;
    }
    runs_[run].failures.emplace(position, UnformattedFile{std::move(failure), linesRemoved});
}

void TidyEngine::showProgress() {
    if (state_.progress.phase == BatchPhase::Tidying) {
        return; // pass 1 keeps its own count
    }
    // With batchRun_ at 0 no run is found and the display is cleared. Runs of earlier batches and
    // single files are thus followed without being shown.
    const auto it = runs_.find(batchRun_);
    if (it == runs_.end()) {
        state_.progress = BatchProgress{};
        return;
    }
    const FormattingRun& run = it->second;
    state_.progress = BatchProgress{BatchPhase::Formatting, run.ended, run.total, run.started};
}

// Collecting comes first, so that the turns it frees are used by the starts right after it. Both
// go on during a batch or an open message; only the reporting waits.
void TidyEngine::followFormatters() {
    collectEnded();
    startQueued();
    if (batchRunning() || busy_) {
        return;
    }
    reportEndedRuns();
}

void TidyEngine::reportEndedRuns() {
    FlagScope busy(busy_);
    for (auto it = runs_.begin(); it != runs_.end();) {
        FormattingRun& run = it->second;
        // Both tests are needed: between two starts, ended may equal started although files are
        // still to come.
        if (!run.allStarted || run.ended < run.started) {
            ++it;
            continue;
        }
        std::vector<UnformattedFile> unformatted;
        for (auto& [position, failure] : run.failures) {
            unformatted.push_back(std::move(failure));
        }
        std::vector<Failure> failures;
        std::vector<Failure> notes = std::move(run.notes);
        if (it->first == batchRun_) {
            // Cleared before the run is erased, so that showProgress below shows no batch. The
            // report stays in the state for the user to look at.
            batchRun_ = 0;
            state_.report.formattingNotes = notes;
            failures = leftByTheBatch(state_.report);
            if (keepReports_) {
                endedReports_[it->first] = state_.report;
            }
        } else if (run.report) {
            run.report->formattingNotes = notes;
            if (keepReports_) {
                endedReports_[it->first] = std::move(*run.report);
            }
        }
        // The run goes before its message is shown, and all the message needs has been moved or
        // copied out by now. Left in runs_, it would be found again and told twice.
        it = runs_.erase(it);
        showProgress();
        if (failures.empty() && unformatted.empty() && notes.empty()) {
            continue;
        }
        seams_.messages.showMessage(Message{MessageId::LeftAlone, 0, {}, std::move(failures),
                                            std::move(unformatted), std::move(notes)});
        // The message's own event loop may have ended other runs meanwhile.
        collectEnded();
        // Runs may have been added or completed while the message was open, so the search begins
        // again instead of trusting the old iterator.
        it = runs_.begin();
    }
}

} // namespace tarvelin
