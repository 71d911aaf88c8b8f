// Fuzzing of code.exe: mutations of real C files (line splices, comments and directives
// moved, braces and conditional lines removed, bytes flipped, known hard patterns put in)
// are formatted, and each result is judged by the tests' own reading of C, not by the
// formatter's check. Not part of the test command: scripts/fuzz-formatter.sh runs it.
#include "tests/support/independent_reading.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using tarvelin::testing::AddedBraces;
using tarvelin::testing::meaningChange;

// The command line of one fuzzing run.
struct Settings {
    long cases = 1000;
    std::uint64_t seed = 1;
    // This and `bin` have no default: main prints the usage and returns 2 while either is empty.
    std::string corpus;
    std::string bin;
    std::string failures = "fuzz-failures";
    int jobs = 4;
    // The longest a formatter may take before it counts as hung.
    int timeoutSeconds = 30;
};

// The figures of a run.
struct Tally {
    // Keyed by what runFormatter returns, so its negative codes are counted here beside real exit
    // statuses.
    std::map<int, long> exitCodes;
    long meaningChanged = 0;
    // Cases where code.exe exited with 1 and yet left different bytes in the file.
    long changedOnRefusal = 0;
    long hung = 0;
    long crashed = 0;
    // Counted out of secondRunsTried, not out of all cases, because only a sample is run twice.
    long secondRunDiffers = 0;
    long secondRunsTried = 0;
    // Keyed by the text reasonOf makes, so messages that differ only in path or numbers share an
    // entry.
    std::map<std::string, long> refusalReasons;
};

// The whole of the file at `path`.
std::string readAll(const std::string& path) {
    // A file that gives no value reads as empty, so callers cannot tell it from an empty one.
    return tarvelin::testing::readFile(path).value_or(std::string());
}

void writeAll(const std::string& path, const std::string& bytes) {
    tarvelin::testing::TempDir::writeTo(path, bytes, 0644);
}

// Runs code.exe with `args` on `path`; its exit status (-1 hung, -2 killed by a signal)
// and what it wrote to stderr.
std::pair<int, std::string> runFormatter(const Settings& settings,
                                         const std::vector<std::string>& args,
                                         const std::string& path) {
    // The path derives from the input's, so runs on different inputs never share an error file.
    const std::string errors = path + ".stderr";
    const std::string program = settings.bin + "/code.exe";
    // The argv pointers below point into these strings, so `all` must stay alive and unchanged
    // until posix_spawn has returned.
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back(path);
    std::vector<char*> argv;
    for (std::string& arg : all) {
        argv.push_back(arg.data());
    }
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Stderr goes to a file rather than a pipe, so a child that writes a lot cannot block while
    // the loop below only polls. O_TRUNC drops what an earlier run on the same path left there.
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself instead of setting errno. The code -3 marks a
    // program that did not start, and the error text takes the place of its stderr.
    if (spawned != 0) {
        return {-3, std::strerror(spawned)};
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(settings.timeoutSeconds);
    int status = 0;
    for (;;) {
        // With WNOHANG the call returns 0 while the child still runs, which keeps the loop free to
        // check the deadline.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        // After the kill, a blocking waitpid reaps the child so that no zombie stays behind. The
        // result is -1 whatever status that wait reports.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return {-1, readAll(errors)};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string said = readAll(errors);
    ::unlink(errors.c_str());
    // Must come before WEXITSTATUS, which has a meaning only for a child that exited by itself.
    if (WIFSIGNALED(status)) {
        return {-2, said};
    }
    return {WEXITSTATUS(status), said};
}

// The lines of `text`, each with its line end.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The newline stays with its line, and a last line without one runs to the end of the
        // text. joinLines therefore gives back exactly the text that was split: "a\nb" becomes
        // "a\n" and "b".
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
    }
    return text;
}

