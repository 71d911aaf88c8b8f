/*
 * Passes a held slot through exec by way of two environment variables: the launching side
 * publishes the descriptor numbers, and the worker side reads them back whenever it needs them.
 * The environment is the only record of the handed slot, so after its release the functions here
 * that ask for further slots come back empty-handed. Further slots are sought in the user's slot
 * folder, with the usable processor count as the number of slots.
 */
#include "formatter/slots/slot_handoff.h"

#include "core/environment_descriptor.h"
#include "core/cpu_count.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace tarvelin::formatter {

Status handOverSlot(FormattingSlot& slot) {
    // Setting the flags to 0 clears close-on-exec, with which the slot files were opened;
    // otherwise exec would close both descriptors and the lock would go with them.
    if (::fcntl(slot.lock.get(), F_SETFD, 0) != 0 || ::fcntl(slot.signal.get(), F_SETFD, 0) != 0) {
        return systemFailure("formatting slot", errno);
    }
    if (::setenv(kSlotFdVariable, std::to_string(slot.lock.get()).c_str(), 1) != 0 ||
        ::setenv(kSignalFdVariable, std::to_string(slot.signal.get()).c_str(), 1) != 0) {
        return systemFailure("formatting slot", errno);
    }
    return success();
}

void forgetHandedSlot() {
    ::unsetenv(kSlotFdVariable);
    ::unsetenv(kSignalFdVariable);
}

bool hasHandedSlot() {
    return descriptorFromEnvironment(kSlotFdVariable).has_value();
}

int formattersAtOnce() {
    const int cpus = usableCpuCount();
    // With 8 usable processors this gives 8 with a handed slot and 16 without.
    return descriptorFromEnvironment(kSlotFdVariable) ? cpus : 2 * cpus;
}

std::vector<FormattingSlot> takeFurtherSlots(int most) {
    if (!descriptorFromEnvironment(kSlotFdVariable)) {
        return {};
    }
    auto folder = openSlotFolder();
    if (!folder) {
        return {};
    }
    return takeFreeSlots(folder.value(), usableCpuCount(), most);
}

std::optional<FormattingSlot> waitForFurtherSlot() {
    if (!descriptorFromEnvironment(kSlotFdVariable)) {
        return std::nullopt;
    }
    auto folder = openSlotFolder();
    if (!folder) {
        return std::nullopt;
    }
    auto slot = takeFormattingSlot(folder.value(), usableCpuCount());
    // A spare taken in place of a stuck holder is a slot too, but not one to lay out ahead on.
    if (!slot || slot.value().inPlaceOf) {
        return std::nullopt;
    }
    return std::move(slot.value());
}

namespace {

// Whether the worker holds its handed slot, taking it again if it had given it back and it is
// free; an flock already held is held again at once.
bool holdHandedSlot() {
    const std::optional<int> fd = descriptorFromEnvironment(kSlotFdVariable);
    return fd && ::flock(*fd, LOCK_EX | LOCK_NB) == 0;
}

} // namespace

GatheredTurns gatherSlots(int turns) {
    GatheredTurns gathered;
    const std::optional<int> handed = descriptorFromEnvironment(kSlotFdVariable);
    auto folder = openSlotFolder();
    if (!handed || !folder || turns <= 1) {
        return gathered;
    }
    auto gathering = takeGatheringLock(folder.value(), false);
    // An invalid descriptor means another worker is gathering; a failure skips this branch, so the
    // handed slot stays locked.
    if (gathering && gathering.value().get() < 0) {
        ::flock(*handed, LOCK_UN);
        gathering = takeGatheringLock(folder.value(), true);
    }
    gathered.held = holdHandedSlot() ? 1 : 0;
    if (!gathering) {
        return gathered;
    }
    const int slotCount = usableCpuCount();
    // For 3 turns, two further slots are taken if the handed one is held, three if it was lost
    // meanwhile. A failure ends the loop but keeps those already taken.
    while (gathered.held < turns) {
        auto slot = takeFormattingSlot(folder.value(), slotCount);
        if (!slot) {
            break;
        }
        gathered.further.push_back(std::move(slot.value()));
        ++gathered.held;
    }
    return gathered;
}

void releaseHandedSlot() {
    // Both numbers are read before the variables are removed, so a second call finds neither and
    // cannot close a reused descriptor number.
    const std::optional<int> fd = descriptorFromEnvironment(kSlotFdVariable);
    const std::optional<int> signal = descriptorFromEnvironment(kSignalFdVariable);
    forgetHandedSlot();
    if (fd) {
        ::flock(*fd, LOCK_UN);
    }
    if (signal && signal != fd) {
        ::close(*signal);
    }
}

} // namespace tarvelin::formatter
