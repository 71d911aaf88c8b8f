// code-format-worker: formats one file with the formatting library. code.exe starts it once
// it holds a formatting slot, and the worker frees that slot when it is done.
#include "formatter/cli/command_line.h"
#include "formatter/cli/exit_status.h"
#include "core/file_size_limit.h"
#include "formatter/format/file/format_file.h"
#include "formatter/format/file/format_stream.h"
#include "formatter/format/file/work_bounds.h"
#include "formatter/cli/format_trace.h"
#include "formatter/slots/slot_handoff.h"
#include "formatter/cli/user_texts.h"
#include "formatter/cli/window_report.h"
#include "core/run_journal.h"

#include <cstdlib>
#include <memory>
#include <vector>

using namespace tarvelin::formatter;

namespace {

// A further formatting slot, held for a further worker of the file.
class SlotTurn : public HelperTurn {
public:
    explicit SlotTurn(FormattingSlot slot) : slot_(std::move(slot)) {}
    // The lock goes first, so that the closing of the slot file wakes a waiter to a free slot.
    ~SlotTurn() override { slot_.lock = tarvelin::UniqueFd(); }
    SlotTurn(const SlotTurn&) = delete;
    SlotTurn& operator=(const SlotTurn&) = delete;

private:
    FormattingSlot slot_;
};

// Up to `most` slots free right now, as turns of further workers.
std::vector<std::unique_ptr<HelperTurn>> freeSlotTurns(int most) {
    std::vector<std::unique_ptr<HelperTurn>> turns;
    for (FormattingSlot& slot : takeFurtherSlots(most)) {
        turns.push_back(std::make_unique<SlotTurn>(std::move(slot)));
    }
    return turns;
}

// A further slot waited for, as the turn of a further worker that waits while this one works.
std::unique_ptr<HelperTurn> waitedSlotTurn() {
    auto slot = waitForFurtherSlot();
    if (!slot) {
        return nullptr;
    }
    return std::make_unique<SlotTurn>(std::move(*slot));
}

// The turns the file takes: one, or where it was seen to need more memory than one turn's
// budget (it started again, kMemoryNeedVariable), as many as that needs, waited for. The
// further ones are held in `further` until the worker ends. Whether it may start again with
// more when those run out: only when it got all it asked for, so that it never starts again
// for no more memory.
struct FileTurns {
    GatheredTurns gathered;
    bool mayGrow = false;
};

FileTurns turnsForFile(int formatters) {
    const int wanted = turnsForNeed(knownMemoryNeed(), formatters);
    FileTurns turns{wanted > 1 ? gatherSlots(wanted) : GatheredTurns{}, false};
    turns.mayGrow = hasHandedSlot() && turns.gathered.held >= wanted;
    if (turns.gathered.held > 1) {
        traceTurns(turns.gathered.held);
    }
    return turns;
}

// The worker's work on its file, its record written.
int work(int argc, char* argv[]) {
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
    const int formatters = formattersAtOnce();
    const FileTurns turns = turnsForFile(formatters);
    const FormattingSurroundings surroundings{
        formatters,
        turns.gathered.held,
        {failureLine, [](const tarvelin::Failure& failure) { return reportRecord(&failure); },
         writeReportRecord, exitCode(ExitStatus::Failed), turns.mayGrow ? argv : nullptr},
        journal != nullptr && journal[0] == '/' ? std::string(journal) : std::string(),
        reportNoteToWindow, freeSlotTurns, waitedSlotTurn,
        command.value().request.verbosity == Verbosity::Verbose ? printNotes : nullptr};
    const FormatRequest& request = command.value().request;
    const auto formatted = request.source == Source::StandardInput
                               ? formatStream(request, StreamEnds{}, surroundings)
                               : formatFile(request, surroundings);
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

} // namespace

int main(int argc, char* argv[]) {
    tarvelin::treatFileSizeLimitAsWriteError();
    reportDescriptor();
    // Whatever escapes is told as any failure, and reported, rather than end by abort; the
    // file is as it was, since nothing takes its place before the work is done.
    try {
        return work(argc, argv);
    } catch (...) {
        const tarvelin::Failure escaped = tarvelin::escapedFailure(
            argc > 1 ? argv[argc - 1] : "code-format-worker", std::current_exception());
        printFailure(escaped);
        reportOutcome(&escaped);
        releaseHandedSlot();
    }
    return exitCode(ExitStatus::Failed);
}
