#include "cli/tidy_run.h"

#include "core/run_journal.h"

#include "cli/progress_line.h"
#include "cli/terminal_seams.h"
#include "engine/folder_walk.h"
#include "engine/run_scope.h"
#include "cli/tidied_text.h"
#include "core/cpu_count.h"
#include "core/file_bytes.h"
#include "core/programs.h"
#include "engine/source_list.h"
#include "engine/path_rules.h"
#include "engine/executable_folder.h"
#include "engine/posix_process_starter.h"
#include "engine/tidy_engine.h"

#include "core/process_status.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <optional>
#include <cstdint>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>
#include <vector>

namespace tarvelin::cli {
namespace {

// What a run came to, over all its folders.
struct Totals {
    BatchCounts files;
    std::int64_t failedFolders = 0;
};

// One batch of the run: a folder the walk found, all its files; or the folder of files
// named, only those.
struct Target {
    // The walk's index of the folder; kNamedFiles for the folder of files named.
    std::size_t walked = kNamedFiles;
    std::string folder;
    std::vector<std::string> names;
    // The size of its largest source, in bytes, as the run begins.
    off_t largest = 0;
    // For a walked folder: whether `names` holds the files its batch runs over, the rest
    // left out of the run.
    bool onlyNames = false;

    static constexpr std::size_t kNamedFiles = static_cast<std::size_t>(-1);
};

// The run over the folders: the engine and its seams, the progress line and the totals.
class Run {
public:
    Run(const Invocation& invocation, Language language, const RunSeams& seams)
        : language_(language),
          kind_(invocation.mode == Mode::Check ? BatchKind::Check : BatchKind::Tidy),
          walk_(invocation.depth), recursive_(invocation.depth == FolderDepth::WithFoldersBelow),
          scope_(invocation.scope), nulNames_(invocation.nulNames), diff_(invocation.diff),
          quiet_(invocation.quiet), paths_(invocation.paths),
          progress_(STDERR_FILENO, progressStyleFor(STDERR_FILENO), terminalWidth(STDERR_FILENO)),
          quietWait_(seams.quietWait),
          programs_(seams.program != nullptr ? *seams.program : program_),
          waits_(interruption_, [this](const JournalWait& wait) { tellJournalWait(wait); }),
          engine_(Seams{processes_, programs_, &waits_}, list_) {}

    RunResult run();

private:
    // The batches of the paths: a folder named (with -r, and those below it) for all its
    // files, a file for itself alone, each folder once; a path that names nothing is told here.
    std::vector<Target> targets();
    // Walks `folder` (a folder text) and adds a target for each folder found, as the run's
    // scope leaves it; tells what it left out, and a folder that holds no source.
    void addWalked(const std::string& folder, std::vector<Target>& targets);
    // The size of the largest source of `target` (of those named, for named files); 0 when
    // its folder is not reached.
    off_t largestSource(const Target& target) const;
    // The engine's batch over `target`, up to the queueing of its files: they start from the
    // engine's one queue while the next folder's batch begins, all under the engine's one
    // bound, none smaller than `nextLargest` (the next folder's largest file, 0 for none)
    // before that folder's files wait too. A walked folder the walk no longer finds as it saw
    // it is told, and not touched.
    void runTarget(const Target& target, off_t nextLargest);
    // Advances the batch begun until it no longer runs, showing the progress between its
    // steps and stopping it once the run is interrupted.
    void driveBatch();
    // What follows a step of `kind`: a wait for a formatter to end, the progress.
    void afterStep(StepKind kind);
    // Takes in the formatters that have ended and starts the queued files a turn is free
    // for, until no batch is found complete.
    void followFormatters();
    // Begins the journal of the whole run; false when the run must touch nothing: the
    // journal is held by a process that is stopped or makes no progress (which is told), or
    // the run was interrupted while it waited.
    bool beginJournal();
    // What the run was asked to work on, as its journal names it: each PATH that leads to a
    // folder (a file's, for a file), as given and resolved.
    std::vector<JournaledRoot> roots() const;
    // Tells each file a --check found --tidy would change: its name (-z: ended by NUL), or
    // with --diff what --tidy would write, as a unified diff; a file --tidy would leave alone
    // (read-only) is told with why instead, and one its formatter would refuse with why too.
    void tellListed();
    // Says how the run ended (an interruption, the summary) and what it came to.
    RunResult endRun();
    // Follows the formatters until the last has ended, even when the run is interrupted, so
    // that every report is what the files now hold.
    void finishFormatters();
    // Tells the reports of the batches begun, in their order, as far as they are complete.
    void tellEnded();
    // Begins the batch of `target`; false when its folder is not reached.
    bool startTarget(const Target& target);
    // Tells a long wait for the journal, once a run.
    void tellJournalWait(const JournalWait& wait);
    // Tells what the report of the batch just run holds, and adds up its counts.
    void tell(const BatchReport& report);
    void showProgress();
    // While no formatter has ended for kQuietWait, says every kQuietWait which one the run
    // waits for, and whether it is stopped.
    void tellWaiting(const BatchProgress& now);
    void tell(const Message& message);
    void printFailure(const std::string& path, const std::string& reason);
    void printSummary();

