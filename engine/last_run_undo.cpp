/*
 * Undoes the last run in two steps, with the user's answer between them. The first step looks the
 * run up in the journals and gives either a question or the messages to show instead. It also
 * stores the journal home and the run in the `UndoQuestion`, which the second step takes back to
 * do the undo. Failures met while looking travel in `left` until one of the steps tells them.
 */
#include "engine/last_run_undo.h"

#include "engine/batch_journal.h"
#include "engine/run_lookup.h"
#include "engine/run_undo.h"

namespace tarvelin {
namespace {

// The folder at `path`, when there is one to open there.
std::optional<Folder> openedIfThere(const std::string& path) {
    // An empty path is never opened, and why an open failed is dropped: both come out as no
    // folder.
    auto opened = path.empty() ? Expected<Folder>(Failure{}) : Folder::open(path);
    return opened ? std::optional<Folder>(std::move(opened.value())) : std::nullopt;
}

// Adds to `told` the message naming what was left, when anything was.
void tellLeft(std::vector<Message>& told, std::vector<Failure> left) {
    if (!left.empty()) {
        told.push_back(Message::notUndone(std::move(left)));
    }
}

} // namespace

UndoQuestion askUndo(const std::string& folderPath) {
    UndoQuestion asked;
    auto home = journalHome();
    asked.folder = openedIfThere(folderPath);
    // A null folder asks for the last run of all.
    RunToUndo found = home ? lastRunOn(home.value(), asked.folder ? &*asked.folder : nullptr)
                           : RunToUndo{};
    const auto& run = found.run;
    const auto entries = run ? entriesOf(*run) : Expected<JournalContents>(Failure{});
    // What of the journals could not be believed is named, whether or not a run is undone.
    asked.left = std::move(found.skipped);
    if (!run || !entries || entries.value().entries.empty()) {
        asked.told.push_back(Message{MessageId::NothingToUndo, 0, folderPath});
        // A run whose entries were read but came to none has its own skipped failures told too.
        if (run && entries) {
            asked.left.insert(asked.left.end(), run->skipped.begin(), run->skipped.end());
            asked.left.insert(asked.left.end(), entries.value().skipped.begin(),
                              entries.value().skipped.end());
        }
        tellLeft(asked.told, std::move(asked.left));
        asked.left.clear();
        return asked;
    }
    const std::vector<JournaledRoot> roots = rootsOf(*run);
    // The first root names the run, even when it has several; without roots the asked path stands
    // in.
    const std::string shown = roots.empty() ? folderPath : roots.front().folder.path;
    const auto count = static_cast<long long>(entries.value().entries.size());
    asked.question = Message{MessageId::ConfirmUndo, count, shown};
    asked.home = home.value();
    asked.run = *run;
    return asked;
}

UndoTold undoAsked(const UndoQuestion& question, WaitWatch* waits) {
    UndoTold told;
    // Without a run, `done` stays false and nothing is told.
    if (!question.run) {
        return told;
    }
    // Runs that overlapped on a folder go back together, the newest first.
    const UndoReport report = undoRuns(question.home, overlappingRuns(question.home, *question.run),
                                       UndoRequest{}, waitCallsFor(waits));
    std::vector<Failure> left = question.left;
    if (report.notBegun) {
        if (auto held = journalHeldMessage(*report.notBegun)) {
            told.messages.push_back(std::move(*held));
        }
        // Failures found while asking are told even when the undo did not begin.
        tellLeft(told.messages, std::move(left));
        return told;
    }
    for (const UndoneFile& file : report.files) {
        if (file.failure) {
            left.push_back(*file.failure);
        }
    }
    // With three files restored and two failed, this counts 3, and the two follow the failures
    // already in `left`.
    told.messages.push_back(
        Message{MessageId::Undone, static_cast<long long>(report.count(UndoOutcome::Restored))});
    tellLeft(told.messages, std::move(left));
    told.done = true;
    return told;
}

} // namespace tarvelin
