#include "engine/line_rules.h"
#include "engine/path_rules.h"
#include "core/safe_replace.h"
#include "core/text_checks.h"
#include "engine/tidy_engine.h"

#include <cerrno>
#include <new>

namespace tarvelin {
namespace {

// Writes the kept lines of `text`, each followed by CR LF, over the file at `path`. Kept lines
// that already stand one after the other with CR LF in the text go out as one run of bytes.
Status writeKeptLines(const std::string& path, const struct stat& original, std::string_view text,
                      const std::vector<std::string_view>& lines) {
    auto replace = SafeReplace::begin(path, original);
    if (!replace) {
        return replace.failure();
    }
    SafeReplace& out = replace.value();
    const char* const textEnd = text.data() + text.size();
    const char* runBegin = nullptr;
    const char* runEnd = nullptr;
    Status status = success();
    const auto flushRun = [&] {
        if (runBegin && status) {
            status = out.write(std::string_view(runBegin, static_cast<std::size_t>(runEnd - runBegin)));
        }
        runBegin = nullptr;
    };
    for (const std::string_view line : lines) {
        const char* const lineEnd = line.data() + line.size();
        if (!runBegin || line.data() != runEnd) {
            flushRun();
            runBegin = line.data();
        }
        runEnd = lineEnd;
        if (textEnd - lineEnd >= 2 && lineEnd[0] == '\r' && lineEnd[1] == '\n') {
            runEnd += 2;
        } else {
            flushRun();
            if (status) {
                status = out.write(kLineEnd);
            }
        }
        if (!status) {
            return status;
        }
    }
    flushRun();
    if (!status) {
        return status;
    }
    return out.commit();
}

} // namespace

void TidyEngine::fileread() {
    state_.keptLineCount = 0;
    state_.lineBuffer.clear();
    if (state_.File1.ListIndex() < 0) {
        return;
    }
    auto folder = currentFolder();
    if (!folder) {
        record(folder.failure());
        return;
    }
    // The path is fixed here: whatever the window does at the yield, this file is written.
    const std::string path = plainPath(folder.value(), state_.File1.FileName());
    state_.currentFilePath = path;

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
        state_.keptLineCount = static_cast<std::int64_t>(kept.lines.size());
        state_.lineBuffer.assign(std::move(bytes.value()), std::move(kept.lines));
    } catch (const std::bad_alloc&) {
        state_.lineBuffer.clear();
        record(systemFailure(path, ENOMEM));
    }
}

} // namespace tarvelin
