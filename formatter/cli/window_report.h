#pragma once

#include "core/failure.h"

#include <string>

namespace tarvelin::formatter {

// The window's report channel: the write end of a pipe whose number the window put in
// TARVELIN_REPORT_FD; -1 when there is none (code.exe started by hand), and then nothing is
// ever written. While there is one, SIGPIPE is ignored, so a window that has gone costs the
// formatter nothing but the record.
int reportDescriptor();

// The one record that tells whoever started the run (the window, or tarvelin on the command
// line) how the file went: formatted (null) or why not.
std::string reportRecord(const Failure* failure);

// Writes `record` to the report channel, if there is one, in one write(); safe in a signal
// handler.
void writeReportRecord(const char* record, std::size_t length);

// Writes that record on the report channel, if there is one.
void reportOutcome(const Failure* failure);

// Tells the window `note` of how this formatter went about its work, before its file's record.
void reportNoteToWindow(const Failure& note);

} // namespace tarvelin::formatter
