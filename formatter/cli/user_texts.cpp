/*
 * Turns what the formatter has to say into text: help and version go to standard output, errors
 * and notes to standard error. Failures get their words from the shared table of English reasons,
 * while cut header searches and kept lines are worded by the constant tables here, looked up by
 * enum value. The functions that return strings build complete lines, and printNotes and
 * printFailure only pass these to stdio. No state is kept between calls, so the functions may be
 * called in any order.
 */
#include "formatter/cli/user_texts.h"

#include "core/reason_table.h"
#include "core/reason_words.h"

#include <cstdio>

#ifndef TARVELIN_VERSION
// Used when the build defines no version; a definition has to be a string literal or other C
// string, as printVersion passes it to "%s".
#define TARVELIN_VERSION "unknown"
#endif
#ifndef TARVELIN_LLVM_VERSION
#define TARVELIN_LLVM_VERSION "unknown"
#endif

namespace tarvelin::formatter {
namespace {

// What each bound of the header search holds to, "{}" standing for its number.
struct BoundWords {
    SearchBound bound;
    // Has to hold one "{}": searchCutLine puts the number in place of the first without checking
    // that there is one, and would print a second as it stands.
    std::string_view words;
    // Already in the unit that the words name, as searchCutLine prints it unchanged.
    long long number;
};

// Default-made bounds, so the numbers in the messages follow a change of the defaults. A search
// run with other bounds would still be reported with these.
constexpr SearchBounds kBounds{};
// The order here is the order in the message, whatever order the bounds were reached in. Byte
// counts are shifted to the unit in the words, by 20 for MiB and by 10 for KiB, which rounds down:
// 8388608 >> 20 gives 8, but 1572864 >> 20 gives 1, not 1.5. A bound without an entry here is left
// out of the message, so a new SearchBound needs a line of its own.
constexpr BoundWords kBoundWords[] = {
    {SearchBound::Names, "{} names of headers looked up", kBounds.names},
    {SearchBound::Steps, "{} entries of folders looked at", kBounds.steps},
    {SearchBound::TreeHeaders, "{} of the tree's headers read", kBounds.headers},
    {SearchBound::SystemHeaders, "{} of the system's headers read", kBounds.headers},
    {SearchBound::TreeBytes, "{} MiB of the tree's headers read", kBounds.bytes >> 20},
    {SearchBound::SystemBytes, "{} MiB of the system's headers read", kBounds.bytes >> 20},
    {SearchBound::CompileCommandsBytes, "{} MiB of compile_commands.json files read",
     kBounds.compileCommandsBytes >> 20},
    {SearchBound::LargeHeader, "a header over {} MiB passed over", kBounds.largestHeader >> 20},
    {SearchBound::LargeCompileCommands,
     "a compile_commands.json or project file over {} MiB passed over",
     kLargestCompileCommandsFile >> 20},
    {SearchBound::PkgConfigFiles, "{} pkg-config .pc files read", kMostPkgConfigFiles},
    {SearchBound::PackageHeaders, "{} of the pkg-config packages' headers read", kBounds.headers},
    {SearchBound::PackageBytes, "{} MiB of the pkg-config packages' headers read",
     kBounds.bytes >> 20},
    {SearchBound::LargePkgConfigFile, "a .pc file over {} KiB passed over",
     kLargestPkgConfigFile >> 10},
};

// code.exe --help, a paragraph an entry.
constexpr const char* kHelpParagraphs[] = {
    "Usage: code.exe [OPTION]... FILE\n"
    "  or:  code.exe [OPTION]... --stdin-name=PATH -\n"
    "Formats one C source or header file in place, in the house style: C/C++ layout,\n"
    "4-space indentation, 100 columns, '*' next to the name ('int *p'), function\n"
    "bodies never on the line of the function's head, includes left in their order,\n"
    "string literals never cut.\n"
    "\n",
    "  -A1        every brace on a line of its own, aligned with its statement\n"
    "             (without it, an opening brace ends its statement's line)\n"
    "  -a         align consecutive assignments, declarations, macro definitions\n"
    "             and trailing comments\n"
    "  -c         indent with spaces only (without it, indentation uses tabs of width 4)\n"
    "  -x         keep no empty lines (without it, at most one in a row)\n"
    "  -j         add braces around single-statement bodies of if, else, for, while, do\n"
    "  -n         no backup (without it, the original is first kept as FILE.orig)\n"
    "  --check    write nothing: only tell, by the exit status, whether formatting\n"
    "             would change the file\n"
    "  --stdin-name=PATH  with FILE '-': read the text from standard input and write\n"
    "             it formatted to standard output, as PATH would be formatted in place\n"
    "             (PATH's folder gives the headers; PATH is not read, nothing is\n"
    "             written to disk; a text that cannot be formatted goes out as it came)\n"
    "  --verbose  also tell, on standard error, where the search for the file's\n"
    "             headers reached one of its bounds and was cut, and which lines\n"
    "             were kept as written, and why\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "  --         end of options; a FILE starting with '-' may follow\n"
    "\n",
    "The file is formatted as bytes: text that is not UTF-8 stays as it is, and the\n"
    "file's dominant line ending is kept. A file already in the house style is not\n"
    "rewritten. A file holding a NUL byte, starting with a UTF-16 or UTF-32 byte-order\n"
    "mark, or with a syntax error that stops formatting in a file without #if is left\n"
    "unchanged; so is anything that is not a regular file, a file the user may not\n"
    "write, and a file larger than 32 MiB.\n"
    "\n",
    "The result means to the compiler what the file meant: the same tokens once lines\n"
    "are spliced, the same directives with header names whole, a macro's '(' where it\n"
    "was in #define, @name@ placeholders whole, braces added only in pairs within one\n"
    "#if branch. Lines that formatting would change otherwise are left as they were; a\n"
    "file where that is not enough is left unchanged, and the message names the line.\n"
    "Inside the arguments of a macro that makes a string of them (#x), also through\n"
    "wrappers, aliases and bodies expanded into a string, spacing stays as it was. The\n"
    "macros are looked for where the compiler finds them: the file, its folder, the\n"
    "folders above it and their include/, the folders a compile_commands.json or a\n"
    "Keil (.uvprojx, .uvproj), IAR (.ewp) or Eclipse (.cproject) project file in one\n"
    "of those names, and the system's include path (so assert is read from\n"
    "<assert.h>). A header none of them holds is looked for as a build finds it: a\n"
    "quoted one in the folders beside the file's folder and beside the one above it,\n"
    "then in the include folders of the pkg-config package it may belong to, read\n"
    "from the .pc files in PKG_CONFIG_PATH and pkg-config's own folders (pkg-config\n"
    "is not run). Up to 64 headers of the tree, 64 of the system and 64 of the\n"
    "packages, 8 MiB of each, 32 .pc files.\n"
    "Outside the file's folder, only what the user, root or the folder's owner owns\n"
    "and no one else may write is read (.pc files and their folders too): nothing in\n"
    "/tmp itself, no FIFO or device.\n"
    "A call of an ALL_CAPS name whose definition is not found keeps its arguments'\n"
    "spacing too.\n"
    "Still not covered: a call of a lower-case name whose definition is in no header\n"
    "found within those bounds and that nothing read #undef's or tests, and the body\n"
    "of a macro that only a file it does not include expands into a string.\n"
    "Inline assembler blocks keep every line inside them byte for byte: __asm ...\n"
    "__endasm; and _asm ... _endasm; (also on one line, in #define), #pragma asm ...\n"
    "#pragma endasm (any case), __asm/_asm/asm { ... } and a function whose body is\n"
    "assembler (__asm int f(void) { ... }); the code around them is formatted. A\n"
    "block whose end cannot be told leaves the file unchanged. asm(\"...\") and\n"
    "__asm__ volatile (\"...\") are C, their assembler in string literals.\n"
    "\n",
    "At most as many files are formatted at once as the process may use processors;\n"
    "the others wait their turn. The turns are kept in $XDG_RUNTIME_DIR/tarvelin-slots,\n"
    "or in /tmp/tarvelin-slots-UID when there is no private runtime folder; if that\n"
    "folder or a file in it is not safely the user's, the file is formatted at once\n"
    "without a turn, and a line on standard error says so.\n"
    "Formatting one file may use the memory available shared among the formatters\n"
    "that may run at once, at most 2 GiB, and 20 s of processor time plus 60 s per\n"
    "MiB, at most 10 minutes; a file that needs more is left unchanged.\n"
    "A file with more than 32 KiB of code (its tokens outside comments, about 60 KiB\n"
    "of C) is formatted in parts of about 1 KiB of code, cut between top-level\n"
    "functions and declarations, each part alone, so that memory and time grow with\n"
    "the file's size only. The layout is the one of formatting the file whole, but in\n"
    "a branch of a conditional (#else and the like) the library lays out a whole file\n"
    "with lines of other functions' branches: it may align a declaration or comment\n"
    "there with one far away, or add braces to a statement that an #if splits; part by\n"
    "part these follow the part alone.\n"
    "\n",
    "Exit status: 0 formatted or nothing to do, 1 the file was left unchanged,\n"
    "2 wrong command line; with --check, 0 already in the house style, 3 formatting\n"
    "would change the file (1 and 2 as before).\n",
};

} // namespace

// Gives the reason without a line end or the program's name in front; failureLine and
// printUsageError add what their own lines need around it.
std::string reasonText(const Failure& failure) {
    return describe(englishReasons(), failure);
}

void printHelp() {
    // fputs adds nothing between entries, so each one brings its own line ends; the empty line
    // between two paragraphs is the last "\n" of the earlier one. The text is no format string, so
    // a '%' in it would be printed as it stands.
    for (const char* paragraph : kHelpParagraphs) {
        std::fputs(paragraph, stdout);
    }
}

void printVersion() {
    std::printf("code.exe (Tarvelin) %s\nFormatting by the LLVM %s clang-format library.\n",
                TARVELIN_VERSION, TARVELIN_LLVM_VERSION);
}

void printUsageError(const Failure& failure) {
    // The string that reasonText returns lives until the end of this whole call, so its c_str()
    // stays valid while fprintf reads it. Unlike failureLine, this puts no path in front and ends
    // with a hint on usage.
    std::fprintf(stderr, "%s: %s (usage: %s [OPTION]... FILE; see --help)\n", kFormatterName,
                 reasonText(failure).c_str(), kFormatterName);
}

void printWithoutSharedSlot(const Failure& failure) {
    // Takes the words from the same table as reasonText but through describeWithoutTurns, so a
    // reason may read differently here than in a failure line.
    const std::string reason = describeWithoutTurns(englishReasons(), failure);
    // The path shown is the one that the failure carries, not that of the file being formatted,
    // which this function is not given.
    std::fprintf(stderr, "%s: %s: %s\n", kFormatterName, oneLine(failure.path).c_str(),
                 reason.c_str());
}

// Goes through the whole table and joins the words of each bound that was reached. Call it only
// for a cut that has at least one: otherwise the line would read "header search cut ()", which is
// why printNotes asks any() first.
std::string searchCutLine(const std::string& path, const SearchCut& cut) {
    std::string reached;
    for (const BoundWords& bound : kBoundWords) {
        if (cut.has(bound.bound)) {
            const std::string_view words = bound.words;
            // With "a header over {} MiB passed over" and the number 4, `at` is 14: the first 14
            // characters, then "4", then the rest from 16 on, past the two characters of "{}".
            // With the mark at the very start, `at` is 0 and the first piece is empty.
            const std::size_t at = words.find("{}");
            // The separator goes in front of each entry but the first, so the list neither starts
            // nor ends with a comma.
            reached += std::string(reached.empty() ? "" : ", ") + std::string(words.substr(0, at)) +
                       std::to_string(bound.number) + std::string(words.substr(at + 2));
        }
    }
    return std::string(kFormatterName) + ": " + oneLine(path) + ": header search cut (" +
           reached + "); calls of macros it did not see count as unknown calls\n";
}

// Why lines were kept as they were, for each difference their layout would make.
constexpr std::pair<MeaningFault, std::string_view> kKeptWords[] = {
    {MeaningFault::TokensDiffer, "their layout would change the code's tokens"},
    {MeaningFault::DirectiveMoved, "their layout would move a directive's start or end"},
    {MeaningFault::MacroParenthesis,
     "their layout would change whether a macro takes arguments"},
    {MeaningFault::HeaderNameSpacing, "their layout would change a header's name"},
    {MeaningFault::PlaceholderSpacing, "their layout would run a placeholder into its neighbour"},
    {MeaningFault::StringifiedSpacing, "their layout would change a string a macro makes"},
    {MeaningFault::BraceUnpaired, "a brace added to them would have no partner"},
    {MeaningFault::BraceAcrossBranches,
     "a pair of braces added to them would lie across preprocessor branches"},
    {MeaningFault::AssemblerChanged, "their layout would change a line of assembler"},
};

// Without kept lines the result is an empty string, which printNotes can print without a check.
// The runs are told in the order of `kept`; they are neither sorted nor merged here.
std::string keptLinesLines(const std::string& path, const std::vector<KeptLines>& kept) {
    std::string lines;
    for (const KeptLines& run : kept) {
        // Stays in place for a fault that has no entry in kKeptWords, so a new MeaningFault still
        // gets a true if general reason until words are added for it.
        std::string_view why = "their layout would change what the code means";
        for (const auto& [fault, words] : kKeptWords) {
            // An entry that does not match leaves `why` as it was, so the loop can run to the
            // table's end without a break; of two entries for one fault the later would win.
            why = fault == run.fault ? words : why;
        }
        const std::string where = run.first == run.last
                                      ? "line " + std::to_string(run.first)
                                      : "lines " + std::to_string(run.first) + "-" +
                                            std::to_string(run.last);
        lines += std::string(kFormatterName) + ": " + oneLine(path) + ": " + where +
                 " kept as written: " + std::string(why) + "\n";
    }
    return lines;
}

void printNotes(const std::string& path, const FormattingNotes& notes) {
    // The check keeps a search that reached no bound from being reported as cut; the kept lines
    // below need none, as printing an empty string writes nothing.
    if (notes.searchCut.any()) {
        std::fputs(searchCutLine(path, notes.searchCut).c_str(), stderr);
    }
    std::fputs(keptLinesLines(path, notes.kept).c_str(), stderr);
}

std::string failureLine(const Failure& failure) {
    std::string line = std::string(kFormatterName) + ": ";
    // A failure that concerns no file has an empty path; leaving it out avoids a stray ": "
    // between the program's name and the reason.
    if (!failure.path.empty()) {
        line += oneLine(failure.path) + ": ";
    }
    return line + reasonText(failure) + "\n";
}

// Prints exactly the bytes that failureLine returns, so a caller that needs the text elsewhere
// gets the same line; change the wording there, not here.
void printFailure(const Failure& failure) { std::fputs(failureLine(failure).c_str(), stderr); }

} // namespace tarvelin::formatter
