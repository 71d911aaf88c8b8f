#include "engine/tidy_engine.h"

#include "core/file_bytes.h"
#include "core/text_checks.h"
#include "engine/blank_line_removal.h"
#include "engine/line_rules.h"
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
        seams_.messages.showMessage(Message{MessageId::OpenFileFirst});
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
    seams_.messages.showMessage(Message{MessageId::Done, state_.sources.count()});
    reportFailures();
}

void TidyEngine::reportFailures() {
    const auto& failures = state_.failures;
    if (failures.empty()) {
        return;
    }
    seams_.messages.showMessage(Message{MessageId::FailedFiles, 0, {}, failures});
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
        seams_.messages.showMessage(Message{MessageId::NotFound, 0, state_.chosenPath});
        return folder.failure();
    }
    if (Status listed = state_.sources.read(folder.value()); !listed) {
        seams_.messages.showMessage(Message{MessageId::FolderUnreadable, 0, folder.value()});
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
    key += std::to_string(static_cast<int>(failure.reason));
    key.push_back('\0');
    key += std::to_string(failure.error);
    key.push_back('\0');
    key += failure.detail;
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
            record(Failure{path, Reason::WideText});
            return;
        case TextKind::HoldsNul:
            // Not C text: splitting it at carriage returns would corrupt what it holds.
            record(Failure{path, Reason::HoldsNul});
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
