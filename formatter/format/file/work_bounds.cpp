#include "formatter/format/file/work_bounds.h"

#include "core/process_status.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <sys/resource.h>

namespace tarvelin::formatter {
namespace {

// The most processor time formatting one file may take.
constexpr std::chrono::milliseconds kLongestTimeBound = std::chrono::minutes(10);
// The time bound of an empty file, and what each MiB adds.
constexpr std::chrono::milliseconds kTimeBoundBase = std::chrono::seconds(20);
constexpr std::chrono::milliseconds kTimeBoundPerMiB = std::chrono::seconds(60);

// The whole text of a small file of the system, empty when it cannot be read.
std::string readSystemFile(const std::string& path) {
    return procText(path).value_or(std::string());
}

// The decimal number at the start of `text`, if there is one.
std::optional<std::uint64_t> leadingNumber(std::string_view text) {
    std::uint64_t value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (parsed.ec != std::errc() || parsed.ptr == text.data()) {
        return std::nullopt;
    }
    return value;
}

// The number after "`key` " on a line of `text` (as in /proc/meminfo or memory.stat).
std::optional<std::uint64_t> keyedNumber(std::string_view text, std::string_view key) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.starts_with(key) && line.size() > key.size() &&
            (line[key.size()] == ' ' || line[key.size()] == ':')) {
            line.remove_prefix(key.size() + 1);
            line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
            return leadingNumber(line);
        }
    }
    return std::nullopt;
}

// The kernel's estimate of the memory available for new work without swapping.
std::optional<std::uint64_t> kernelAvailable() {
    const auto kib = keyedNumber(readSystemFile("/proc/meminfo"), "MemAvailable");
    return kib ? std::optional<std::uint64_t>(*kib << 10) : std::nullopt;
}

// The path of this process's group in hierarchy `controller` of /proc/self/cgroup ("memory"
// for version 1, "" for the unified version 2).
std::optional<std::string> ownGroup(std::string_view controller) {
    const std::string text = readSystemFile("/proc/self/cgroup");
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = std::string_view(text).substr(at, end - at);
        at = end + 1;
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) {
            continue;
        }
        const std::string_view names = line.substr(first + 1, second - first - 1);
        if (names == controller) {
            return std::string(line.substr(second + 1));
        }
    }
    return std::nullopt;
}

// What is left below the limit of a version 1 memory group, its parents' limits included;
// file pages the kernel may drop count as free.
std::optional<std::uint64_t> groupV1Available() {
    const auto group = ownGroup("memory");
    if (!group) {
        return std::nullopt;
    }
    const std::string folder = "/sys/fs/cgroup/memory" + *group;
    const std::string stat = readSystemFile(folder + "/memory.stat");
    const auto limit = keyedNumber(stat, "hierarchical_memory_limit");
    const auto usage = leadingNumber(readSystemFile(folder + "/memory.usage_in_bytes"));
    if (!limit || !usage) {
        return std::nullopt;
    }
    const std::uint64_t used =
        *usage - std::min(*usage, keyedNumber(stat, "total_inactive_file").value_or(0));
    return *limit > used ? *limit - used : 0;
}

// What is left below the tightest memory.max of a version 2 group and its parents.
std::optional<std::uint64_t> groupV2Available() {
    auto group = ownGroup("");
    if (!group) {
        return std::nullopt;
    }
    std::optional<std::uint64_t> least;
    for (std::string path = *group; !path.empty(); path.resize(path.rfind('/'))) {
        for (const char* root : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
            const std::string folder = root + path;
            const auto limit = leadingNumber(readSystemFile(folder + "/memory.max")); // or "max"
            const auto current = leadingNumber(readSystemFile(folder + "/memory.current"));
            if (limit && current) {
                const std::uint64_t used =
                    *current -
                    std::min(*current,
                             keyedNumber(readSystemFile(folder + "/memory.stat"), "inactive_file")
                                 .value_or(0));
                const std::uint64_t left = *limit > used ? *limit - used : 0;
                least = least ? std::min(*least, left) : left;
                break;
            }
        }
        if (path == "/") {
            break;
        }
    }
    return least;
}

