// code-format-worker: formats one file with the formatting library. code.exe starts it once
// it holds a formatting slot, and the worker frees that slot when it is done.
#include "formatter/cli/command_line.h"
#include "formatter/cli/exit_status.h"
#include "core/file_size_limit.h"
#include "formatter/format/format_file.h"
#include "formatter/cli/format_trace.h"
#include "formatter/slots/slot_handoff.h"
#include "formatter/cli/user_texts.h"
#include "formatter/cli/window_report.h"
#include "core/run_journal.h"

#include <cstdlib>

using namespace tarvelin::formatter;

int main(int argc, char* argv[]) {
    tarvelin::treatFileSizeLimitAsWriteError();
    reportDescriptor();
    const auto command = parseCommandLine(argc, argv);
    if (!command) {
        printUsageError(command.failure());
        reportOutcome(&command.failure());
        releaseHandedSlot();
        return exitCode(ExitStatus::Usage);
    }
    if (command.value().action != Action::Format) {
        command.value().action == Action::ShowHelp ? printHelp() : printVersion();
        releaseHandedSlot();
        return exitCode(ExitStatus::Success);
    }
    traceFormatting(TraceEvent::Start);
    // The journal of the run that started this formatter, when it was given an absolute one.
    const char* journal = std::getenv(tarvelin::kJournalVariable);
    const FormattingSurroundings surroundings{
        formattersAtOnce(),
        {failureLine, [](const tarvelin::Failure& failure) { return reportRecord(&failure); },
         writeReportRecord, exitCode(ExitStatus::Failed)},
        journal != nullptr && journal[0] == '/' ? std::string(journal) : std::string(),
        reportNoteToWindow};
    const auto formatted = formatFile(command.value().request, surroundings);
    if (!formatted) {
        printFailure(formatted.failure());
    }
    reportOutcome(formatted ? nullptr : &formatted.failure());
    traceFormatting(TraceEvent::End);
    releaseHandedSlot();
    if (!formatted) {
        return exitCode(ExitStatus::Failed);
    }
    const bool wouldChange = command.value().request.writing == Writing::CheckOnly &&
                             formatted.value() == FormatOutcome::Changed;
    return exitCode(wouldChange ? ExitStatus::WouldChange : ExitStatus::Success);
}
