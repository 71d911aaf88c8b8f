#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarvelin {

// The codes of long options start here, above every option letter.
inline constexpr int kFirstLongOptionCode = 0x100;

// One long option, `--NAME`, read as `code`: kFirstLongOptionCode or above, or the letter of
// the short option it spells out. One that takes a value is given it as `--NAME=VALUE` or
// `--NAME VALUE`.
struct LongOption {
    constexpr LongOption(const char* optionName, int optionCode, bool value = false)
        : name(optionName), code(optionCode), takesValue(value) {}

    const char* name;
    int code;
    bool takesValue;
};

// The options a program takes.
struct OptionSyntax {
    // The option letters, each followed by ':' when it takes a value ("A:acxjn").
    const char* letters;
    std::span<const LongOption> longOptions;
};

// One option as read: its letter or long option's code, and its value when it takes one.
struct ReadOption {
    int code;
    std::string value;
};

// Why an option was refused.
enum class OptionProblem {
    Unknown,      // not one of the program's, or given a value it takes none of
    MissingValue, // an option that takes a value, last on the line
};

// An option refused, spelled as the user wrote it: "-q", "--loud" (without any "=VALUE").
struct RefusedOption {
    OptionProblem problem;
    std::string spelling;
};

// A command line read: its options in their order, up to the first refused one (then
// `refused` names it), and its operands, the arguments that are no options.
struct ReadCommandLine {
    std::vector<ReadOption> options;
    std::optional<RefusedOption> refused;
    std::vector<std::string> operands;
};

// Reads `argv` (argv[0] the program's name) as getopt_long does, options and operands in any
// order and "--" ending the options, from its start whatever was read before; says nothing.
// Each caller judges the options in the order read, so that what it finds wrong with an
// option before a refused one is what it tells.
ReadCommandLine readCommandLine(int argc, char* argv[], const OptionSyntax& syntax);

} // namespace tarvelin
