// code.exe: checks the command line, waits for a free formatting slot (or goes without one
// when the slots are not safely the user's), then becomes the worker that formats the file. It stays small and never loads the formatting library, so
// the many formatters waiting for their turn in a batch hold little memory.
#include "formatter/cli/command_line.h"
#include "core/cpu_count.h"
#include "formatter/cli/exit_status.h"
#include "core/file_size_limit.h"
#include "formatter/slots/formatting_slot.h"
#include "formatter/slots/slot_folder.h"
#include "formatter/cli/user_texts.h"
#include "formatter/cli/window_report.h"
#include "formatter/format/file/work_bounds.h"
#include "formatter/slots/worker_exec.h"

#include <cstdlib>
#include <optional>

using namespace tarvelin;
using namespace tarvelin::formatter;

namespace {

// The launcher's work, up to the exec into the worker; returns only when it does not get there.
int launch(int argc, char* argv[]) {
    const auto command = parseCommandLine(argc, argv);
    if (!command) {
        printUsageError(command.failure());
        reportOutcome(&command.failure());
        return exitCode(ExitStatus::Usage);
    }
    if (command.value().action == Action::ShowHelp) {
        printHelp();
        return exitCode(ExitStatus::Success);
    }
    if (command.value().action == Action::ShowVersion) {
        printVersion();
        return exitCode(ExitStatus::Success);
    }
    // A slot folder or slot file that is not safely this user's is never waited on: the file
    // is formatted at once without a shared slot, and that is said once.
    // A turn taken in place of a stuck holder's is said the same way.
    std::optional<FormattingSlot> slot;
    std::optional<Failure> withoutTurn;
    if (auto folder = openSlotFolder(); !folder) {
        withoutTurn = folder.failure();
    } else if (auto taken = takeFormattingSlot(folder.value(), tarvelin::usableCpuCount()); !taken) {
        withoutTurn = taken.failure();
    } else {
        slot = std::move(taken.value());
        withoutTurn = slot->inPlaceOf;
    }
    if (withoutTurn) {
        printWithoutSharedSlot(*withoutTurn);
        reportNoteToWindow(*withoutTurn);
    }
    // What a file needs is learnt by its own worker alone, never taken from the caller.
    ::unsetenv(kMemoryNeedVariable);
    const Failure notStarted = execWorker(argc, argv, slot ? &*slot : nullptr);
    printFailure(notStarted);
    const Failure told{command.value().request.path, Reason::CouldNotStart, notStarted.error};
    reportOutcome(&told);
    return exitCode(ExitStatus::Failed);
}

} // namespace

int main(int argc, char* argv[]) {
    tarvelin::treatFileSizeLimitAsWriteError();
    // Whatever escapes is told as any failure, and reported, rather than end by abort.
    try {
        return launch(argc, argv);
    } catch (...) {
        const Failure escaped =
            escapedFailure(argc > 1 ? argv[argc - 1] : "code.exe", std::current_exception());
        printFailure(escaped);
        reportOutcome(&escaped);
    }
    return exitCode(ExitStatus::Failed);
}