// Snippets that were hard for formatters: each a whole number of lines.
const char* const kPatterns[] = {
    "/* types */ #include <sys/types.h>\n",
    "/* a */ \\\n#include <stdio.h>\n",
    "#de\\\nfine FLAG (1 << 1)\n",
    "#define FLAG(x) (x << 1)\n",
    "#define FLAGS (1 << 2)\n",
    "#define G(A) \\\nint gx;\n",
    "#define S(x) #x\nstatic const char *uuid = S(0000B009-0000-1000-8000);\n",
    "#define U(o) UNARY_##o\n#define N(x) #x\nconst char *n = N(0-);\n",
    "static int wordsize = @wordsize@;\n",
    "#if @HAVE_X@\n#define HX 1\n#endif\n",
    "int fj(int a) { int b;\nif (a) b = 1\n#if X\n+ 2;\n#else\n;\n#endif\nreturn b; }\n",
    "int fk(int a) { int b = 0;\nif (a) b = 1;\n#ifdef Y\nelse b = 2;\n#elif Z\nelse b = 3;\n#endif\nreturn b; }\n",
    "# /* c */ define CM 1\n",
    "#inc\\\nlude <string.h>\n",
    "#include <sys/\\\nstat.h>\n",
    "#define LONG_MACRO_NAME_FOR_TEST(a, b) \\\n  do { if (a) b(); } while (0)\n",
    "// a long comment line that goes on and on and on past the column limit of the house style so that it wraps\n",
    "enum name { A, B };\n",
};

// `text` with one random change.
std::string mutate(const std::string& text, std::mt19937_64& random) {
    std::vector<std::string> lines = linesOf(text);
    // Empty text still gets one line, so that `at` and `line` below refer to something.
    if (lines.empty()) {
        lines.push_back("\n");
    }
    // A random index from 0 to n - 1, or 0 when n is 0, where n - 1 would wrap around.
    const auto pick = [&](std::size_t n) {
        return n == 0 ? std::size_t{0} : std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    const std::size_t at = pick(lines.size());
    // A reference into `lines`: it must not be used after an insert into or erase from the vector,
    // which may move the elements.
    std::string& line = lines[at];
    // Finds the indexes of lines whose first character after blanks is '#'. The indexes hold only
    // until `lines` gains or loses an element.
    auto directives = [&] {
        std::vector<std::size_t> found;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            const std::size_t first = lines[k].find_first_not_of(" \t");
            if (first != std::string::npos && lines[k][first] == '#') {
                found.push_back(k);
            }
        }
        return found;
    };
    // Draws 0 to 8; 8 has no label of its own and lands in the default case.
    switch (pick(9)) {
    case 0: { // a line splice anywhere in a line, or inside a directive
        const auto found = directives();
        std::string& target = found.empty() || pick(2) == 0 ? line : lines[found[pick(found.size())]];
        // The position may be past the last character, hence size() + 1. One splice in four has a
        // blank between backslash and newline, a form compilers accept too.
        target.insert(pick(target.size() + 1), pick(4) == 0 ? "\\ \n" : "\\\n");
        break;
    }
    case 1: { // a comment before a directive, or anywhere
        const auto found = directives();
        // Two of these contain a newline, so an element of `lines` may hold more than one line
        // afterwards. That does no harm, since the elements are only joined again.
        const char* comments[] = {"/* c */ ", "/* a\n b */ ", "/**/", "// x\n"};
        const char* comment = comments[pick(4)];
        if (!found.empty() && pick(2) == 0) {
            lines[found[pick(found.size())]].insert(0, comment);
        } else {
            line.insert(pick(line.size() + 1), comment);
        }
        break;
    }
    case 2: { // a directive moved elsewhere
        const auto found = directives();
        // Without a directive the text comes back unchanged; the two removing cases below do the
        // same when they find nothing to remove.
        if (!found.empty()) {
            const std::size_t from = found[pick(found.size())];
            // Copied before the erase destroys the original. The new position is then drawn from
            // the shortened list and may be the very end.
            const std::string moved = lines[from];
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(from));
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pick(lines.size() + 1)), moved);
        }
        break;
    }
    case 3: { // a brace removed
        std::string joined = joinLines(lines);
        std::vector<std::size_t> braces;
        for (std::size_t k = 0; k < joined.size(); ++k) {
            if (joined[k] == '{' || joined[k] == '}') {
                braces.push_back(k);
            }
        }
        if (!braces.empty()) {
            joined.erase(braces[pick(braces.size())], 1);
        }
        return joined;
    }
    case 4: { // a conditional line removed
        auto found = directives();
        std::vector<std::size_t> conditional;
        for (std::size_t k : found) {
            const std::string& l = lines[k];
            // Substrings are enough here: "if" also finds #ifdef, #ifndef, #elif and #endif.
            if (l.find("if") != std::string::npos || l.find("else") != std::string::npos ||
                l.find("endif") != std::string::npos) {
                conditional.push_back(k);
            }
        }
        if (!conditional.empty()) {
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(conditional[pick(conditional.size())]));
        }
        break;
    }
    case 5: { // a byte flipped
        std::string joined = joinLines(lines);
        if (!joined.empty()) {
            const char interesting[] = "\\\"'/*#{}()@<>\n \t;,:?%&|=-+.";
            // One time in three any printable ASCII character, 32 to 126; otherwise one that
            // matters to C's lexing. The - 1 keeps the array's terminating null out of the draw.
            joined[pick(joined.size())] =
                pick(3) == 0 ? static_cast<char>(32 + pick(95)) : interesting[pick(sizeof interesting - 1)];
        }
        return joined;
    }
    case 6: // a hard pattern put in between lines
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), kPatterns[pick(std::size(kPatterns))]);
        break;
    case 7: { // a #if branch around a line, with or without #else
        const char* opens[] = {"#if X\n", "#ifdef Y\n", "#if 0\n", "#ifndef Z\n"};
        const std::size_t end = std::min(lines.size(), at + 1 + pick(4));
        // The closing part goes in first: inserting the opening line at `at` before it would shift
        // every later line and make `end` one too small.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end), pick(2) == 0 ? "#else\n;\n#endif\n" : "#endif\n");
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), opens[pick(4)]);
        break;
    }
    default: { // an if without braces, spread over lines
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), pick(2) == 0 ? "if (fz) fy = 1;\nelse fy = 2;\n" : "while (fz)\n  fz--;\n");
        break;
    }
    }
    return joinLines(lines);
}

