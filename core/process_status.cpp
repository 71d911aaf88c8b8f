#include "core/process_status.h"

#include "core/file_bytes.h"
#include "core/text_fields.h"
#include "core/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

namespace tarvelin {

std::optional<ProcessStatus> parseProcessStat(std::string_view text) {
    // "PID (NAME) STATE ..." where NAME may hold spaces and brackets: the state follows the
    // last ")".
    const auto name = text.rfind(')');
    if (name == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(name + 1);
    const std::string_view state = takeSpacedField(rest);
    // A process that has ended and waits to be collected (Z, X) holds nothing any more: its
    // files were closed, its locks let go.
    if (state.size() != 1 || state == "Z" || state == "X") {
        return std::nullopt;
    }
    // After the state (field 3): fields 4 to 13, then utime and stime (14, 15), then fields
    // 16 to 21, then starttime (22).
    std::optional<std::uint64_t> user, system, start;
    for (int field = 4; field <= 22; ++field) {
        const std::string_view value = takeSpacedField(rest);
        // ppid and tty may be negative; only the fields read must be numbers.
        if (value.empty()) {
            return std::nullopt;
        }
        if (field == 14) {
            user = fieldNumber<std::uint64_t>(value);
        } else if (field == 15) {
            system = fieldNumber<std::uint64_t>(value);
        } else if (field == 22) {
            start = fieldNumber<std::uint64_t>(value);
        }
    }
    if (!user || !system || !start) {
        return std::nullopt;
    }
    return ProcessStatus{state == "T" || state == "t", *user + *system, *start};
}

std::optional<ProcessStatus> processStatusFrom(int fd) {
    const auto text = readToEnd(fd);
    return text ? parseProcessStat(*text) : std::nullopt;
}

std::optional<ProcessStatus> processStatus(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    return processStatusFrom(fd.get());
}

std::optional<std::string> procText(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    return readToEnd(fd.get());
}

} // namespace tarvelin
