#pragma once

#include "core/failure.h"
#include "core/folder.h"
#include "engine/source_list.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tarvelin {

// Which phase of a batch is under way.
enum class BatchPhase {
    Idle,       // no batch, and no formatter of the last batch still running
    Tidying,    // pass 1: empty lines removed file by file
    Formatting, // pass 2 and after: formatters started, until the last one has ended
};

// Where a batch stands, for the window to show.
struct BatchProgress {
    BatchPhase phase = BatchPhase::Idle;
    std::int64_t done = 0;    // Tidying: files begun; Formatting: formatters that have ended
    std::int64_t total = 0;   // files of the phase
    std::int64_t started = 0; // Formatting: formatters started so far (failed starts included)
};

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

// A lock of the journal that a batch waits for, once it has waited kTellWaitingAfter.
struct JournalWait {
    std::string path;
    // Its holder (0 when it could not be told), and whether that one is stopped.
    pid_t holder = 0;
    bool stopped = false;
};

// The state that the window and the batch share for the whole life of the window.
struct TidyState {
    // The path field's text: the full path of one file of the folder to tidy, as bytes.
    std::string chosenPath;
    // The list of work.
    SourceList sources;

    // What pass 1 (of a batch, or of a file tidied on its own) found failing since the last
    // batch began, in order, each failure once.
    std::vector<Failure> failures;
    // The last batch's report; a formatter's part comes in as the formatter ends.
    BatchReport report;
    // The folder a running batch works on, opened once when it begins: every file of the
    // batch is reached through it.
    std::optional<Folder> batchFolder;
    BatchProgress progress;
    // Set when the window asked, at a yield, for the program to end.
    bool quitRequested = false;
    // The journal's lock the batch waits for, while it waits long.
    std::optional<JournalWait> journalWait;
};

} // namespace tarvelin
