#pragma once

#include "core/failure.h"
#include "core/folder.h"
#include "engine/source_list.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// What the last batch did to one file of its list, or, checking, would do.
struct FileOutcome {
    bool emptyLinesRemoved = false; // pass 1 took empty lines out
    bool formatted = false;         // its formatter changed it
    bool failed = false;            // it was left alone for a failure the batch recorded

    bool operator==(const FileOutcome&) const = default;
};

// The state that the window and the batch share for the whole life of the window.
struct TidyState {
    // The path field's text: the full path of one file of the folder to tidy, as bytes.
    std::string chosenPath;
    // The list of work.
    SourceList sources;

    // What failed since the last batch began, in order, each failure once.
    std::vector<Failure> failures;
    // The last batch's kind, and its outcome for each entry of its list, by index; a
    // formatter's part comes in as the formatter ends.
    BatchKind batchKind = BatchKind::Tidy;
    std::vector<FileOutcome> outcomes;
    // The folder a running batch works on, opened once when it begins: every file of the
    // batch is reached through it.
    std::optional<Folder> batchFolder;
    BatchProgress progress;
    // Set when the window asked, at a yield, for the program to end.
    bool quitRequested = false;
};

} // namespace tarvelin
