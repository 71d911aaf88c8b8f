#pragma once

#include "core/failure.h"
#include "engine/source_list.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin {

// Where a running batch stands, for the window to show.
struct BatchProgress {
    int pass = 0;              // 1 or 2 while a batch runs, 0 otherwise
    std::int64_t done = 0;     // files of this pass begun so far
    std::int64_t total = 0;    // files of this pass
};

// The state that the window and the batch share for the whole life of the window.
struct TidyState {
    // The path field's text: the full path of one file of the folder to tidy, as bytes.
    std::string chosenPath;
    // The list of work.
    SourceList sources;

    // What failed since the last batch began, in order, each failure once.
    std::vector<Failure> failures;
    // The folder a running batch works on, fixed when it begins.
    std::optional<std::string> batchFolder;
    BatchProgress progress;
    // Set when the window asked, at a yield, for the program to end.
    bool quitRequested = false;
};

} // namespace tarvelin
