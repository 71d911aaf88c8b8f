#include "engine/path_rules.h"
#include "engine/tidy_engine.h"

namespace tarvelin {

void TidyEngine::Command1_Click() {
    if (!batchRunning()) {
        launchFormatter();
    }
}

void TidyEngine::launchFormatter() {
    if (state_.File1.ListIndex() < 0 || state_.chosenPath.empty()) {
        return;
    }
    auto folder = currentFolder();
    if (!folder) {
        record(folder.failure());
        return;
    }
    const std::string name = state_.File1.FileName();
    state_.currentFilePath = quotedPath(folder.value(), name);

    // No shell reads this vector, so the path needs no quotes: it is one argument, byte for byte.
    std::vector<std::string> argv;
    argv.reserve(kFormatterOptions.size() + 2);
    argv.push_back(seams_.program.folder() + "/" + kFormatterName);
    argv.insert(argv.end(), kFormatterOptions.begin(), kFormatterOptions.end());
    argv.push_back(plainPath(folder.value(), name));
    if (Status started = seams_.processes.start(argv); !started) {
        record(started.failure());
    }
}

} // namespace tarvelin
