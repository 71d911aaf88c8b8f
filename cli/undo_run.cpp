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

// Text and newline go out in one call and are flushed at once, so lines sent to both streams keep
// their order on a shared terminal.
void printLine(std::FILE* stream, const std::string& line) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// When `seconds` since the epoch was, in local time.
std::string localTime(std::int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // The "?" stays when the time cannot be broken down, such as a year too large for `tm`.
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

// How the run `run` is named: its roots (the folders it worked in for a journal that names
// none), those no other of them holds, sorted; or its journal folder.
std::string runNamedBy(const JournaledRun& run) {
    std::vector<std::string> folders;
    for (const JournaledRoot& root : rootsOf(run)) {
        folders.push_back(root.folder.path);
    }
    std::vector<std::string> roots;
    for (const std::string& folder : folders) {
        const bool below = std::any_of(folders.begin(), folders.end(), [&](const auto& other) {
            return other.size() < folder.size() && folder.starts_with(other);
        });
        if (!below) {
            roots.push_back(oneLine(folder));
        }
    }
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    std::string named;
    for (const std::string& root : roots) {
        named += (named.empty() ? "" : ", ") + root;
    }
    return named.empty() ? oneLine(run.path) : named;
}

// Whether `folder` is one of the roots `run` is known by.
bool isRootOf(const JournaledRun& run, const Folder& folder) {
    const FolderIdentity identity = identityOf(folder.fd());
    const std::vector<JournaledRoot> roots = rootsOf(run);
    return std::any_of(roots.begin(), roots.end(), [&](const JournaledRoot& root) {
        return sameIdentity(root.folder.identity(), identity);
    });
}

// The ID of `run`, as --list shows it and --run takes it: its journal folder's name.
std::string idOf(const JournaledRun& run) { return run.path.substr(run.path.rfind('/') + 1); }

// --undo --list: the runs kept that replaced something, the newest first; those on `folder`
// alone when one is given.
bool listRuns(const std::string& home, const Folder* folder, Language language) {
    const std::vector<FolderIdentity> ancestry =
        folder != nullptr ? ancestryOf(*folder) : std::vector<FolderIdentity>{};
    for (const JournaledRun& run : journaledRuns(home)) {
        if (!run.believed || !run.size || (folder != nullptr && !runHolds(run, ancestry))) {
            continue;
        }
        const auto entries = entriesOf(run);
        const std::size_t files = entries ? entries.value().entries.size() : 0;
        const Text kind = run.kind == "undo" ? Text::UndoKindUndo : Text::UndoKindTidy;
        printLine(stdout, say(language, Text::UndoListLine,
                              {idOf(run), localTime(run.began), say(language, kind),
                               runNamedBy(run), std::to_string(files),
                               std::to_string((*run.size + 1023) / 1024)}));
    }
    return true;
}

// The run an undo asked as `invocation` takes: the one --run names, or the last on `folder`
// (of all, without one); with --removed-too, an undo gives way to the run it undid, whose
// files it found removed.
RunToUndo chooseRun(const std::string& home, const Folder* folder, const Invocation& invocation) {
    RunToUndo found = invocation.runId.empty() ? lastRunOn(home, folder)
                                               : runNamed(home, invocation.runId);
    if (invocation.removedToo && found.run && found.run->kind == "undo" &&
        !found.run->undoes.empty()) {
        RunToUndo undone = runNamed(home, found.run->undoes);
        if (undone.run) {
            undone.skipped.insert(undone.skipped.begin(), found.skipped.begin(), found.skipped.end());
            return undone;
        }
    }
    return found;
}

// The command that undoes `run` again making its removed files, as the undo asked as
// `invocation` names it.
std::string removedTooCommand(const Invocation& invocation, const JournaledRun& run) {
    if (!invocation.runId.empty()) {
        return "tarvelin --undo --removed-too --run " + idOf(run);
    }
    const std::string path = invocation.paths.empty() ? std::string() : " " + invocation.paths.front();
    return "tarvelin --undo --removed-too" + oneLine(path);
}

// The folder PATH names for the undo asked as `invocation`, if it names one; false after
// telling why it cannot be opened.
bool openNamedFolder(const Invocation& invocation, Language language, std::optional<Folder>& folder) {
    if (invocation.paths.empty()) {
        return true;
    }
    auto text = folderText(invocation.paths.front());
    auto opened = text ? Folder::open(text.value()) : Expected<Folder>(text.failure());
    if (!opened) {
        printLine(stderr, say(language, Text::FailureLine,
                              {oneLine(invocation.paths.front()),
                               oneLine(reasonWords(language, opened.failure()))}));
        return false;
    }
    folder.emplace(std::move(opened.value()));
    return true;
}

// Tells the runs passed over that could not be believed (any of them may have been the one),
// and, when no run was found, that there is none.
void tellFound(const RunToUndo& found, const Invocation& invocation, const Folder* folder,
               Language language) {
    for (const Failure& skipped : found.skipped) {
        printLine(stderr, say(language, Text::FailureLine,
                              {oneLine(skipped.path), oneLine(reasonWords(language, skipped))}));
    }
    if (found.run) {
        return;
    }
    const std::string none = folder ? say(language, Text::NothingToUndoOn, {oneLine(folder->path())})
                                    : say(language, Text::NothingToUndo);
    printLine(stderr, invocation.runId.empty()
                          ? none
                          : say(language, Text::NoSuchRun, {oneLine(invocation.runId)}));
}

// Undoes `run` (with the runs that overlapped it, unless one run was named) as `invocation`
// asks, below `folder` when one is named.
UndoReport undoFound(const std::string& home, const JournaledRun& run, const Folder* folder,
                     const Invocation& invocation, Language language) {
    const WaitCalls calls{[language](const std::string& path, pid_t holder, bool stopped) {
                              printLine(stderr,
                                        journalWaitingLine(language, path, holder, stopped));
                          },
                          {}};
    // A PATH below the run's roots: only the files there.
    UndoRequest request{invocation.checkOnly, invocation.removedToo,
                        folder ? absolutePathOf(*folder) : std::string(), {}};
    if (folder && !isRootOf(run, *folder)) {
        // The undo of a part is known by that part.
        request.roots = {JournaledRoot{journaledFolderOf(*folder), invocation.paths.front(), true}};
    }
    return undoRuns(home,
                    invocation.runId.empty() ? overlappingRuns(home, run)
                                             : std::vector<JournaledRun>{run},
                    request, calls);
}

// Tells each file of `report` and the summary; whether every file is as before the run.
bool tellUndone(const UndoReport& report, const JournaledRun& run, const Invocation& invocation,
                Language language) {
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
    if (report.count(UndoOutcome::RemovedSince) > 0 && !invocation.removedToo) {
        printLine(stderr, say(language, Text::RemovedTooHint, {removedTooCommand(invocation, run)}));
    }
    return report.allAsBefore();
}

} // namespace

bool undoLastRun(const Invocation& invocation, Language language) {
    auto home = journalHome();
    std::optional<Folder> folder;
    if (home && !openNamedFolder(invocation, language, folder)) {
        return false;
    }
    const Folder* named = folder ? &*folder : nullptr;
    if (home && invocation.listRuns) {
        return listRuns(home.value(), named, language);
    }
    const RunToUndo found = home ? chooseRun(home.value(), named, invocation) : RunToUndo{};
    tellFound(found, invocation, named, language);
    if (!found.run) {
        return false;
    }
    const JournaledRun& run = *found.run;
    printLine(stderr,
              say(language, invocation.checkOnly ? Text::UndoCheckRunLine : Text::UndoRunLine,
                  {localTime(run.began), runNamedBy(run)}));
    const UndoReport report = undoFound(home.value(), run, named, invocation, language);
    if (report.stillGoing) {
        printLine(stderr, say(language, Text::RunStillGoing, {idOf(run)}));
        return false;
    }
    if (report.notBegun) {
        printLine(stderr, journalHeldLine(language, *report.notBegun));
        return false;
    }
    return tellUndone(report, run, invocation, language) && found.skipped.empty();
}

} // namespace tarvelin::cli
