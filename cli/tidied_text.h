#pragma once

#include "core/failure.h"

#include <optional>
#include <string>
#include <vector>

namespace tarvelin::cli {

// What --tidy would write to one file, found without touching it: its empty lines taken out
// in memory, then that text formatted by code.exe on standard input, as the file.
struct TidiedText {
    std::string path;
    // The file as it is now.
    std::string original;
    // What --tidy would leave in it: the formatted text, or, when the formatter would refuse
    // it, the text without its empty lines.
    std::string tidied;
    // Why --tidy would leave the file alone (read-only), or why its formatter would refuse it
    // (a syntax error near line N); nothing when it would be tidied whole.
    std::optional<Failure> refused;
    // Whether --tidy would leave the file as it is: the failure is the file's only outcome.
    bool leftAlone = false;
};

// A file a --check found --tidy would change.
struct ListedFile {
    std::string path;
    // Whether its formatted text is wanted: for a diff, or to learn whether the formatter
    // would refuse the file once its empty lines are out (it was not asked about that text).
    bool formatted = true;
};

// What --tidy would write to each of `files`, with the formatter `formatter` and its options
// `options`, at most `atOnce` formatters at a time; in the order of `files`. A file whose
// formatted text is not wanted is only read, and looked at for what leaves it alone.
std::vector<TidiedText> tidiedTexts(const std::vector<ListedFile>& files,
                                    const std::string& formatter,
                                    const std::vector<std::string>& options, int atOnce);

// A unified diff from `text.original` to `text.tidied`, both named by the path, that
// `patch -p0` applies in the folder the path is relative to; asked of diff(1), started from
// an argument vector. Empty when they are the same.
std::string unifiedDiff(const TidiedText& text);

} // namespace tarvelin::cli
