/*
 * Checks one formatting case end to end by running code.exe twice on the same file. The first run
 * is judged by its exit status, the file's bytes, its two output streams and the names left in the
 * folder. The file is then given an old modification time, and the second run must leave its
 * bytes, inode, time and neighbours as they were. The helpers build the arguments, word the first
 * mismatch and work out which names to expect.
 */
#include "tests/support/verify_format.h"

#include "tests/support/code_exe.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <QtTest>
#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

namespace tarvelin::testing {
namespace {

// The modification time given to the result before the second run, so that a rewrite shows.
constexpr time_t kAgedTime = 1000000000;

// `options` with the file put where kFileArgument stands, or last.
std::vector<std::string> withFile(const std::vector<std::string>& options,
                                  const std::string& path) {
    std::vector<std::string> args = options;
    // Only the first placeholder is replaced; a further one would reach code.exe as it stands.
    const auto file = std::find(args.begin(), args.end(), kFileArgument);
    if (file == args.end()) {
        args.push_back(path);
    } else {
        *file = path;
    }
    return args;
}

// Whether code.exe, run with `options`, keeps a backup of a file it changes.
bool keepsBackup(const std::vector<std::string>& options) {
    return std::none_of(options.begin(), options.end(), [](const std::string& option) {
        return option == "-n" || option == "--check";
    });
}

// Where `got` first differs from `expected`, line by line; empty when they are the same.
std::string firstDifference(std::string_view expected, const FileContent& got) {
    if (!got) {
        return "the file is gone";
    }
    std::size_t line = 1;
    std::size_t at = 0;
    // Stops at the first differing byte or at the end of the shorter text, so `line` counts the
    // newlines both share, plus one.
    while (at < expected.size() && at < got->size() && expected[at] == (*got)[at]) {
        line += expected[at] == '\n' ? 1 : 0;
        ++at;
    }
    if (at == expected.size() && at == got->size()) {
        return {};
    }
    const auto lineAt = [&](std::string_view text) {
        // The search starts one byte before `at`, so that a difference on a newline still shows
        // the line it ends. With "a\nb\n" against "a\nc\n", `at` is 2, the newline is found at 1,
        // and the lines shown are "b" and "c".
        const std::size_t begin = text.rfind('\n', at == 0 ? 0 : at - 1);
        const std::size_t from = begin == std::string_view::npos || at == 0 ? 0 : begin + 1;
        return std::string(text.substr(from, text.find('\n', from) - from));
    };
    return "line " + std::to_string(line) + " differs:\n  expected: " + lineAt(expected) +
           "\n  actual:   " + lineAt(*got);
}

// The names the folder should hold after a first run.
std::vector<std::string> namesAfter(std::string_view expected, std::string_view code,
                                    const std::vector<std::string>& options,
                                    const FormatExpectation& expectation) {
    std::vector<std::string> names{expectation.name};
    // A failed run, or one that finds the text already as expected, leaves no ".orig".
    if (keepsBackup(options) && expectation.exitCode == 0 && expected != code) {
        names.push_back(expectation.name + ".orig");
    }
    return names;
}

} // namespace

void verifyFormat(std::string_view expected, std::string_view code,
                  const std::vector<std::string>& options, const FormatExpectation& expectation) {
    // Kept apart from `dir`, whose names are compared with an exact list.
    TempDir runtime;
    TempDir dir;
    const std::string path = dir.write(expectation.name, code);
    const std::vector<std::string> args = withFile(options, path);
    std::optional<Formatter> run;
    QCOMPARE(runCodeExe(args, {runtime.path()}, run), expectation.exitCode);
    const std::string once = firstDifference(expected, readFile(path));
    QVERIFY2(once.empty(), once.c_str());
    QCOMPARE(run->errors(), expectation.errors);
    QCOMPARE(run->output(), std::string());
    const std::vector<std::string> names = namesAfter(expected, code, options, expectation);
    QCOMPARE(listNames(dir.path()), names);
    if (names.size() > 1) {
        QCOMPARE(readFile(path + ".orig"), FileContent(std::string(code)));
    }

    const timespec aged[2] = {{kAgedTime, 0}, {kAgedTime, 0}};
    QVERIFY(::utimensat(AT_FDCWD, path.c_str(), aged, 0) == 0);
    const struct stat before = statusOf(path);
    QCOMPARE(runCodeExe(args, {runtime.path()}, run), expectation.exitCode);
    const std::string twice = firstDifference(expected, readFile(path));
    QVERIFY2(twice.empty(), ("a second run changed the file: " + twice).c_str());
    const struct stat after = statusOf(path);
    QCOMPARE(after.st_ino, before.st_ino);
    // An equal inode rules out a new file moved into place; an equal time rules out a rewrite with
    // the same bytes. Whole seconds are enough because the aged time lies far in the past.
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(listNames(dir.path()), names);
    if (names.size() > 1) {
        // The backup must still hold the source from before the first run, not the formatted text.
        QCOMPARE(readFile(path + ".orig"), FileContent(std::string(code)));
    }
}

} // namespace tarvelin::testing
