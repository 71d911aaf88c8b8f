/*
 * Writes kept lines in as few pieces as their layout in the text allows. Lines that touch grow one
 * pending run, which is flushed when the next line starts elsewhere or its line end is not the one
 * stored behind it. The first failed write stops the loop, and its status goes back to
 * writeAndCommit().
 */
#include "engine/blank_line_removal.h"

#include "core/safe_replace.h"

namespace tarvelin {

Status writeKeptLines(Expected<SafeReplace> begun, std::string_view text, const KeptLines& kept) {
    return writeAndCommit(std::move(begun), [&](SafeReplace& out) {
        const char* runBegin = nullptr;
        const char* runEnd = nullptr;
        Status status = success();
        const auto flushRun = [&] {
            if (runBegin && status) {
                status = out.write(
                    std::string_view(runBegin, static_cast<std::size_t>(runEnd - runBegin)));
            }
            runBegin = nullptr;
        };
        for (const std::string_view line : kept.lines) {
            const char* const lineEnd = line.data() + line.size();
            // With the empty line of "a\n\nb\n" dropped, the run "a\n" ends at offset 2 but "b"
            // starts at 3, so the run goes out first.
            if (!runBegin || line.data() != runEnd) {
                flushRun();
                runBegin = line.data();
            }
            runEnd = lineEnd;
            const std::string_view end = writtenLineEnd(text, line, kept.lastLineEnd);
            if (end.data() == lineEnd) {
                // The line end stands in the text right after the line: part of the run.
                runEnd += end.size();
            } else {
                flushRun();
                if (status) {
                    status = out.write(end);
                }
            }
            if (!status) {
                return status;
            }
        }
        flushRun();
        return status;
    });
}

} // namespace tarvelin
