// code-format-worker: formats one file with the formatting library. code.exe starts it once
// it holds a formatting slot, and the worker frees that slot when it is done.
#include "command_line.h"
#include "exit_status.h"
#include "file_size_limit.h"
#include "format_file.h"
#include "format_trace.h"
#include "slot_handoff.h"
#include "user_texts.h"

using namespace tarvelin::formatter;

int main(int argc, char* argv[]) {
    tarvelin::treatFileSizeLimitAsWriteError();
    const auto command = parseCommandLine(argc, argv);
    if (!command) {
        printUsageError(command.failure());
        releaseHandedSlot();
        return exitCode(ExitStatus::Usage);
    }
    if (command.value().action != Action::Format) {
        command.value().action == Action::ShowHelp ? printHelp() : printVersion();
        releaseHandedSlot();
        return exitCode(ExitStatus::Success);
    }
    traceFormatting(TraceEvent::Start);
    const tarvelin::Status formatted = formatFile(command.value().request);
    if (!formatted) {
        printFailure(formatted.failure());
    }
    traceFormatting(TraceEvent::End);
    releaseHandedSlot();
    return exitCode(formatted ? ExitStatus::Success : ExitStatus::Failed);
}
