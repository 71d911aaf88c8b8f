#include "cli/tidy_run.h"

#include "cli/progress_line.h"
#include "cli/reason_words.h"
#include "cli/terminal_seams.h"
#include "engine/folder_walk.h"
#include "engine/path_rules.h"
#include "engine/executable_folder.h"
#include "engine/posix_process_starter.h"
#include "engine/tidy_engine.h"

#include "core/process_status.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <unistd.h>

namespace tarvelin::cli {
namespace {

// How long a run may wait on its formatters without a word.
constexpr auto kQuietWait = std::chrono::seconds(5);

// What a run came to, file by file and folder by folder.
struct Totals {
    std::int64_t files = 0;
    std::int64_t linesRemoved = 0; // Check: would be
    std::int64_t formatted = 0;    // Check: would be
    std::int64_t changed = 0;      // either, or both
    std::int64_t unchanged = 0;
    std::int64_t failedFiles = 0;
    std::int64_t failedFolders = 0;
};

// The run over the folders: the engine and its seams, the progress line and the totals.
class Run {
public:
    Run(const Invocation& invocation, Language language)
        : language_(language),
          kind_(invocation.mode == Mode::Check ? BatchKind::Check : BatchKind::Tidy),
          walk_(invocation.depth), paths_(invocation.paths),
          progress_(STDERR_FILENO, progressStyleFor(STDERR_FILENO), terminalWidth(STDERR_FILENO)),
          yield_(processes_, interruption_, [this] { showProgress(); }),
          messages_([this](const Message& message) { tell(message); }),
          engine_(Seams{yield_, messages_, processes_, program_}) {}

    RunResult run();

private:
    // Walks the folders of the paths, each once; a path that names nothing is told here.
    void walkFolders();
    // The engine's batch over the walk's folder `index`, followed until its last formatter
    // has ended. A folder the walk no longer finds as it saw it is told, and not touched.
    void runFolder(std::size_t index);
    // Counts the outcomes of the batch just run, and lists what a check found.
    void tally();
    void showProgress();
    // While no formatter has ended for kQuietWait, says every kQuietWait which one the run
    // waits for, and whether it is stopped.
    void tellWaiting(const BatchProgress& now);
    void tell(const Message& message);
    void printFailure(const std::string& path, const std::string& reason);
    void printSummary();

