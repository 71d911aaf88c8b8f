#pragma once

#include "core/failure.h"
#include "engine/batch_report.h"
#include "engine/seams.h"

#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tarvelin {

// What the batch knows of a file as its formatter starts, to tell at the end what it did.
struct FormattedFile {
    std::string path;
    // Whether the formatter only checks (--check): it exits kFormatterWouldChange for a file
    // it would change.
    bool check = false;
    // The file's status at the start, when it could be read.
    struct stat before {};
    bool statusKnown = false;
};

// What a formatter did to its file, as its end tells it.
struct FormatterResult {
    // Formatted (checking: would be), InStyle, or Failed.
    FormatOutcome outcome = FormatOutcome::InStyle;
    // Failed: why.
    std::optional<Failure> failure;
    // How it went about its work where the user should know (formatting without a turn, what
    // the journal could not keep), in the order it reported them.
    std::vector<Failure> notes;
};

// What the formatter of `file` that ended as `end` did: its own report says why it left the
// file; a signal, or an exit without a report, is told as the system saw it. A formatter that
// left no reason formatted the file when it is another file, or was written, since the start.
FormatterResult resultOf(const FormattedFile& file, const ProcessEnd& end);

// Adds `note` to `notes` unless one of its reason is there already: one note a reason, but
// one a file for what the journal could not keep.
void keepNote(std::vector<Failure>& notes, Failure note);

} // namespace tarvelin