// A window of up to 120 lines of a random corpus file.
std::string sample(const std::vector<std::string>& files, std::mt19937_64& random) {
    // `files` must not be empty, or size() - 1 would wrap around; main returns before starting
    // threads in that case.
    const std::string text = readAll(files[std::uniform_int_distribution<std::size_t>(0, files.size() - 1)(random)]);
    const std::vector<std::string> lines = linesOf(text);
    if (lines.size() <= 120) {
        return text;
    }
    // The upper bound is inclusive, so the last window ends with the last line: of 200 lines,
    // `first` is at most 80 and that window covers 80 to 199.
    const std::size_t first = std::uniform_int_distribution<std::size_t>(0, lines.size() - 120)(random);
    std::string window;
    for (std::size_t k = first; k < first + 120; ++k) {
        window += lines[k];
    }
    return window;
}

Settings parse(int argc, char* argv[]) {
    Settings settings;
    // Arguments are read in pairs. A last key without a value is ignored, an unknown key is
    // skipped with its value, and a repeated key keeps its last value.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--cases") settings.cases = std::stol(value);
        else if (key == "--seed") settings.seed = std::stoull(value);
        else if (key == "--corpus") settings.corpus = value;
        else if (key == "--bin") settings.bin = value;
        else if (key == "--jobs") settings.jobs = std::stoi(value);
        else if (key == "--failures") settings.failures = value;
        else if (key == "--timeout") settings.timeoutSeconds = std::stoi(value);
    }
    return settings;
}

