/*
 * Runs a batch over the folder of the chosen path in two passes: fileread() for each listed file,
 * then launchFormatter() for each. Both passes pick the file through File1's list index and
 * publish their progress in the shared state. The closing message and the failure report come
 * after that state has been reset.
 */
#include "engine/messages.h"
#include "engine/path_rules.h"
#include "engine/tidy_engine.h"

#include <string>

namespace tarvelin {
namespace {

// Ends the batch state however the batch ends.
class BatchScope {
public:
    BatchScope(TidyState& state, std::string folder) : state_(state) {
        state_.batchFolder = std::move(folder);
    }
    ~BatchScope() {
        state_.batchFolder.reset();
        state_.progress = BatchProgress{};
    }
    // A copy's destructor would reset the batch state while the batch still runs.
    BatchScope(const BatchScope&) = delete;
    BatchScope& operator=(const BatchScope&) = delete;

private:
    TidyState& state_;
};

} // namespace

void TidyEngine::Command2_Click() {
    if (batchRunning()) {
        return;
    }
    if (state_.chosenPath.empty()) {
        seams_.messages.showMessage(text::kOpenFile, text::kErrorTitle);
        return;
    }
    auto folder = folderText(state_.chosenPath);
    if (!folder) {
        seams_.messages.showMessage(text::kNotFound + state_.chosenPath, text::kErrorTitle);
        return;
    }
    // A click turned away above leaves the failures of the last batch in place.
    state_.failures.clear();
    failureKeys_.clear();
    state_.quitRequested = false;
    if (Status listed = state_.File1.setPath(folder.value()); !listed) {
        seams_.messages.showMessage(text::kFolderUnreadable + folder.value(), text::kErrorTitle);
        return;
    }
    {
        BatchScope scope(state_, folder.value());
        const ListSize firstBound = state_.File1.ListCount();
        for (ListSize i = 0; i < firstBound; ++i) {
            // Progress counts from 1: with three files, index 0 shows as 1 of 3.
            state_.progress = BatchProgress{1, i + 1, firstBound};
            state_.File1.setListIndex(i);
            fileread();
            // Leaves the whole function, so no formatter is launched and neither closing message
            // appears; the scope still resets the state.
            if (state_.quitRequested) {
                return;
            }
        }
        // Counted again, so that this pass follows the list as it stands now rather than the first
        // bound.
        const ListSize secondBound = state_.File1.ListCount();
        for (ListSize i = 0; i < secondBound; ++i) {
            state_.progress = BatchProgress{2, i + 1, secondBound};
            state_.File1.setListIndex(i);
            launchFormatter();
        }
    }
    seams_.messages.showMessage(text::kDonePrefix + std::to_string(state_.File1.ListCount()) +
                                    text::kDoneSuffix,
                                text::kDoneTitle);
    reportFailures();
}

void TidyEngine::reportFailures() {
    const auto& failures = state_.failures;
    if (failures.empty()) {
        return;
    }
    std::string message = text::kFailedFiles;
    const std::size_t listed = std::min<std::size_t>(failures.size(), text::kFailureLines);
    for (std::size_t i = 0; i < listed; ++i) {
        message += "\n" + failures[i].path + ": " + failures[i].reason;
    }
    // The last line gives the total, not the rest: with room for 10 lines, 12 failures show 10 and
    // the number 12.
    if (failures.size() > listed) {
        message += std::string("\n") + text::kMorePrefix + std::to_string(failures.size()) +
                   text::kMoreSuffix;
    }
    seams_.messages.showMessage(message, text::kErrorTitle);
}

} // namespace tarvelin
