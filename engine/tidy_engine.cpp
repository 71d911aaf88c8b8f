#include "engine/tidy_engine.h"

#include "core/file_bytes.h"
#include "core/text_checks.h"
#include "engine/blank_line_removal.h"
#include "engine/line_rules.h"
#include "engine/messages.h"
#include "engine/path_rules.h"

#include <cerrno>
#include <new>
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
    BatchScope(const BatchScope&) = delete;
    BatchScope& operator=(const BatchScope&) = delete;

private:
    TidyState& state_;
};

} // namespace

TidyEngine::TidyEngine(Seams seams) : seams_(seams) {}

void TidyEngine::runBatch() {
    if (batchRunning()) {
        return;
    }
    if (state_.chosenPath.empty()) {
        seams_.messages.showMessage(text::kOpenFile, text::kErrorTitle);
        return;
    }
    state_.failures.clear();
    failureKeys_.clear();
    state_.quitRequested = false;
    auto folder = listChosenFolder();
    if (!folder) {
        return;
    }
    {
        BatchScope scope(state_, folder.value());
        const ListSize firstBound = state_.sources.count();
        for (ListSize i = 0; i < firstBound; ++i) {
            state_.progress = BatchProgress{1, i + 1, firstBound};
            state_.sources.select(i);
            tidyFile();
            if (state_.quitRequested) {
                return;
            }
        }
        const ListSize secondBound = state_.sources.count();
        for (ListSize i = 0; i < secondBound; ++i) {
            state_.progress = BatchProgress{2, i + 1, secondBound};
            state_.sources.select(i);
            startFormatter();
        }
    }
    seams_.messages.showMessage(text::kDonePrefix + std::to_string(state_.sources.count()) +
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
    if (failures.size() > listed) {
        message += std::string("\n") + text::kMorePrefix + std::to_string(failures.size()) +
                   text::kMoreSuffix;
    }
    seams_.messages.showMessage(message, text::kErrorTitle);
}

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
    // Whatever fails here is told by listChosenFolder; the drop itself was taken.
    (void)listChosenFolder();
    return true;
}

Expected<std::string> TidyEngine::listChosenFolder() {
    auto folder = folderText(state_.chosenPath);
    if (!folder) {
        seams_.messages.showMessage(text::kNotFound + state_.chosenPath, text::kErrorTitle);
        return folder.failure();
    }
    if (Status listed = state_.sources.read(folder.value()); !listed) {
        seams_.messages.showMessage(text::kFolderUnreadable + folder.value(), text::kErrorTitle);
        return listed.failure();
    }
    return folder;
}

void TidyEngine::selectEntry(ListSize index) {
    if (!batchRunning()) {
        state_.sources.select(index);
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

void TidyEngine::tidyFile() {
    if (state_.sources.selected() < 0) {
        return;
    }
    auto folder = currentFolder();
    if (!folder) {
        record(folder.failure());
        return;
    }
    // The path is fixed here: whatever the window does at the yield, this file is written.
    const std::string path = plainPath(folder.value(), state_.sources.selectedName());

    auto opened = openRegularFile(path);
    if (seams_.yield.yieldOnce() == AfterYield::Quit) {
        state_.quitRequested = true;
        return;
    }
    if (!opened) {
        record(opened.failure());
        return;
    }
    try {
        auto bytes = FileBytes::readAll(opened.value(), path);
        if (!bytes) {
            record(bytes.failure());
            return;
        }
        switch (classifyText(bytes.value().view())) {
        case TextKind::WideByteOrderMark:
            record(Failure{path, "UTF-16 or UTF-32 text, left as it is"});
            return;
        case TextKind::HoldsNul:
            // Not C text: splitting it at carriage returns would corrupt what it holds.
            record(Failure{path, "holds a NUL byte, so it is not C text; left as it is"});
            return;
        case TextKind::Narrow:
            break;
        }
        KeptLines kept = keepNonEmptyLines(bytes.value().view());
        if (kept.changed) {
            if (Status written = writeKeptLines(path, opened.value().info, bytes.value().view(), kept.lines); !written) {
                record(written.failure());
                return;
            }
        }
    } catch (const std::bad_alloc&) {
        record(systemFailure(path, ENOMEM));
    }
}

void TidyEngine::formatSelected() {
    if (!batchRunning()) {
        startFormatter();
    }
}

void TidyEngine::startFormatter() {
    if (state_.sources.selected() < 0 || state_.chosenPath.empty()) {
        return;
    }
    auto folder = currentFolder();
    if (!folder) {
        record(folder.failure());
        return;
    }
    const std::string name = state_.sources.selectedName();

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
