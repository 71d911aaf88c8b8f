// tarvelin-bench: the benchmark's driver (`run`) and the child processes it times.
#include "bench/corpus.h"
#include "bench/engine_modes.h"
#include "bench/rows.h"
#include "bench/trees.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

using namespace tarvelin::bench;

namespace {

// Prints how to call the program.
int usage() {
    std::fputs("usage: tarvelin-bench run --bin DIR --clang-format PATH --reference-style YAML\n"
               "                          --work DIR [--rows 12345]\n"
               "                          [--runs N] [--quick-runs N] [--files N]\n"
               "                          [--file-kib N] [--large-mib N]\n"
               "       tarvelin-bench corpus DIR FILES KIB   (writes the corpus alone)\n",
               stderr);
    // Exit code 2 tells a wrong call apart from a run that threw, which ends with 1.
    return 2;
}

// Reads the options of `run`; false when one is wrong.
bool parseRun(int argc, char* argv[], Options& options) {
    // Options come in pairs of key and value from argv[2] on. The bound i + 1 < argc keeps argv[i
    // + 1] an actual argument, so a last key without a value is not read here; the parity test at
    // the end refuses it.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string_view key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--bin") {
            options.programFolder = value;
        } else if (key == "--clang-format") {
            options.clangFormat = value;
        } else if (key == "--reference-style") {
            options.referenceStyle = value;
        } else if (key == "--work") {
            options.work = value;
        } else if (key == "--rows") {
            options.rows = value;
        } else if (key == "--runs") {
            // Text that is no number gives 0 here, and the `> 0` test below then refuses it.
            options.runs = std::atoi(value.c_str());
        } else if (key == "--quick-runs") {
            options.quickRuns = std::atoi(value.c_str());
        } else if (key == "--files") {
            options.files = std::atoi(value.c_str());
        } else if (key == "--file-kib") {
            // Given in KiB and kept in bytes: 64 becomes 65536. std::stoul throws on text that is
            // no number, which main turns into a message and exit code 1.
            options.fileBytes = std::stoul(value) * 1024;
        } else if (key == "--large-mib") {
            options.largeBytes = std::stoul(value) << 20;
        } else {
            return false;
        }
    }
    // The program name, the mode and whole pairs make argc even: `tarvelin-bench run --bin DIR`
    // counts 4, and a lone key after it makes 5.
    return argc % 2 == 0 && !options.programFolder.empty() && !options.clangFormat.empty() &&
           !options.referenceStyle.empty() && !options.work.empty() && options.runs > 0 &&
           options.quickRuns > 0 && options.files > 0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        return usage();
    }
    const std::string_view mode = argv[1];
    try {
        // A known mode with the wrong number of arguments falls through all the tests to usage()
        // at the end.
        if (mode == "pass1" && argc == 4) {
            return runEnginePass1(argv[2], argv[3]);
        }
        if (mode == "pass1-timed" && argc == 4) {
            return runEnginePass1Timed(argv[2], argv[3]);
        }
        if (mode == "floor" && argc == 3) {
            return runReadWriteFloor(argv[2]);
        }
        if (mode == "corpus" && argc == 5) {
            makeFolders(argv[2]);
            // The seed is the one the benchmark uses for its own corpus, so equal counts and sizes
            // give the same tree.
            writeSourceTree(argv[2], std::atoi(argv[3]), std::stoul(argv[4]) * 1024, 20261222);
            return 0;
        }
        if (mode == "batch" && argc == 5) {
            return runEngineBatch(argv[2], argv[3], argv[4]);
        }
        Options options;
        if (mode == "run" && parseRun(argc, argv, options)) {
            return runBenchmark(options);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tarvelin-bench: %s\n", error.what());
        return 1;
    }
    return usage();
}
