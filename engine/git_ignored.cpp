#include "engine/git_ignored.h"

#include "core/file_bytes.h"
#include "core/unique_fd.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvelin {
namespace {

// Each path ended by NUL, as git reads them.
std::string nulEnded(const std::vector<std::string>& paths) {
    std::string bytes;
    for (const std::string& path : paths) {
        bytes += path;
        bytes += '\0';
    }
    return bytes;
}

// What `git -C folder check-ignore --stdin -z` writes with `input` as its standard input, once
// it ended with 0 (some ignored) or 1 (none); nothing otherwise.
std::optional<std::string> askGit(const std::string& folder, int input) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    UniqueFd readEnd(pipe[0]);
    UniqueFd writeEnd(pipe[1]);
    // Made before the fork: the child only makes async-signal-safe calls.
    const char* argv[] = {"git", "-C", folder.c_str(), "check-ignore", "--stdin", "-z", nullptr};
    const pid_t child = ::fork();
    if (child < 0) {
        return std::nullopt;
    }
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(writeEnd.get(), STDOUT_FILENO) < 0 ||
            null < 0 || ::dup2(null, STDERR_FILENO) < 0) {
            ::_exit(127);
        }
        ::execvp("git", const_cast<char* const*>(argv));
        ::_exit(127);
    }
    writeEnd = UniqueFd();
    auto output = readToEnd(readEnd.get());
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const bool answered = WIFEXITED(status) && WEXITSTATUS(status) <= 1;
    return answered ? output : std::nullopt;
}

} // namespace

std::set<std::string> gitIgnored(const std::string& folder, const std::vector<std::string>& paths) {
    std::set<std::string> ignored;
    if (paths.empty()) {
        return ignored;
    }
    const UniqueFd input = memoryFileHolding(nulEnded(paths));
    const auto output = input.get() >= 0 ? askGit(folder, input.get()) : std::nullopt;
    if (!output) {
        return ignored;
    }
    for (std::size_t start = 0; start < output->size();) {
        const std::size_t end = output->find('\0', start);
        if (end == std::string::npos) {
            break;
        }
        ignored.insert(output->substr(start, end - start));
        start = end + 1;
    }
    return ignored;
}

} // namespace tarvelin
