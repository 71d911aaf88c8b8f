#include "engine/blank_line_removal.h"

#include "core/safe_replace.h"
#include "engine/line_rules.h"

namespace tarvelin {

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

} // namespace tarvelin
