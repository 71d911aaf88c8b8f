/*
 * Finds the worker through the running executable's own link and executes it in place of this
 * process, handing the slot over through the environment. The path is resolved first, so a failed
 * lookup leaves the slot and environment untouched.
 */
#include "worker_exec.h"

#include "slot_handoff.h"

#include <cerrno>
#include <climits>
#include <string>
#include <unistd.h>
#include <vector>

namespace tarvelin::formatter {
namespace {

// The worker's path, beside the running executable.
Expected<std::string> workerPath() {
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return systemFailure("/proc/self/exe", errno);
    }
    // readlink adds no terminating NUL, so the length bounds the string.
    std::string path(self, static_cast<std::size_t>(length));
    const auto slash = path.rfind('/');
    // Keeps the slash: "/opt/code.exe" becomes "/opt/".
    path.resize(slash == std::string::npos ? 0 : slash + 1);
    return path + kWorkerName;
}

} // namespace

Failure execWorker(int argc, char* argv[], FormattingSlot& slot) {
    auto path = workerPath();
    if (!path) {
        return path.failure();
    }
    if (Status handed = handOverSlot(slot); !handed) {
        return handed.failure();
    }
    std::vector<char*> arguments(argv, argv + argc);
    arguments.front() = path.value().data();
    arguments.push_back(nullptr);
    ::execv(path.value().c_str(), arguments.data());
    return systemFailure(path.value(), errno);
}

} // namespace tarvelin::formatter
