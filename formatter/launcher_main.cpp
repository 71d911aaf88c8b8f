// code.exe: checks the command line, waits for a free formatting slot, then becomes the
// worker that formats the file. It stays small and never loads the formatting library, so
// the many formatters waiting for their turn in a batch hold little memory.
#include "formatter/cli/command_line.h"
#include "formatter/slots/cpu_count.h"
#include "formatter/cli/exit_status.h"
#include "core/file_size_limit.h"
#include "formatter/slots/formatting_slot.h"
#include "formatter/slots/slot_folder.h"
#include "formatter/cli/user_texts.h"
#include "formatter/slots/worker_exec.h"

using namespace tarvelin::formatter;

int main(int argc, char* argv[]) {
    tarvelin::treatFileSizeLimitAsWriteError();
    const auto command = parseCommandLine(argc, argv);
    if (!command) {
        printUsageError(command.failure());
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
    auto folder = openSlotFolder();
    if (!folder) {
        printFailure(folder.failure());
        return exitCode(ExitStatus::Failed);
    }
    auto slot = takeFormattingSlot(folder.value(), usableCpuCount());
    if (!slot) {
        printFailure(slot.failure());
        return exitCode(ExitStatus::Failed);
    }
    printFailure(execWorker(argc, argv, slot.value()));
    return exitCode(ExitStatus::Failed);
}
