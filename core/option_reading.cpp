#include "core/option_reading.h"

#include <getopt.h>
#include <string_view>

namespace tarvelin {
namespace {

// The long options as getopt_long takes them, ended by a row of zeros.
std::vector<option> getoptTable(std::span<const LongOption> longOptions) {
    std::vector<option> table;
    for (const LongOption& longOption : longOptions) {
        table.push_back({longOption.name, longOption.takesValue ? required_argument : no_argument,
                         nullptr, longOption.code});
    }
    table.push_back({nullptr, 0, nullptr, 0});
    return table;
}

// The option that getopt_long just refused, as the user wrote it. `optopt` holds the letter of
// a short option; for a long option given a value it holds the option's code, and for an
// unknown one 0: both are spelled as written, up to any '='.
std::string refusedSpelling(char* argv[]) {
    if (optopt != 0 && optopt < kFirstLongOptionCode) {
        return std::string("-") + static_cast<char>(optopt);
    }
    const std::string_view written = argv[optind - 1];
    return std::string(written.substr(0, written.find('=')));
}

} // namespace

ReadCommandLine readCommandLine(int argc, char* argv[], const OptionSyntax& syntax) {
    const std::vector<option> table = getoptTable(syntax.longOptions);
    // A leading ':' tells a missing value apart from an unknown option, and keeps getopt quiet.
    const std::string letters = std::string(":") + syntax.letters;
    ReadCommandLine read;
    opterr = 0;
    optind = 0; // a full reset, for GNU getopt
    for (;;) {
        const int code = ::getopt_long(argc, argv, letters.c_str(), table.data(), nullptr);
        if (code == -1) {
            break;
        }
        if (code == '?' || code == ':') {
            const OptionProblem problem =
                code == ':' ? OptionProblem::MissingValue : OptionProblem::Unknown;
            read.refused = RefusedOption{problem, refusedSpelling(argv)};
            return read;
        }
        read.options.push_back({code, optarg != nullptr ? optarg : ""});
    }
    read.operands.assign(argv + optind, argv + argc);
    return read;
}

} // namespace tarvelin
