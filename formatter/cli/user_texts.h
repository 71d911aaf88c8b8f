#pragma once

#include "core/failure.h"
#include "core/programs.h"
#include "core/reason_table.h"
#include "formatter/format/passes/formatting_notes.h"
#include "formatter/format/meaning/include_search.h"

#include <string>
#include <vector>

namespace tarvelin::formatter {

// Why `failure` happened, in code.exe's words.
std::string reasonText(const Failure& failure);

// Prints the --help text on standard output.
void printHelp();

// Prints the --version text on standard output.
void printVersion();

// Prints a wrong command line as one line on standard error.
void printUsageError(const Failure& failure);

// Prints, once for the run, that the file is formatted without a shared formatting slot
// because of `failure` (the slot folder or a slot file is not safely this user's).
void printWithoutSharedSlot(const Failure& failure);

// The line --verbose prints when the search for the headers of the file at `path` reached
// the bounds of `cut`, its line end included.
std::string searchCutLine(const std::string& path, const SearchCut& cut);

// The lines --verbose prints for the lines of the file at `path` kept as they were, one for
// each run of them with why, line ends included.
std::string keptLinesLines(const std::string& path, const std::vector<KeptLines>& kept);

// Prints what --verbose tells of the file at `path` on standard error: searchCutLine where the
// search was cut, and keptLinesLines.
void printNotes(const std::string& path, const FormattingNotes& notes);

// Why a file was left alone, as the line printFailure prints, its line end included.
std::string failureLine(const Failure& failure);

// Prints why a file was left alone as one line on standard error.
void printFailure(const Failure& failure);

} // namespace tarvelin::formatter
