// code.exe: checks the command line, waits for a free formatting slot, then becomes the
// worker that formats the file. It stays small and never loads the formatting library, so
// the many formatters waiting for their turn in a batch hold little memory.
#include "command_line.h"
#include "cpu_count.h"
#include "exit_status.h"
#include "file_size_limit.h"
#include "formatting_slot.h"
#include "slot_folder.h"
#include "user_texts.h"
#include "worker_exec.h"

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
