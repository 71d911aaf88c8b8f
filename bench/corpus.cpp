#include "bench/corpus.h"

#include "bench/trees.h"

#include <array>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

namespace tarvelin::bench {
namespace {

// A small deterministic generator (splitmix64), the same on every machine.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // A number in [0, bound).
    int below(int bound) { return static_cast<int>(next() % static_cast<std::uint64_t>(bound)); }
    bool chance(int percent) { return below(100) < percent; }

private:
    std::uint64_t state_;
};

constexpr std::array<std::string_view, 12> kWords = {"count",  "index",  "total",  "buffer",
                                                     "length", "value",  "state",  "flags",
                                                     "limit",  "offset", "result", "node"};
constexpr std::array<std::string_view, 5> kTypes = {"int", "long", "unsigned", "char", "double"};
constexpr std::array<std::string_view, 6> kOperators = {"+", "-", "*", "/", "%", "^"};

// Writes C-like lines, each followed by CR LF and, one time in three, by an empty line.
class SourceWriter {
public:
    SourceWriter(std::string& out, Random& random) : out_(out), random_(random) {}

    void line(std::string_view text) {
        out_.append(text);
        out_.append("\r\n");
        if (random_.below(3) == 0) {
            out_.append("\r\n");
        }
    }

    // The parts joined; the parts of a braced list are made in order, left to right, so the
    // corpus is the same whatever the compiler.
    static std::string join(std::initializer_list<std::string> parts) {
        std::string text;
        for (const std::string& part : parts) {
            text += part;
        }
        return text;
    }
    // An identifier made of a word and a number.
    std::string name() {
        return join({std::string(kWords[random_.below(kWords.size())]), "_",
                     std::to_string(random_.below(40))});
    }
    // Spacing that a formatter has to even out: none, one or two spaces.
    std::string gap() {
        static constexpr std::array<std::string_view, 4> gaps = {"", " ", " ", "  "};
        return std::string(gaps[random_.below(gaps.size())]);
    }
    std::string indent() { return std::string(random_.below(4) * 2, ' '); }
    std::string number(int bound) { return std::to_string(random_.below(bound)); }
    std::string expression() {
        std::string text = name();
        const int terms = random_.below(4);
        for (int i = 0; i < terms; ++i) {
            text += join({gap(), std::string(kOperators[random_.below(kOperators.size())]), gap(),
                          random_.chance(50) ? name() : number(1000)});
        }
        return text;
    }

    // One statement of a function body, in the style of hand-written C with uneven layout.
    void statement() {
        const std::string pad = indent();
        switch (random_.below(9)) {
        case 0:
            line(join({pad, std::string(kTypes[random_.below(kTypes.size())]), " ", name(), gap(),
                       "=", gap(), expression(), ";"}));
            break;
        case 1:
            line(join({pad, name(), gap(), "=", gap(), expression(), ";"}));
            break;
        case 2:
            line(join({pad, "if(", expression(), " >", gap(), name(), ") ", name(), " = ",
                       expression(), ";"}));
            break;
        case 3:
            line(join(
                {pad, "for (i = 0;i<", name(), ";i++) ", name(), " +=", gap(), expression(), ";"}));
            break;
        case 4: {
            std::string call = join({pad, name(), "_call(", expression()});
            const int arguments = 1 + random_.below(4);
            for (int i = 0; i < arguments; ++i) {
                call += join({",", gap(), expression()});
            }
            line(call + ");");
            break;
        }
        case 5:
            line(join({pad, "// ", name(), " keeps the ", name(), " of the ", name()}));
            break;
        case 6:
            line(join({pad, "while (", name(), " > ", number(100), ") ", name(), " /= 2;"}));
            break;
        case 7:
            line(join({pad, "char *", name(), " = ", name(), "_text;   /* ", name(), " */"}));
            break;
        default:
            line(join({pad, "if (", name(), ") {"}));
            line(join({pad, "  ", name(), " = ", expression(), ";"}));
            line(join({pad, "} else ", name(), " = 0;"}));
            break;
        }
    }

    // A function definition of some statements.
    void function(int index) {
        line(join({"static int ", name(), "_fn", std::to_string(index), "(int ", name(), ",long  ",
                   name(), ", char *", name(), ")"}));
        line("{");
        line("    int i;");
        const int statements = 6 + random_.below(20);
        for (int i = 0; i < statements; ++i) {
            statement();
        }
        line(join({"    return ", expression(), ";"}));
        line("}");
    }

    // The head of a file: comment, includes, macros and tables.
    void fileHead(int index) {
        line(join({"/* generated source ", std::to_string(index), " of the tidy benchmark */"}));
        line("#include <stdio.h>");
        line("#include <stdlib.h>");
        for (int i = 0; i < 3; ++i) {
            line(join({"#define ", name(), "_MAX (", number(500), ")"}));
        }
        line(join({"static int ", name(), "_table[8] = {1,2, 3,4,5,6,  7,8};"}));
        line(join({"struct ", name(), "_rec { int ", name(), "; long ", name(), "; };"}));
    }

private:
    std::string& out_;
    Random& random_;
};

// Fills `out` with a file head and whole functions while they fit in `bytes`, then pads it
// with one comment line to `bytes` exactly where there is room for one.
void fillSource(std::string& out, std::size_t bytes, int number, Random& random) {
    SourceWriter writer(out, random);
    writer.fileHead(number);
    std::string next;
    for (int function = 0;; ++function) {
        next.clear();
        SourceWriter(next, random).function(function);
        if (out.size() + next.size() > bytes) {
            break;
        }
        out += next;
    }
    if (out.size() + 5 <= bytes) {
        const std::size_t dashes = bytes - out.size() - 4;
        out.append("//").append(dashes, '-').append("\r\n");
    }
}

} // namespace

void writeSourceTree(const std::string& folder, int count, std::size_t bytesEach,
                     std::uint64_t seed) {
    Random random(seed);
    std::string content;
    for (int i = 0; i < count; ++i) {
        content.clear();
        fillSource(content, bytesEach, i, random);
        char name[32];
        std::snprintf(name, sizeof name, "/f%04d.c", i);
        writeFile(folder + name, content);
    }
}

void writeLargeSource(const std::string& path, std::size_t bytes, std::uint64_t seed) {
    Random random(seed);
    constexpr std::size_t kChunk = 4 << 20;
    FileWriter file(path);
    std::string chunk;
    std::size_t written = 0;
    for (int part = 0; written < bytes; ++part) {
        chunk.clear();
        fillSource(chunk, std::min(kChunk, bytes - written), part, random);
        if (chunk.empty()) {
            throw std::runtime_error("cannot fill the large source");
        }
        file.write(chunk);
        written += chunk.size();
    }
}

} // namespace tarvelin::bench