    Language language_;
    BatchKind kind_;
    FolderWalk walk_;
    std::vector<std::string> paths_;
    ProgressLine progress_;
    Interruption interruption_;
    PosixProcessStarter processes_;
    ExecutableFolder program_;
    TerminalYield yield_;
    TerminalMessages messages_;
    TidyEngine engine_;
    Totals totals_;
    // The phase last shown, and the folder it was shown for.
    BatchPhase shownPhase_ = BatchPhase::Idle;
    std::string shownFolder_;
    std::string folder_;
    // The files of the folder in hand told as left alone, listed or not (a link, say).
    std::set<std::string> failedPaths_;
    // The failures of the folder in hand told so far, as path and words joined by a NUL byte.
    std::set<std::string> toldFailures_;
    // The reasons of the notes told so far in the run.
    std::set<Reason> toldNotes_;
    // The formatters ended when that count last moved, and when; when the run last said what
    // it waits for.
    std::int64_t endedSeen_ = -1;
    std::chrono::steady_clock::time_point movedAt_{};
    std::chrono::steady_clock::time_point waitToldAt_{};
};

RunResult Run::run() {
    walkFolders();
    for (std::size_t index = 0; index < walk_.folders().size(); ++index) {
        if (interruption_.happened()) {
            break;
        }
        runFolder(index);
    }
    progress_.finish();
    if (interruption_.happened()) {
        progress_.print(say(language_, Text::Interrupted));
    }
    printSummary();
    if (interruption_.happened()) {
        return RunResult::Interrupted;
    }
    const bool failed = totals_.failedFiles > 0 || totals_.failedFolders > 0;
    const bool wouldChange = kind_ == BatchKind::Check && totals_.changed > 0;
    return failed || wouldChange ? RunResult::NotAll : RunResult::AllHandled;
}

void Run::walkFolders() {
    for (const std::string& path : paths_) {
        auto folder = folderText(path);
        if (!folder) {
            printFailure(path, reasonWords(language_, folder.failure()));
            ++totals_.failedFolders;
            continue;
        }
        // A file of the working folder named without a folder: "./", never the empty path.
        walk_.add(folder.value().empty() ? std::string("./") : folder.value());
    }
    for (const Failure& failure : walk_.failures()) {
        printFailure(failure.path, reasonWords(language_, failure));
        ++totals_.failedFolders;
    }
}

void Run::runFolder(std::size_t index) {
    const WalkedFolder& walked = walk_.folders()[index];
    folder_ = walked.path;
    failedPaths_.clear();
    toldFailures_.clear();
    if (!walked.opened) {
        // The batch reads the path as the window does, and tells why it cannot.
        engine_.setChosenPath(walked.path);
        engine_.runBatch(kind_);
    } else if (auto folder = walk_.open(index)) {
        engine_.runBatchIn(std::move(folder.value()), kind_);
    } else {
        printFailure(folder.failure().path, reasonWords(language_, folder.failure()));
        ++totals_.failedFolders;
        return;
    }
    showProgress();
    while (engine_.formattersRunning()) {
        if (yield_.waitOnce() == AfterYield::Quit) {
            return; // started formatters finish on their own; their files are not counted
        }
        engine_.followFormatters();
    }
    engine_.followFormatters();
    tally();
}

void Run::tally() {
    const TidyState& state = engine_.state();
    const auto& entries = state.sources.entries();
    std::set<std::string> unlisted = failedPaths_;
    for (std::size_t i = 0; i < state.outcomes.size() && i < entries.size(); ++i) {
        const FileOutcome& outcome = state.outcomes[i];
        const std::string path = plainPath(state.sources.folder(), entries[i]);
        unlisted.erase(path);
        ++totals_.files;
        totals_.linesRemoved += outcome.emptyLinesRemoved ? 1 : 0;
        totals_.formatted += outcome.formatted ? 1 : 0;
        if (outcome.failed || failedPaths_.count(path) != 0) {
            ++totals_.failedFiles;
        } else if (outcome.emptyLinesRemoved || outcome.formatted) {
            ++totals_.changed;
            if (kind_ == BatchKind::Check) {
                const std::string line = oneLine(path) + "\n";
                progress_.finish();
                (void)::write(STDOUT_FILENO, line.data(), line.size());
            }
        } else {
            ++totals_.unchanged;
        }
    }
    // Entries the list leaves out (links, FIFOs and the like) that were told as left alone.
    totals_.files += static_cast<std::int64_t>(unlisted.size());
    totals_.failedFiles += static_cast<std::int64_t>(unlisted.size());
}

void Run::showProgress() {
    const TidyState& state = engine_.state();
    const BatchProgress& now = state.progress;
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
    // Pass 2 yields before each start: the file in hand is the one after those started.
    const std::int64_t done =
        now.phase == BatchPhase::Tidying ? now.done : std::min(now.started + 1, now.total);
    // The first and the last file of a phase are always shown; those between when due.
    const auto urgency = done <= 1 || done >= now.total ? ProgressLine::Urgency::Now
                                                        : ProgressLine::Urgency::WhenDue;
    progress_.progress(
        say(language_, Text::ProgressLine, {phaseWords, std::to_string(done), std::to_string(now.total)}),
        oneLine(plainPath(state.sources.folder(), state.sources.selectedName())), urgency);
}

void Run::tellWaiting(const BatchProgress& now) {
    const auto time = std::chrono::steady_clock::now();
    if (now.phase != BatchPhase::Formatting || now.done != endedSeen_) {
        endedSeen_ = now.phase == BatchPhase::Formatting ? now.done : -1;
        movedAt_ = time;
        return;
    }
    if (time - movedAt_ < kQuietWait || time - waitToldAt_ < kQuietWait) {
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
    case MessageId::FailedFiles:
    case MessageId::UnformattedFiles:
        for (const Failure& failure : message.failures) {
            const std::string words = reasonWords(language_, failure);
            // A file the formatter refuses for the reason pass 1 gave is told once.
            if (!toldFailures_.insert(failure.path + '\0' + words).second) {
                continue;
            }
            printFailure(failure.path, words);
            if (failure.path == folder_ || failure.path + "/" == folder_) {
                ++totals_.failedFolders;
            } else {
                failedPaths_.insert(failure.path);
            }
        }
        return;
    case MessageId::FormattingNotes:
        // Told once a run: the files were formatted all the same.
        for (const Failure& note : message.failures) {
            if (toldNotes_.insert(note.reason).second) {
                printFailure(note.path, reasonWords(language_, note));
            }
        }
        return;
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
    if (kind_ == BatchKind::Check) {
        progress_.print(say(language_, Text::CheckSummary,
                            {n(totals_.files), n(totals_.changed), n(totals_.unchanged),
                             n(totals_.failedFiles)}));
        return;
    }
    progress_.print(say(language_, Text::TidySummary,
                        {n(totals_.files), n(totals_.linesRemoved), n(totals_.formatted),
                         n(totals_.unchanged), n(totals_.failedFiles)}));
}

} // namespace

RunResult runWithoutWindow(const Invocation& invocation, Language language) {
    Run run(invocation, language);
    return run.run();
}

} // namespace tarvelin::cli
