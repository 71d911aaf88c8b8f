#pragma once

#include "core/failure.h"
#include "formatter/format/file/crash_guard.h"
#include "formatter/format/parts/part_workers.h"
#include "formatter/format/passes/formatting_notes.h"

#include <functional>
#include <string>

namespace tarvelin::formatter {

// What formatting did to a file, or, under Writing::CheckOnly, would do.
enum class FormatOutcome {
    AlreadyInStyle, // formatting gives its bytes back: nothing to write
    Changed,        // replaced by its formatted text (or, checking only, it would be)
};

// What the program around the formatting hands it.
struct FormattingSurroundings {
    // How many formatters may be formatting at the same moment as this one: the memory
    // available is shared among them.
    int formattersAtOnce = 1;
    // How many of their turns this formatter holds: its memory budget is that many turns'
    // shares (with all of them, all the memory available).
    int turnsHeld = 1;
    // How a failure of the library ends the program.
    LibraryEndings endings;
    // The journal folder of the run that started this formatter, where the file is kept
    // before it is replaced; empty for none.
    std::string journal;
    // Tells the run a note of how the formatting went about its work (a file its journal
    // could not keep); may be empty.
    std::function<void(const Failure&)> tellNote;
    // Turns free right now for further workers on the parts of a big file; may be empty.
    TakeFreeTurns freeTurns;
    // A turn waited for, for a further worker that waits while this one works; may be empty.
    WaitForTurn waitedTurn;
    // Tells how formatting went about the file (named by its path): where the search for its
    // headers was cut, which lines it kept as they were; when empty, the search is made only
    // where formatting needs it, and nothing is told.
    std::function<void(const std::string&, const FormattingNotes&)> tellNotes;
};

} // namespace tarvelin::formatter
