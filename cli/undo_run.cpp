#include "cli/undo_run.h"

#include "cli/texts.h"
#include "core/run_journal.h"
#include "engine/path_rules.h"
#include "engine/run_undo.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace tarvelin::cli {
namespace {

void printLine(std::FILE* stream, const std::string& line) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// When `seconds` since the epoch was, in local time.
std::string localTime(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[32] = "?";
    if (::localtime_r(&time, &parts) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    }
    return text;
}

// The words of what became of `file`; empty for a file put back, which is counted only.
std::string outcomeWords(const UndoneFile& file, Language language) {
    switch (file.outcome) {
    case UndoOutcome::Restored:
    case UndoOutcome::WouldRestore:
    case UndoOutcome::BroughtBack:
        return {};
    case UndoOutcome::AlreadyAsBefore:
        return say(language, Text::UndoAlreadyAsBefore);
    case UndoOutcome::ChangedSince:
    case UndoOutcome::RemovedSince:
    case UndoOutcome::FolderGone:
    case UndoOutcome::Failed:
    case UndoOutcome::Skipped:
        break;
    }
    const std::string why = file.failure ? reasonWords(language, *file.failure) : std::string();
    return file.outcome == UndoOutcome::Failed ? say(language, Text::UndoFailed, {why}) : why;
}

// How a run is named: the folders it was started on (those of its folders no other of them
// holds), sorted.
std::string rootsOf(const std::vector<JournaledFolder>& folders) {
    std::vector<std::string> roots;
    for (const JournaledFolder& folder : folders) {
        const bool below = std::any_of(folders.begin(), folders.end(), [&](const auto& other) {
            return other.path.size() < folder.path.size() && folder.path.starts_with(other.path);
        });
        if (!below) {
            roots.push_back(oneLine(folder.path));
        }
    }
    std::sort(roots.begin(), roots.end());
    std::string named;
    for (const std::string& root : roots) {
        named += (named.empty() ? "" : ", ") + root;
    }
    return named;
}

} // namespace

bool undoLastRun(const Invocation& invocation, Language language) {
    auto home = journalHome();
    std::optional<Folder> folder;
    if (home && !invocation.paths.empty()) {
        auto text = folderText(invocation.paths.front());
        auto opened = text ? Folder::open(text.value()) : Expected<Folder>(text.failure());
        if (!opened) {
            printLine(stderr, say(language, Text::FailureLine,
                                  {oneLine(invocation.paths.front()),
                                   oneLine(reasonWords(language, opened.failure()))}));
            return false;
        }
        folder.emplace(std::move(opened.value()));
    }
    const RunToUndo found =
        home ? lastRunOn(home.value(), folder ? &*folder : nullptr) : RunToUndo{};
    // The runs passed over that could not be believed: any of them may have been the one.
    for (const Failure& skipped : found.skipped) {
        printLine(stderr, say(language, Text::FailureLine,
                              {oneLine(skipped.path), oneLine(reasonWords(language, skipped))}));
    }
    const auto& run = found.run;
    if (!run) {
        printLine(stderr, folder ? say(language, Text::NothingToUndoOn, {oneLine(folder->path())})
                                 : say(language, Text::NothingToUndo));
        return false;
    }
    printLine(stderr,
              say(language, invocation.checkOnly ? Text::UndoCheckRunLine : Text::UndoRunLine,
                  {localTime(run->began),
                   run->folders.empty() ? oneLine(run->path) : rootsOf(run->folders)}));
    const WaitCalls calls{[language](const std::string& path, pid_t holder, bool stopped) {
                              printLine(stderr,
                                        journalWaitingLine(language, path, holder, stopped));
                          },
                          {}};
    const UndoReport report =
        undoRun(home.value(), *run, invocation.checkOnly, invocation.removedToo, calls);
    if (report.notBegun) {
        printLine(stderr, journalHeldLine(language, *report.notBegun));
        return false;
    }
    for (const UndoneFile& file : report.files) {
        if (file.outcome == UndoOutcome::WouldRestore) {
            printLine(stdout, oneLine(file.path));
        }
        if (const std::string words = outcomeWords(file, language); !words.empty()) {
            printLine(stderr,
                      say(language, Text::FailureLine, {oneLine(file.path), oneLine(words)}));
        }
    }
    const auto n = [](std::size_t value) { return std::to_string(value); };
    const std::size_t put = invocation.checkOnly ? report.count(UndoOutcome::WouldRestore)
                                                 : report.count(UndoOutcome::Restored) +
                                                       report.count(UndoOutcome::BroughtBack);
    const std::size_t already = report.count(UndoOutcome::AlreadyAsBefore);
    printLine(
        stderr,
        say(language, invocation.checkOnly ? Text::UndoCheckSummary : Text::UndoSummary,
            {n(report.files.size()), n(put), n(already), n(report.files.size() - put - already)}));
    return report.allAsBefore() && found.skipped.empty();
}

} // namespace tarvelin::cli
