/*
 * Replaces the calling process with the worker beside it, after putting the slot in the
 * environment or clearing it from there.
 */
#include "formatter/slots/worker_exec.h"

#include "core/programs.h"
#include "formatter/slots/slot_handoff.h"

#include <cerrno>
#include <climits>
#include <string>
#include <unistd.h>
#include <vector>

namespace tarvelin::formatter {
namespace {

// The worker's path, beside the running executable.
std::string workerPath() {
    return programFolder() + "/" + kFormatterWorkerName;
}

} // namespace

Failure execWorker(int argc, char* argv[], FormattingSlot* slot) {
    std::string path = workerPath();
    if (slot == nullptr) {
        // Inherited variables would otherwise make the worker take unrelated descriptors for its
        // slot.
        forgetHandedSlot();
    } else if (Status handed = handOverSlot(*slot); !handed) {
        return handed.failure();
    }
    std::vector<char*> arguments(argv, argv + argc);
    // Needs argc of at least 1, since front() on an empty vector is undefined.
    arguments.front() = path.data();
    arguments.push_back(nullptr);
    ::execv(path.c_str(), arguments.data());
    return systemFailure(path, errno);
}

} // namespace tarvelin::formatter
