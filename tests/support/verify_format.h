#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvelin::testing {

// The option that stands for the file in verifyFormat's options; without one the file
// comes last.
inline constexpr std::string_view kFileArgument = "{file}";

// What verifyFormat expects besides the bytes.
struct FormatExpectation {
    // The file's name, in a folder of its own.
    std::string name = "f.c";
    // code.exe's exit status, in both runs.
    int exitCode = 0;
    // What the first run writes on standard error.
    std::string errors;

    // Formatted as it should be, in a file named `name`.
    static FormatExpectation inFile(std::string name) {
        FormatExpectation expectation;
        expectation.name = std::move(name);
        return expectation;
    }
};

// Runs code.exe with `options` on a file holding `code`, and checks as a Qt test does that the
// file then holds `expected`, that code.exe ended with the exit status expected, said what is
// expected on standard error and nothing on standard output, and left beside the file only its
// backup of `code` where it was asked for one (no -n) and the file changed; then that a second
// run on the result ends with the same status and changes nothing: no byte, not the file
// itself (its inode and modification time), no other file. It returns at the first check
// that fails: a test that goes on after it asks QTest::currentTestFailed() first.
void verifyFormat(std::string_view expected, std::string_view code,
                  const std::vector<std::string>& options,
                  const FormatExpectation& expectation = {});

} // namespace tarvelin::testing