// The first line of a refusal with the path taken out, for counting reasons.
std::string reasonOf(const std::string& said, const std::string& path) {
    std::string reason = said.substr(0, said.find('\n'));
    const std::size_t where = reason.find(path);
    if (where != std::string::npos) {
        // Drops everything up to the path, the path itself and two separator characters after it.
        // A count beyond the end of the string is cut to its length by erase.
        reason.erase(0, where + path.size() + 2);
    }
    // Line numbers apart, reasons are the same.
    std::string general;
    for (char c : reason) {
        const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
        if (!digit) {
            general.push_back(c);
        } else if (general.empty() || general.back() != '#') {
            general.push_back('#');
        }
    }
    return general;
}

} // namespace

int main(int argc, char* argv[]) {
    // fuzz_formatter --judge BEFORE AFTER [-j]: what the tests' reading finds between two files.
    if (argc >= 4 && std::string_view(argv[1]) == "--judge") {
        const bool braces = argc >= 5 && std::string_view(argv[4]) == "-j";
        const auto changed = meaningChange(readAll(argv[2]), readAll(argv[3]),
                                           braces ? AddedBraces::Allowed : AddedBraces::Forbidden);
        std::printf("%s\n", changed ? changed->c_str() : "same meaning");
        return changed ? 1 : 0;
    }
    const Settings settings = parse(argc, argv);
    if (settings.corpus.empty() || settings.bin.empty()) {
        std::fprintf(stderr, "usage: fuzz_formatter --corpus DIR --bin DIR [--cases N] [--seed S] [--jobs J] [--failures DIR] [--timeout S]\n");
        return 2;
    }
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(settings.corpus)) {
        const std::string name = entry.path().string();
        // Takes non-empty .c and .h files below 256 KiB (262144 bytes).
        if (entry.is_regular_file() && (name.ends_with(".c") || name.ends_with(".h")) &&
            entry.file_size() > 0 && entry.file_size() < (256 << 10)) {
            files.push_back(name);
        }
    }
    // Directory iteration has no specified order, and sample picks files by index; without
    // sorting, the same seed could choose other files.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "fuzz_formatter: no C files under %s\n", settings.corpus.c_str());
        return 2;
    }
    std::filesystem::create_directories(settings.failures);
    // A writable array, because mkdtemp replaces the X characters in place.
    char work[] = "/tmp/tarvelin-fuzz-XXXXXX";
    if (::mkdtemp(work) == nullptr) {
        return 2;
    }
    Tally tally;
    std::mutex lock;
    std::atomic<long> next{0};
    const auto startTime = std::chrono::steady_clock::now();
    const auto worker = [&](int id) {
        for (;;) {
            // The increment is atomic, so no two workers get the same case. Each worker draws one
            // number past the end before it stops.
            const long index = next++;
            if (index >= settings.cases) {
                return;
            }
            // Neighbouring seeds share no case in runs of up to 1000003 cases: seed 1 starts at
            // 1000003 and seed 2 at 2000006.
            std::mt19937_64 random(settings.seed * 1000003u + static_cast<std::uint64_t>(index));
            std::string input = sample(files, random);
            const int mutations = 1 + static_cast<int>(random() % 4);
            for (int m = 0; m < mutations; ++m) {
                input = mutate(input, random);
            }
            std::vector<std::string> args{"-A1", "-a", "-c", "-x", "-j", "-n"};
            // About a quarter of the cases drop the layout options, and half of those keep -j.
            if (random() % 4 == 0) {
                args = {"-n"};
                if (random() % 2 == 0) {
                    args.push_back("-j");
                }
            }
            // The judge must be told about -j, since inserted braces count as a change of meaning
            // otherwise.
            const bool braces = std::find(args.begin(), args.end(), "-j") != args.end();
            // One name per worker, reused for each of its cases, so threads never touch each
            // other's files.
            const std::string path = std::string(work) + "/case-" + std::to_string(id) + ".c";
            writeAll(path, input);
            const auto [code, said] = runFormatter(settings, args, path);
            const std::string output = readAll(path);
            std::optional<std::string> changed;
            bool secondDiffers = false;
            bool triedSecond = false;
            // Only a successful run that altered the file needs judging; identical bytes cannot
            // have changed meaning.
            if (code == 0 && output != input) {
                changed = meaningChange(input, output, braces ? AddedBraces::Allowed : AddedBraces::Forbidden);
                // Every tenth case formats its own output again, which should leave the file as it
                // is. A second run that does not exit with 0 counts as differing too.
                if (index % 10 == 0) {
                    triedSecond = true;
                    const auto second = runFormatter(settings, args, path);
                    secondDiffers = second.first != 0 || readAll(path) != output;
                }
            }
            // Held to the end of the iteration, so it also covers the failure files and the
            // progress line. The slow work, formatting and judging, is done before it.
            const std::lock_guard<std::mutex> hold(lock);
            ++tally.exitCodes[code];
            tally.hung += code == -1;
            tally.crashed += code == -2;
            tally.secondRunsTried += triedSecond;
            tally.secondRunDiffers += secondDiffers;
            std::string failure;
            if (code == 1) {
                ++tally.refusalReasons[reasonOf(said, path)];
                if (output != input) {
                    ++tally.changedOnRefusal;
                    failure = "changed on refusal";
                }
            }
            if (changed) {
                ++tally.meaningChanged;
                failure = "meaning: " + *changed;
            }
            if (secondDiffers) {
                // A change of meaning found in the same case is the graver result and keeps its
                // place as the reason.
                failure = failure.empty() ? "second run differs" : failure;
            }
            if (code < 0) {
                failure = "exit " + std::to_string(code);
            }
            if (!failure.empty()) {
                // Named after the case number, so a later run with the same directory overwrites
                // the files of a failure at the same number.
                const std::string stem = settings.failures + "/case-" + std::to_string(index);
                writeAll(stem + ".c", input);
                writeAll(stem + ".out.c", output);
                std::string argsText;
                for (const auto& a : args) argsText += a + " ";
                writeAll(stem + ".txt", argsText + "\n" + failure + "\n" + said);
            }
            // Goes by the case's number, not by how many are finished: other workers may still be
            // busy with lower numbers.
            if ((index + 1) % 5000 == 0) {
                std::fprintf(stderr, "%ld cases\n", index + 1);
            }
        }
    };
    std::vector<std::thread> threads;
    for (int id = 0; id < settings.jobs; ++id) {
        threads.emplace_back(worker, id);
    }
    for (auto& thread : threads) {
        // After the joins no thread touches the tally, so it is read below without the lock, and
        // the work directory can be removed.
        thread.join();
    }
    std::filesystem::remove_all(work);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    std::printf("cases %ld, seed %llu, %d jobs, %.0f s\n", settings.cases,
                static_cast<unsigned long long>(settings.seed), settings.jobs, seconds);
    for (const auto& [code, count] : tally.exitCodes) {
        std::printf("exit %d: %ld\n", code, count);
    }
    std::printf("results that changed meaning: %ld\n", tally.meaningChanged);
    std::printf("files changed although refused: %ld\n", tally.changedOnRefusal);
    std::printf("hung (over %d s): %ld, killed by a signal: %ld\n", settings.timeoutSeconds, tally.hung, tally.crashed);
    std::printf("second run differs: %ld of %ld tried\n", tally.secondRunDiffers, tally.secondRunsTried);
    std::printf("refusal reasons:\n");
    for (const auto& [reason, count] : tally.refusalReasons) {
        std::printf("  %ld  %s\n", count, reason.c_str());
    }
    // Differing second runs are reported above but do not affect the exit status.
    return tally.meaningChanged == 0 && tally.changedOnRefusal == 0 && tally.hung == 0 && tally.crashed == 0 ? 0 : 1;
}
