#include "engine/line_rules.h"

#include <algorithm>
#include <cstring>

namespace tarvelin {
namespace {

// How a line of the text ended.
enum class Terminator { CrLf, LoneCr, None };

// Calls `visit(line, terminator)` for each line of `text`, in order.
template <class Visit> void forEachLine(std::string_view text, Visit&& visit) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* pos = begin;
    while (pos < end) {
        const auto* cr = static_cast<const char*>(std::memchr(pos, '\r', end - pos));
        if (!cr) {
            visit(std::string_view(pos, end - pos), Terminator::None);
            return;
        }
        const std::string_view line(pos, cr - pos);
        if (cr + 1 < end && cr[1] == '\n') {
            visit(line, Terminator::CrLf);
            pos = cr + 2;
        } else {
            visit(line, Terminator::LoneCr);
            pos = cr + 1;
        }
    }
}

// How many times `byte` occurs in `text`. Counted in blocks small enough for a one-byte
// tally, which the compiler turns into wide vector compares.
std::size_t countByte(std::string_view text, char byte) {
    std::size_t total = 0;
    while (!text.empty()) {
        const std::size_t block = std::min<std::size_t>(text.size(), 255);
        unsigned char tally = 0;
        for (std::size_t i = 0; i < block; ++i) {
            tally += text[i] == byte;
        }
        total += tally;
        text.remove_prefix(block);
    }
    return total;
}

// Decides line by line which lines stay, remembering whether the line before was continued.
class KeepRule {
public:
    bool keeps(std::string_view line) {
        const bool keep = !line.empty() || previousContinues_;
        previousContinues_ = line.ends_with('\\');
        return keep;
    }

private:
    bool previousContinues_ = false;
};

} // namespace

KeptLines keepNonEmptyLines(std::string_view text) {
    // A text never has more lines than carriage returns plus one, and counting bytes is far
    // quicker than splitting: one count sizes the vector, one split fills it.
    const std::size_t carriageReturns = countByte(text, '\r');
    KeptLines kept;
    kept.lines.reserve(text.empty() ? 0 : carriageReturns + 1);
    KeepRule rule;
    forEachLine(text, [&](std::string_view line, Terminator terminator) {
        if (rule.keeps(line)) {
            kept.lines.push_back(line);
            kept.changed = kept.changed || terminator != Terminator::CrLf;
        } else {
            kept.changed = true;
        }
    });
    return kept;
}

} // namespace tarvelin