// The smaller of two figures of which either may be missing.
std::optional<std::uint64_t> smaller(std::optional<std::uint64_t> a,
                                     std::optional<std::uint64_t> b) {
    if (a && b) {
        return std::min(*a, *b);
    }
    return a ? a : b;
}

// The number held by environment variable `variable`, if it is set to one.
std::optional<std::uint64_t> numberFromEnvironment(const char* variable) {
    const char* text = std::getenv(variable);
    return text ? leadingNumber(text) : std::nullopt;
}

} // namespace

std::optional<std::uint64_t> availableMemory() {
    return smaller(kernelAvailable(), smaller(groupV1Available(), groupV2Available()));
}

WorkBounds workBounds(std::uint64_t size, int formattersAtOnce, int turnsHeld) {
    WorkBounds bounds;
    const std::uint64_t all = static_cast<std::uint64_t>(std::max(formattersAtOnce, 1));
    const std::uint64_t held = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(turnsHeld), 1, all);
    const auto available = availableMemory();
    std::uint64_t turn = kLargestMemoryBudget;
    if (available) {
        turn = std::min(turn, *available / all);
    }
    const auto mib = numberFromEnvironment(kMemoryBudgetVariable);
    if (mib) {
        turn = std::min(turn, *mib << 20);
    }
    bounds.memory = turn * held;
    bounds.turns = static_cast<int>(held);
    bounds.allTurns = held == all;
    // With every turn, the file is the only one formatting: all that is free is its own.
    if (held == all && held > 1 && available) {
        bounds.memory = std::max(bounds.memory, mib ? std::min(*available, (*mib << 20) * all)
                                                    : *available);
    }
    rlimit own{};
    if (::getrlimit(RLIMIT_AS, &own) == 0 && own.rlim_cur != RLIM_INFINITY) {
        bounds.memory = std::min<std::uint64_t>(bounds.memory, own.rlim_cur);
    }
    const auto perMiB = kTimeBoundPerMiB.count();
    bounds.time =
        std::min(kLongestTimeBound,
                 kTimeBoundBase + std::chrono::milliseconds(static_cast<std::int64_t>(
                                      (size * static_cast<std::uint64_t>(perMiB)) >> 20)));
    if (const auto ms = numberFromEnvironment(kTimeBoundVariable)) {
        bounds.time =
            std::min(bounds.time, std::chrono::milliseconds(static_cast<std::int64_t>(*ms)));
    }
    return bounds;
}

int turnsForNeed(std::uint64_t need, int formattersAtOnce) {
    if (need == 0) {
        return 1;
    }
    const std::uint64_t turn = workBounds(0, formattersAtOnce, 1).memory;
    if (need <= turn || turn == 0) {
        return 1;
    }
    for (int turns = 2; turns < formattersAtOnce; ++turns) {
        if (workBounds(0, formattersAtOnce, turns).memory >= need) {
            return turns;
        }
    }
    return std::max(formattersAtOnce, 1);
}

std::uint64_t knownMemoryNeed() {
    const auto mib = numberFromEnvironment(kMemoryNeedVariable);
    return mib && *mib < (std::uint64_t{1} << 40) ? *mib << 20 : 0;
}

std::uint64_t nextMemoryNeed(const WorkBounds& bounds) {
    return bounds.memory + bounds.memory / 2;
}

Failure memoryFailure(const std::string& path, std::uint64_t need, std::uint64_t available) {
    return Failure{path, Reason::TooLargeForMemory, 0,
                   std::to_string(need >> 20) + "\t" + std::to_string(available >> 20)};
}

Failure budgetFailure(const std::string& path, const WorkBounds& bounds) {
    // A file that took more turns than one and still ran out needed more than there was.
    if (bounds.turns > 1) {
        return memoryFailure(path, nextMemoryNeed(bounds), bounds.memory);
    }
    return Failure{path, Reason::TooLargeForBudget, 0, std::to_string(bounds.memory >> 20)};
}

Failure timeBoundFailure(const std::string& path, const WorkBounds& bounds) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(bounds.time.count()) / 1000);
    return Failure{path, Reason::OverTimeBound, 0, seconds};
}

} // namespace tarvelin::formatter
