#pragma once

#include "core/failure.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvelin {

// What a batch does to the files of its folder.
enum class BatchKind {
    Tidy,  // rewrites them: empty lines removed, then formatted
    Check, // touches nothing: only finds which files a Tidy batch would change
};

// What pass 1 did to one file of the batch's list, or, checking, would do.
enum class TidyOutcome : unsigned char {
    NotReached,  // the batch ended before it came to the file
    Tidied,      // its empty lines were removed
    AlreadyTidy, // it had no empty line to remove
    Left,        // it was left as it was, for the file's failure
};

// What formatting did to one file of the batch's list, or, checking, would do.
enum class FormatOutcome : unsigned char {
    NotReached, // no formatter was started on it: the batch ended before
    NotGiven,   // never given to a formatter: pass 1 left it, or checking already found a change
    Formatted,  // its formatter changed it
    InStyle,    // its formatter found it in the house style
    Failed,     // its formatter left it, or could not start, for the file's failure
};

// The one final outcome of one file of the batch's list.
struct FileOutcome {
    TidyOutcome tidy = TidyOutcome::NotReached;
    FormatOutcome format = FormatOutcome::NotReached;
    // Why it was left, by pass 1 or its formatter.
    std::optional<Failure> failure;

    // Whether its bytes changed, or checking, would.
    bool changed() const {
        return tidy == TidyOutcome::Tidied || format == FormatOutcome::Formatted;
    }
    bool operator==(const FileOutcome&) const = default;
};

// The counts of a batch report, each derived from its outcomes. Each file is in exactly one
// of changed, unchanged, failed and notReached; each changed one in exactly one of formatted
// and onlyLinesRemoved.
struct BatchCounts {
    std::int64_t files = 0;            // listed
    std::int64_t formatted = 0;        // not failed; a formatter changed it (checking: would)
    std::int64_t onlyLinesRemoved = 0; // not failed; pass 1 removed (checking: would remove)
                                       // empty lines, and no formatter changed it
    std::int64_t changed = 0;          // either
    std::int64_t unchanged = 0;    // reached by pass 1, not failed, not changed
    std::int64_t failed = 0;       // left for a failure
    std::int64_t notReached = 0;   // pass 1 never came to it: as it was
    // Of the files pass 1 handled and did not leave, those no formatter was started on (they
    // are among the changed or the unchanged as pass 1 left them).
    std::int64_t notFormatted = 0;
    std::int64_t notes = 0;        // the folder's notes

    bool operator==(const BatchCounts&) const = default;
};

// What one batch did: the outcome of every listed file, by its index in the list, and what
// the batch found in the folder besides.
struct BatchReport {
    BatchKind kind = BatchKind::Tidy;
    // The folder as its path was given, and the names of its listed files, in list order.
    std::string folder;
    std::vector<std::string> names;
    std::vector<FileOutcome> files;
    // The folder's notes, which are not failures: entries left out by rule (links, FIFOs, a
    // named file that is no source), each with its reason; and how its formatters went about
    // their work (formatting without turns), one note a reason.
    std::vector<Failure> notes;
    std::vector<Failure> formattingNotes;
    // Failures of what is not a listed file: the folder itself (swapped while the batch ran,
    // which stops it there), a named file that is not there.
    std::vector<Failure> otherFailures;
    // Whether the batch was stopped before its end (the program ending, an interruption).
    bool interrupted = false;

    // The path of the listed file at `index`.
    std::string pathOf(std::size_t index) const;
    BatchCounts counts() const;
};

// What a batch left that is not a formatter's: the folder's notes, then pass 1's failures in
// list order, then the failures of the folder itself.
std::vector<Failure> leftByTheBatch(const BatchReport& report);

} // namespace tarvelin
