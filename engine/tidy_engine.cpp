#include "engine/tidy_engine.h"

#include "engine/path_rules.h"

namespace tarvelin {

TidyEngine::TidyEngine(Seams seams) : seams_(seams) {}

void TidyEngine::Form_Load() { state_.keptLineCount = 0; }

void TidyEngine::setChosenPath(std::string path) {
    if (!batchRunning()) {
        state_.chosenPath = std::move(path);
    }
}

bool TidyEngine::dropFile(std::string path) {
    if (batchRunning()) {
        return false;
    }
    state_.chosenPath = std::move(path);
    pointListAtFolder();
    return true;
}

Status TidyEngine::pointListAtFolder() {
    auto folder = folderText(state_.chosenPath);
    if (!folder) {
        return folder.failure();
    }
    return state_.File1.setPath(folder.value());
}

void TidyEngine::selectEntry(ListSize index) {
    if (!batchRunning()) {
        state_.File1.setListIndex(index);
    }
}

Expected<std::string> TidyEngine::currentFolder() const {
    if (state_.batchFolder) {
        return *state_.batchFolder;
    }
    return folderText(state_.chosenPath);
}

void TidyEngine::record(Failure failure) {
    // The same failure again (a formatter that cannot start at all) is listed once.
    std::string key = failure.path;
    key.push_back('\0');
    key += failure.reason;
    if (failureKeys_.insert(std::move(key)).second) {
        state_.failures.push_back(std::move(failure));
    }
}

} // namespace tarvelin