    // The journal of the whole run, when one could be begun; declared first, as the engine
    // keeps using it to its end.
    std::optional<RunJournal> journal_;
    Language language_;
    BatchKind kind_;
    FolderWalk walk_;
    // -r: the folders below each PATH are worked on too.
    bool recursive_ = false;
    ScopeRules scope_;
    bool nulNames_;
    bool diff_;
    // The files a --check found --tidy would change, in the order of their batches.
    std::vector<ListedFile> listed_;
    bool quiet_;
    std::vector<std::string> paths_;
    ProgressLine progress_;
    // How long the run waits on its formatters before it says which one it waits for.
    std::chrono::milliseconds quietWait_;
    Interruption interruption_;
    PosixProcessStarter processes_;
    ExecutableFolder program_;
    // The folder of the programs: the executable's, or the one the run was given.
    ProgramFolder& programs_;
    TerminalWaits waits_;
    // The list each batch reads its folder into.
    SourceList list_;
    TidyEngine engine_;
    Totals totals_;
    // The phase last shown, and the folder it was shown for.
    BatchPhase shownPhase_ = BatchPhase::Idle;
    std::string shownFolder_;
    std::string folder_;
    // The reasons of the formatting notes told so far in the run.
    std::set<Reason> toldNotes_;
    // Whether a wait of the engine for the journal was told: once a run.
    bool journalWaitTold_ = false;
    // The formatters ended when that count last moved, and when; when the run last said what
    // it waits for.
    std::int64_t endedSeen_ = -1;
    std::chrono::steady_clock::time_point movedAt_{};
    std::chrono::steady_clock::time_point waitToldAt_{};
    // The batches begun whose reports are not told yet, by their engine numbers.
    std::deque<BatchId> pending_;
};

RunResult Run::run() {
    if (kind_ == BatchKind::Tidy && !beginJournal()) {
        return endRun();
    }
    engine_.startBiggestFirst(true);
    engine_.keepEndedReports(true);
    // The files of all folders start from one queue, the largest first.
    engine_.queueStarts(true);
    const std::vector<Target> all = targets();
    for (std::size_t k = 0; k < all.size(); ++k) {
        // A journal held by a process that is stopped or makes no progress starts no further
        // folder either.
        if (interruption_.happened() || engine_.journalHeld()) {
            break;
        }
        // No file waiting starts before one as big as this folder's largest is ready; once
        // its files wait too, none before one as big as the next folder's largest.
        engine_.holdQueuedBelow(all[k].largest);
        runTarget(all[k], k + 1 < all.size() ? all[k + 1].largest : 0);
    }
    // What still waits starts now, not after a first wait for a formatter to end.
    engine_.holdQueuedBelow(0);
    followFormatters();
    tellEnded();
    finishFormatters();
    tellListed();
    return endRun();
}

void Run::tellListed() {
    if (listed_.empty()) {
        return;
    }
    progress_.finish();
    // Interrupted, no further formatter starts: the names are listed as the batches found them.
    if (interruption_.happened()) {
        for (ListedFile& file : listed_) {
            file.formatted = false;
        }
    }
    const auto texts = tidiedTexts(listed_, programs_.folder() + "/" + kFormatterName,
                                   kFormatterOptions, std::max(1, usableCpuCount()));
    for (const TidiedText& text : texts) {
        if (text.refused) {
            // Left alone, it would not change; refused by the formatter, only its empty lines go.
            printFailure(text.path, reasonWords(language_, *text.refused, !text.leftAlone));
        }
        if (text.leftAlone) {
            --totals_.files.changed;
            ++totals_.files.failed;
            continue;
        }
        // With -z the name as it is, for xargs -0; otherwise shown as a name is shown.
        const std::string out = diff_       ? unifiedDiff(text)
                                : nulNames_ ? text.path + '\0'
                                            : oneLine(text.path) + "\n";
        (void)writeAllTo(STDOUT_FILENO, out, "standard output");
    }
}

bool Run::beginJournal() {
    // One journal for the whole run, however many folders it tidies, so that one --undo
    // takes all of it back; without one, each folder's batch tries its own.
    auto home = journalHome();
    const WaitCalls calls{[this](const std::string& path, pid_t holder, bool stopped) {
                              if (!quiet_) {
                                  progress_.print(
                                      journalWaitingLine(language_, path, holder, stopped));
                              }
                          },
                          [this] { return interruption_.happened(); }};
    auto begun = home ? RunJournal::begin(home.value(), JournalStart{"tidy", roots(), {}}, {}, calls)
                      : Expected<RunJournal>(home.failure());
    if (begun) {
        journal_.emplace(std::move(begun.value()));
        engine_.useRunJournal(&*journal_);
        return true;
    }
    if (begun.failure().reason == Reason::JournalHeld) {
        progress_.print(journalHeldLine(language_, begun.failure()));
        ++totals_.failedFolders;
    }
    return !holdsTheReplaceBack(begun.failure());
}

std::vector<JournaledRoot> Run::roots() const {
    std::vector<JournaledRoot> found;
    for (const std::string& path : paths_) {
        auto text = folderText(path);
        auto folder = text ? Folder::open(text.value()) : Expected<Folder>(text.failure());
        if (folder) {
            found.push_back(JournaledRoot{journaledFolderOf(folder.value()), path,
                                          recursive_});
        }
    }
    return found;
}

RunResult Run::endRun() {
    progress_.finish();
    if (interruption_.happened() && !quiet_) {
        progress_.print(say(language_, Text::Interrupted));
    }
    if (!quiet_) {
        printSummary();
    }
    if (interruption_.happened()) {
        return RunResult::Interrupted;
    }
    const bool failed = totals_.files.failed > 0 || totals_.failedFolders > 0;
    const bool wouldChange = kind_ == BatchKind::Check && totals_.files.changed > 0;
    return failed || wouldChange ? RunResult::NotAll : RunResult::AllHandled;
}

std::vector<Target> Run::targets() {
    FolderWalk& walk = walk_;
    std::vector<Target> targets;
    for (const std::string& path : paths_) {
        auto folder = folderText(path);
        if (!folder) {
            printFailure(path, reasonWords(language_, folder.failure()));
            // A path that names nothing counts as a file that failed, in the summary too.
            ++totals_.failedFolders;
            ++totals_.files.files;
            ++totals_.files.failed;
            continue;
        }
        // A file of the working folder named without a folder: "./", never the empty path.
        const std::string text = folder.value().empty() ? std::string("./") : folder.value();
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            addWalked(text, targets);
            continue;
        }
        const std::string name = path.substr(folder.value().size());
        const auto same = std::find_if(targets.begin(), targets.end(), [&](const Target& t) {
            return t.walked == Target::kNamedFiles && t.folder == text;
        });
        if (same != targets.end()) {
            same->names.push_back(name);
        } else {
            targets.push_back(Target{Target::kNamedFiles, text, {name}});
        }
    }
    for (const Failure& failure : walk.failures()) {
        printFailure(failure.path, reasonWords(language_, failure));
        ++totals_.failedFolders;
    }
    // A folder done whole needs no batch for some of its files.
    std::erase_if(targets, [&](const Target& target) {
        return target.walked == Target::kNamedFiles &&
               std::any_of(targets.begin(), targets.end(), [&](const Target& whole) {
                   return whole.walked != Target::kNamedFiles && whole.folder == target.folder;
               });
    });
    // The folders holding the largest files begin first, so that a big file deep in the tree
    // does not start last and hold the run's end; ties in the order found.
    for (Target& target : targets) {
        target.largest = largestSource(target);
    }
    std::stable_sort(targets.begin(), targets.end(),
                     [](const Target& a, const Target& b) { return a.largest > b.largest; });
    return targets;
}

void Run::addWalked(const std::string& folder, std::vector<Target>& targets) {
    const std::size_t known = walk_.folders().size();
    walk_.add(folder);
    if (walk_.folders().size() == known) {
        return; // added before, by another path
    }
    ScopedWalk scoped = scopeWalk(walk_, known, walk_.folders().size(), scope_);
    for (ScopedFolder& kept : scoped.folders) {
        Target target{kept.walked, walk_.folders()[kept.walked].path, {}};
        if (kept.kept) {
            target.names = std::move(*kept.kept);
            target.onlyNames = true;
        }
        targets.push_back(std::move(target));
    }
    if (!quiet_) {
        for (const auto& [path, why] : scoped.leftOut) {
            printFailure(path, why.empty() ? say(language_, Text::LeftOutByGit)
                                           : say(language_, Text::LeftOutByPattern, {why}));
        }
        if (scoped.sources == 0) {
            progress_.print(say(language_, Text::NoSources, {oneLine(folder)}));
        }
    }
    totals_.files.notes += scoped.leftOutSources;
}

off_t Run::largestSource(const Target& target) const {
    std::optional<Folder> reached;
    std::vector<std::string> names = target.names;
    if (target.walked != Target::kNamedFiles && !target.onlyNames) {
        if (!walk_.folders()[target.walked].opened) {
            return 0;
        }
        auto folder = walk_.open(target.walked);
        SourceList list;
        if (!folder || !list.read(folder.value())) {
            return 0;
        }
        reached.emplace(std::move(folder.value()));
        names = list.entries();
    } else if (auto folder = Folder::open(target.folder)) {
        reached.emplace(std::move(folder.value()));
    } else {
        return 0;
    }
    off_t largest = 0;
    for (const std::string& name : names) {
        struct stat status {};
        if (::fstatat(reached->fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode)) {
            largest = std::max(largest, status.st_size);
        }
    }
    return largest;
}

bool Run::startTarget(const Target& target) {
    BatchRequest request;
    request.kind = kind_;
    // The batch reads the path as the window does, and tells why it cannot.
    request.chosenPath = target.folder;
    if (target.walked == Target::kNamedFiles) {
        request.onlyNames = target.names;
    } else if (walk_.folders()[target.walked].opened) {
        auto folder = walk_.open(target.walked);
        if (!folder) {
            printFailure(folder.failure().path, reasonWords(language_, folder.failure()));
            ++totals_.failedFolders;
            return false;
        }
        request.folder.emplace(std::move(folder.value()));
        if (target.onlyNames) {
            request.onlyNames = target.names;
        }
    }
    const std::vector<Message> refused = engine_.begin(std::move(request));
    for (const Message& message : refused) {
        tell(message);
    }
    return refused.empty();
}

void Run::runTarget(const Target& target, off_t nextLargest) {
    folder_ = target.folder;
    if (!startTarget(target)) {
        return;
    }
    driveBatch();
    engine_.holdQueuedBelow(nextLargest);
    showProgress();
    pending_.push_back(engine_.lastBatch());
    if (interruption_.happened()) {
        engine_.dropQueuedStarts();
    }
    followFormatters();
    tellEnded();
}

void Run::driveBatch() {
    for (;;) {
        const BatchStep step = engine_.advance();
        for (const Message& message : step.messages) {
            tell(message);
        }
        if (!engine_.batchRunning()) {
            return;
        }
        afterStep(step.kind);
    }
}

void Run::afterStep(StepKind kind) {
    if (kind == StepKind::WaitsForTurn && !interruption_.happened()) {
        awaitEnd(processes_);
    }
    // Between the files of both passes, and at each wait: the listing itself shows nothing.
    if (kind != StepKind::Listed) {
        showProgress();
    }
    if (interruption_.happened()) {
        engine_.stop();
    }
}

void Run::followFormatters() {
    for (;;) {
        const BatchStep step = engine_.follow();
        if (step.messages.empty()) {
            return;
        }
        for (const Message& message : step.messages) {
            tell(message);
        }
    }
}

void Run::finishFormatters() {
    while (engine_.formattersRunning()) {
        if (interruption_.happened()) {
            // No further start, but the formatters started finish their file.
            engine_.dropQueuedStarts();
            if (!engine_.formattersRunning()) {
                break;
            }
            awaitEnd(processes_);
        } else {
            awaitEnd(processes_);
            showProgress();
        }
        followFormatters();
        tellEnded();
    }
    followFormatters();
    tellEnded();
}

void Run::tellEnded() {
    while (!pending_.empty()) {
        std::optional<BatchReport> report = engine_.takeReport(pending_.front());
        if (!report) {
            return;
        }
        tell(*report);
        pending_.pop_front();
    }
}

void Run::tell(const BatchReport& report) {
    if (!quiet_) {
        for (const Failure& note : report.notes) {
            printFailure(note.path, reasonWords(language_, note));
        }
        // Told once a run: the files were formatted all the same.
        for (const Failure& note : report.formattingNotes) {
            // What the journal could not keep is told for each file it concerns.
            if (aboutTheJournal(note.reason)) {
                printFailure(note.path, reasonWords(language_, note));
            } else if (toldNotes_.insert(note.reason).second) {
                printFailure(note.path, withoutTurnsWords(language_, note));
            }
        }
    }
    for (std::size_t i = 0; i < report.files.size(); ++i) {
        const FileOutcome& outcome = report.files[i];
        if (outcome.failure) {
            const bool linesRemoved = report.kind == BatchKind::Tidy &&
                                      outcome.tidy == TidyOutcome::Tidied;
            printFailure(report.pathOf(i),
                         reasonWords(language_, *outcome.failure, linesRemoved));
        } else if (kind_ == BatchKind::Check && outcome.changed()) {
            // Told once the batches are done, when what --tidy would write is known.
            listed_.push_back({report.pathOf(i), diff_ || outcome.tidy == TidyOutcome::Tidied});
        }
    }
    for (const Failure& failure : report.otherFailures) {
        printFailure(failure.path, reasonWords(language_, failure));
        ++totals_.failedFolders;
        // A file named that is not there, or cannot be looked at, counts as a file that failed.
        if (failure.reason == Reason::System) {
            ++totals_.files.files;
            ++totals_.files.failed;
        }
    }
    const BatchCounts counts = report.counts();
    BatchCounts& sum = totals_.files;
    sum.files += counts.files;
    sum.onlyLinesRemoved += counts.onlyLinesRemoved;
    sum.formatted += counts.formatted;
    sum.changed += counts.changed;
    sum.unchanged += counts.unchanged;
    sum.failed += counts.failed;
    sum.notReached += counts.notReached;
    sum.notFormatted += counts.notFormatted;
    sum.notes += counts.notes;
}

void Run::tellJournalWait(const JournalWait& wait) {
    if (quiet_ || journalWaitTold_) {
        return;
    }
    journalWaitTold_ = true;
    progress_.print(journalWaitingLine(language_, wait.path, wait.holder, wait.stopped));
}

void Run::showProgress() {
    if (quiet_) {
        return;
    }
    const BatchProgress now = engine_.progress();
    if (now.phase == BatchPhase::Idle || now.total == 0) {
        return;
    }
    tellWaiting(now);
    const bool checking = kind_ == BatchKind::Check;
    const Text phase = now.phase == BatchPhase::Tidying
                           ? (checking ? Text::CheckingLines : Text::RemovingLines)
                           : (checking ? Text::CheckingLayout : Text::Formatting);
    const std::string phaseWords(words(phase, language_));
    if (now.phase != shownPhase_ || folder_ != shownFolder_) {
        shownPhase_ = now.phase;
        shownFolder_ = folder_;
        progress_.phase(say(language_, Text::PhaseLine,
                            {oneLine(folder_), phaseWords, std::to_string(now.total)}));
    }
    // Between two steps of pass 2 the file in hand is the one after those started.
    const std::int64_t done =
        now.phase == BatchPhase::Tidying ? now.done : std::min(now.started + 1, now.total);
    // The first and the last file of a phase are always shown; those between when due.
    const auto urgency = done <= 1 || done >= now.total ? ProgressLine::Urgency::Now
                                                        : ProgressLine::Urgency::WhenDue;
    progress_.progress(
        say(language_, Text::ProgressLine, {phaseWords, std::to_string(done), std::to_string(now.total)}),
        oneLine(plainPath(list_.folder(), list_.selectedName())), urgency);
}

void Run::tellWaiting(const BatchProgress& now) {
    const auto time = std::chrono::steady_clock::now();
    if (now.phase != BatchPhase::Formatting || now.done != endedSeen_) {
        endedSeen_ = now.phase == BatchPhase::Formatting ? now.done : -1;
        movedAt_ = time;
        return;
    }
    if (time - movedAt_ < quietWait_ || time - waitToldAt_ < quietWait_) {
        return;
    }
    const auto oldest = engine_.oldestRunning();
    const auto pid = oldest ? processes_.systemId(oldest->id) : std::nullopt;
    if (!pid) {
        return;
    }
    waitToldAt_ = time;
    const auto status = processStatus(*pid);
    const Text state = status && status->stopped ? Text::StateStopped : Text::StateRunning;
    progress_.print(say(language_, Text::WaitingLine,
                        {oneLine(oldest->path), std::to_string(*pid), words(state, language_)}));
}

void Run::tell(const Message& message) {
    switch (message.id) {
    case MessageId::NotFound:
        printFailure(message.path, reasonWords(language_, systemFailure(message.path, ENOENT)));
        ++totals_.failedFolders;
        return;
    case MessageId::FolderUnreadable:
        printFailure(message.path, say(language_, Text::FolderUnreadable));
        ++totals_.failedFolders;
        return;
    case MessageId::FormatterMissing:
        printFailure(message.path, say(language_, Text::FormatterMissing, {oneLine(folder_)}));
        ++totals_.failedFolders;
        return;
    case MessageId::JournalHeld:
        progress_.print(journalHeldLine(language_, Failure{message.path, Reason::JournalHeld, 0,
                                                           std::to_string(message.count)}));
        ++totals_.failedFolders;
        return;
    case MessageId::LeftAlone: // told from the batch's report, once it is complete
    case MessageId::ConfirmUndo: // never: a batch does not undo
    case MessageId::NothingToUndo:
    case MessageId::Undone:
    case MessageId::NotUndone:
    case MessageId::OpenFileFirst: // never: the chosen path is a folder, never empty
    case MessageId::Done:
        // The closing summary says it for the whole run.
        return;
    }
}

void Run::printFailure(const std::string& path, const std::string& reason) {
    progress_.print(say(language_, Text::FailureLine, {oneLine(path), oneLine(reason)}));
}

void Run::printSummary() {
    const auto n = [](std::int64_t value) { return std::to_string(value); };
    const BatchCounts& sum = totals_.files;
    std::string summary =
        kind_ == BatchKind::Check
            ? say(language_, Text::CheckSummary,
                  {n(sum.files), n(sum.changed), n(sum.unchanged), n(sum.failed)})
            : say(language_, Text::TidySummary,
                  {n(sum.files), n(sum.formatted), n(sum.onlyLinesRemoved), n(sum.unchanged),
                   n(sum.failed)});
    if (sum.notReached > 0) {
        summary += say(language_, Text::NotReachedPart, {n(sum.notReached)});
    }
    if (sum.notFormatted > 0) {
        summary += say(language_, Text::NotFormattedPart, {n(sum.notFormatted)});
    }
    if (sum.notes > 0) {
        summary += say(language_, Text::SkippedPart, {n(sum.notes)});
    }
    progress_.print(summary);
}

} // namespace

RunResult runWithoutWindow(const Invocation& invocation, Language language, const RunSeams& seams) {
    Run run(invocation, language, seams);
    return run.run();
}

} // namespace tarvelin::cli
