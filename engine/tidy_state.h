#pragma once

#include "core/failure.h"
#include "core/file_bytes.h"
#include "engine/source_list.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin {

// The kept lines of the file read last, as views into that file's bytes, which it owns.
class LineBuffer {
public:
    // Takes the bytes of a file and the views of its kept lines into them.
    void assign(FileBytes bytes, std::vector<std::string_view> lines);
    void clear();

    // Kept line `index`, counted from 1.
    std::string_view line(std::int64_t index) const { return lines_.at(index - 1); }
    const std::vector<std::string_view>& lines() const { return lines_; }

private:
    FileBytes bytes_;
    std::vector<std::string_view> lines_;
};

// Where a running batch stands, for the window to show.
struct BatchProgress {
    int pass = 0;              // 1 or 2 while a batch runs, 0 otherwise
    std::int64_t done = 0;     // files of this pass begun so far
    std::int64_t total = 0;    // files of this pass
};

// The state that the window and the batch share for the whole life of the window.
struct TidyState {
    // The text of `Text1`: the full path of one file of the folder to tidy, as bytes.
    std::string chosenPath;
    // The list of work.
    FileList File1;
    // The path the last per-file operation worked on, plain or quoted.
    std::string currentFilePath;
    // The number of kept lines of the file read last.
    std::int64_t keptLineCount = 0;
    // Those lines.
    LineBuffer lineBuffer;

    // What failed since the last batch began, in order, each failure once.
    std::vector<Failure> failures;
    // The folder a running batch works on, fixed when it begins.
    std::optional<std::string> batchFolder;
    BatchProgress progress;
    // Set when the window asked, at a yield, for the program to end.
    bool quitRequested = false;
};

} // namespace tarvelin
