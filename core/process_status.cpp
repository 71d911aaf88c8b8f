#include "core/process_status.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace tarvelin {

std::optional<ProcessStatus> processStatus(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // "PID (NAME) STATE ..." where NAME may hold spaces and brackets: the state follows the
    // last ")".
    const auto name = line.rfind(')');
    if (name == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(line.substr(name + 1));
    std::string state;
    fields >> state;
    // After the state: ppid, pgrp, session, tty, tpgid, flags, minflt, cminflt, majflt,
    // cmajflt, then utime and stime.
    long long skipped = 0;
    for (int i = 0; i < 10; ++i) {
        fields >> skipped;
    }
    std::uint64_t user = 0, system = 0;
    fields >> user >> system;
    if (!fields || state.empty()) {
        return std::nullopt;
    }
    return ProcessStatus{state == "T" || state == "t", user + system};
}

} // namespace tarvelin
