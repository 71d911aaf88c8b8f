// code-format-parts-check: formats one file both whole and part by part, in memory, and
// tells whether the two ways give the same bytes. The file itself is never written.
//   code-format-parts-check PART_BYTES FILE [OPTION]...
// OPTION as for code.exe. Prints one line: "same PARTS", "differs PARTS LINE" (the first line
// that differs; "differs-in-spacing" when only the runs of spaces differ, as where lines
// align differently), "refused-both", or "refused-whole"/"refused-parts" with the reason. With
// TARVELIN_PARTS_CHECK_KEEP=DIR both results are written to DIR/whole and DIR/parts.
#include "formatter/cli/command_line.h"
#include "formatter/cli/user_texts.h"
#include "formatter/format/parts/part_formatting.h"
#include "formatter/format/passes/reformat_source.h"
#include "formatter/format/parts/top_level_parts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace tarvelin::formatter;

namespace {

// The whole content of `path`, or nothing if it cannot be read.
bool readFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    out = bytes.str();
    return true;
}

// The number of the first line at which `a` and `b` differ, from 1.
long firstDifferentLine(const std::string& a, const std::string& b) {
    const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first;
    return 1 + std::count(a.begin(), at, '\n');
}

// `text` with every run of spaces made one space: the same for two layouts that differ only
// in how far they align.
std::string squeezed(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != ' ' || out.empty() || out.back() != ' ') {
            out += c;
        }
    }
    return out;
}

void keep(const char* folder, const char* name, const std::string& text) {
    std::ofstream(std::string(folder) + "/" + name, std::ios::binary) << text;
}

// The text of a layout, or why there is none: a line the library stopped at is a syntax error.
template <class Call>
tarvelin::Expected<std::string> textOf(const tarvelin::Expected<Call>& call,
                                       const std::string& path) {
    if (!call) {
        return call.failure();
    }
    if (const auto line = call.value().stoppedAtLine) {
        return tarvelin::Failure{path, tarvelin::Reason::SyntaxError, 0, std::to_string(*line)};
    }
    return call.value().text;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fputs("usage: code-format-parts-check PART_BYTES FILE [OPTION]...\n", stderr);
        return 2;
    }
    const std::size_t partBytes = std::strtoull(argv[1], nullptr, 10);
    const std::string path = argv[2];
    std::vector<char*> args{argv[0]};
    args.insert(args.end(), argv + 3, argv + argc);
    args.push_back(argv[2]);
    const auto command = parseCommandLine(static_cast<int>(args.size()), args.data());
    if (!command || partBytes == 0) {
        std::fputs("code-format-parts-check: wrong command line\n", stderr);
        return 2;
    }
    std::string code;
    if (!readFile(path, code)) {
        std::fprintf(stderr, "code-format-parts-check: cannot read %s\n", path.c_str());
        return 2;
    }
    // The layouts are compared as the library makes them; the check of the result's tokens
    // that follows in code.exe is the same for both.
    const auto style = sourceStyle(code, command.value().request.style);
    const std::size_t parts = cutTopLevelParts(code, partBytes).size();
    const auto inParts = textOf(formatInParts({{style, path}, code, partBytes}), path);
    const auto whole = textOf(formatWhole({style, path}, code), path);
    if (const char* folder = std::getenv("TARVELIN_PARTS_CHECK_KEEP")) {
        keep(folder, "whole", whole ? whole.value() : reasonText(whole.failure()));
        keep(folder, "parts", inParts ? inParts.value() : reasonText(inParts.failure()));
    }
    if (!whole && !inParts) {
        std::printf("refused-both %zu\n", parts);
        return 0;
    }
    if (!whole || !inParts) {
        std::printf("refused-%s %zu %s\n", whole ? "parts" : "whole", parts,
                    reasonText((whole ? inParts : whole).failure()).c_str());
        return 1;
    }
    if (whole.value() == inParts.value()) {
        std::printf("same %zu\n", parts);
        return 0;
    }
    const bool spacing = squeezed(whole.value()) == squeezed(inParts.value());
    std::printf("%s %zu %ld\n", spacing ? "differs-in-spacing" : "differs", parts,
                firstDifferentLine(whole.value(), inParts.value()));
    return 1;
}
