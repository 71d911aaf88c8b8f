#pragma once

#include <cstddef>
#include <string>

namespace tarvelin::bench {

// What to measure and with what.
struct Options {
    std::string programFolder;           // holds code.exe and its worker
    std::string clangFormat;             // the reference formatter
    std::string referenceStyle;          // its style file, the same as code.exe's
    std::string work;                    // scratch folder, removed at the end
    std::string rows = "12345";          // the rows to run
    int runs = 5;                        // timed runs of each contender in rows 3 and 4
    int quickRuns = 9;                   // timed runs of each contender in rows 1 and 2
    int files = 2000;                    // files of the tree
    std::size_t fileBytes = 32 * 1024;   // size of each
    std::size_t largeBytes = 256u << 20; // size of the one large file
};

// Runs the rows of `options` and prints the table; returns the exit code.
int runBenchmark(const Options& options);

} // namespace tarvelin::bench
