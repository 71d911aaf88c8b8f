#pragma once

#include "tests/support/fake_seams.h"
#include "engine/batch_files.h"
#include "engine/last_run_undo.h"
#include "engine/tidy_engine.h"

#include <QtTest>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tarvelin {

// A message as a test failure shows it: its id and its data.
inline char* toString(const Message& message) {
    std::string text = "Message{" + std::to_string(static_cast<int>(message.id)) + ", " +
                       std::to_string(message.count) + ", \"" + message.path + "\"";
    const auto failures = [&](const char* name, const std::vector<Failure>& list) {
        text += std::string(", ") + name + "[";
        for (const Failure& failure : list) {
            text += "{" + failure.path + " " + std::to_string(static_cast<int>(failure.reason)) +
                    " " + std::to_string(failure.error) + " " + failure.detail + "}";
        }
        text += "]";
    };
    failures("failures", message.failures);
    text += ", unformatted[";
    for (const UnformattedFile& file : message.unformatted) {
        text += "{" + file.failure.path + " " +
                std::to_string(static_cast<int>(file.failure.reason)) + " " +
                std::to_string(file.failure.error) + " " + file.failure.detail +
                (file.linesRemoved ? " lines removed" : "") + "}";
    }
    text += "]";
    failures("notes", message.notes);
    return qstrdup((text + "}").c_str());
}

} // namespace tarvelin

namespace tarvelin::testing {

// What a test does between two steps of a running batch, as the window's events handled
// there would: go on, or stop the batch.
enum class Then { Go, Stop };

// An engine over recording fakes, driven as the window drives it: the batch advanced one step
// at a time, each message kept in order once its step returned. The process starter may be
// swapped for a real one.
struct EngineFixture {
    FakeSeams fakes;
    SourceList list;
    TidyEngine engine;
    std::string chosenPath;
    // Every message the engine gave, in order.
    std::vector<Message> shown;
    // Called after each step of a running batch that leaves a file in hand (one of pass 1
    // handled, the next of pass 2 reached), with its number from 1.
    std::function<Then(int)> atStep;
    int steps = 0;
    // Called each time the batch waits for a formatter to end, with its number from 1, as
    // the event that ends the wait; unset, the oldest process ends (FakeEnd::OnWait).
    std::function<Then(int)> atWait;
    int waits = 0;
    // How the undo's question is answered.
    bool answer = true;

    explicit EngineFixture(ProcessStarter* starter = nullptr,
                           std::size_t formatterBound = defaultFormatterBound())
        : engine(Seams{starter ? *starter : fakes.processes, fakes.program, &fakes.waits}, list,
                 formatterBound) {}

    // A file dropped: it becomes the chosen path and the list is pointed at its folder.
    void dropFile(const std::string& path) {
        chosenPath = path;
        if (ListedFolder listed = listChosenFolder(chosenPath, list); listed.message) {
            shown.push_back(std::move(*listed.message));
        }
    }

    // Drops `chosen` and selects the entry `name` of its folder.
    void select(const std::string& chosen, const std::string& name) {
        dropFile(chosen);
        const auto& entries = list.entries();
        const auto it = std::find(entries.begin(), entries.end(), name);
        QVERIFY(it != entries.end());
        list.select(it - entries.begin());
    }

    // "开始整理": the batch over the folder of the chosen path, advanced until it no longer
    // runs; then its formatters are followed as far as they have ended.
    void runBatch(BatchKind kind = BatchKind::Tidy, std::vector<std::string> onlyNames = {}) {
        BatchRequest request;
        request.kind = kind;
        request.chosenPath = chosenPath;
        request.onlyNames = std::move(onlyNames);
        run(std::move(request));
    }

    // The batch over `folder`, opened already.
    void runBatchIn(Folder folder, BatchKind kind) {
        BatchRequest request;
        request.kind = kind;
        request.folder.emplace(std::move(folder));
        run(std::move(request));
    }

    // The format button on the selected entry, then its end followed as far as it came.
    void formatSelected() {
        engine.formatOne(list.folder(), list.selectedName());
        followFormatters();
    }

    // Takes in the formatters that have ended, and keeps what the batches they complete tell.
    void followFormatters() {
        for (BatchStep step = engine.follow(); !step.messages.empty(); step = engine.follow()) {
            shown.insert(shown.end(), step.messages.begin(), step.messages.end());
        }
    }

    // Ends every formatter still running, as their ends come in, and follows them.
    void finishFormatters() {
        while (!fakes.processes.live.empty()) {
            fakes.processes.endOldest();
            followFormatters();
        }
        followFormatters();
    }

    // Ctrl+Z on the folder of the list: its question answered with `answer`.
    void undoLastRun() {
        // As the window's session does: the last batch's journal ends before the undo looks.
        engine.endOwnJournal();
        const UndoQuestion question = askUndo(list.folder());
        shown.insert(shown.end(), question.told.begin(), question.told.end());
        if (!question.question) {
            return;
        }
        shown.push_back(*question.question);
        if (!answer) {
            return;
        }
        const UndoTold told = undoAsked(question, &fakes.waits);
        shown.insert(shown.end(), told.messages.begin(), told.messages.end());
        if (told.done && question.folder) {
            (void)list.read(*question.folder);
        }
    }

    const std::vector<Message>& messages() const { return shown; }

    // The ids of the messages given since the `from`th.
    std::vector<MessageId> idsSince(std::size_t from = 0) const {
        std::vector<MessageId> ids;
        for (std::size_t i = from; i < shown.size(); ++i) {
            ids.push_back(shown[i].id);
        }
        return ids;
    }

private:
    void run(BatchRequest request) {
        const std::vector<Message> refused = engine.begin(std::move(request));
        shown.insert(shown.end(), refused.begin(), refused.end());
        while (engine.batchRunning()) {
            const BatchStep step = engine.advance();
            shown.insert(shown.end(), step.messages.begin(), step.messages.end());
            if (engine.batchRunning() && between(step.kind) == Then::Stop) {
                engine.stop();
            }
        }
        followFormatters();
    }

    // What the test does after a step of `kind` of a batch that still runs.
    Then between(StepKind kind) {
        if (kind == StepKind::WaitsForTurn) {
            ++waits;
            if (atWait) {
                return atWait(waits);
            }
            if (fakes.processes.ends == FakeEnd::OnWait) {
                fakes.processes.endOldest();
            }
            return Then::Go;
        }
        if (kind == StepKind::Tidied || kind == StepKind::Reached) {
            ++steps;
            return atStep ? atStep(steps) : Then::Go;
        }
        return Then::Go;
    }
};

// Each file's outcome of both passes in `report`, in list order.
inline std::vector<std::pair<TidyOutcome, FormatOutcome>> kinds(const BatchReport& report) {
    std::vector<std::pair<TidyOutcome, FormatOutcome>> kinds;
    for (const FileOutcome& outcome : report.files) {
        kinds.emplace_back(outcome.tidy, outcome.format);
    }
    return kinds;
}

} // namespace tarvelin::testing
