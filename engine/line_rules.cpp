#include "engine/line_rules.h"

#include <algorithm>
#include <cstring>

namespace tarvelin {
namespace {

// How a line of the text ended.
enum class Terminator { CrLf, LoneCr, Lf, None };

// The next `byte` at or after `from` in [from, end), or `end`.
const char* nextByte(const char* from, const char* end, char byte) {
    const auto* found = static_cast<const char*>(std::memchr(from, byte, end - from));
    return found ? found : end;
}

// Calls `visit(line, terminator)` for each line of `text`, in order.
template <class Visit> void forEachLine(std::string_view text, Visit&& visit) {
    const char* const end = text.data() + text.size();
    const char* pos = text.data();
    // The next CR and LF, each looked for again only once the split has passed it, so that
    // every byte is looked at about twice whatever the mix of line ends.
    const char* nextCr = nullptr;
    const char* nextLf = nullptr;
    while (pos < end) {
        if (nextCr < pos) {
            nextCr = nextByte(pos, end, '\r');
        }
        if (nextLf < pos) {
            nextLf = nextByte(pos, end, '\n');
        }
        const char* const stop = std::min(nextCr, nextLf);
        const std::string_view line(pos, static_cast<std::size_t>(stop - pos));
        if (stop == end) {
            visit(line, Terminator::None);
            return;
        }
        if (stop == nextLf) {
            visit(line, Terminator::Lf);
            pos = stop + 1;
        } else if (stop + 1 < end && stop[1] == '\n') {
            visit(line, Terminator::CrLf);
            pos = stop + 2;
        } else {
            visit(line, Terminator::LoneCr);
            pos = stop + 1;
        }
    }
}

// How many line ends `text` holds: its CRs, and its LFs that do not follow a CR. Counted in
// blocks small enough for a one-byte tally, which the compiler turns into wide vector
// compares.
std::size_t countLineEnds(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    const char* const bytes = text.data();
    std::size_t total = bytes[0] == '\r' || bytes[0] == '\n';
    for (std::size_t at = 1; at < text.size();) {
        const std::size_t stop = at + std::min<std::size_t>(text.size() - at, 255);
        unsigned char tally = 0;
        for (std::size_t i = at; i < stop; ++i) {
            tally += (bytes[i] == '\r') | ((bytes[i] == '\n') & (bytes[i - 1] != '\r'));
        }
        total += tally;
        at = stop;
    }
    return total;
}

// Whether the compiler joins the line after `line` to it: `line` ends in a backslash, maybe
// followed by blanks (which the compilers accept before the line end, with a warning).
bool continuesLine(std::string_view line) {
    std::size_t size = line.size();
    while (size > 0 && (line[size - 1] == ' ' || line[size - 1] == '\t' ||
                        line[size - 1] == '\f' || line[size - 1] == '\v')) {
        --size;
    }
    return size > 0 && line[size - 1] == '\\';
}

// Decides line by line which lines stay, remembering whether the line before was continued.
class KeepRule {
public:
    bool keeps(std::string_view line) {
        const bool keep = !line.empty() || previousContinues_;
        previousContinues_ = continuesLine(line);
        return keep;
    }

private:
    bool previousContinues_ = false;
};

} // namespace

KeptLines keepNonEmptyLines(std::string_view text) {
    // A text never has more lines than line ends plus one, and counting bytes is far quicker
    // than splitting: one count sizes the vector, one split fills it.
    KeptLines kept;
    kept.lines.reserve(text.empty() ? 0 : countLineEnds(text) + 1);
    std::size_t crLf = 0;
    std::size_t lf = 0;
    std::size_t loneCr = 0;
    bool lastWithoutEnd = false;
    KeepRule rule;
    forEachLine(text, [&](std::string_view line, Terminator terminator) {
        crLf += terminator == Terminator::CrLf;
        lf += terminator == Terminator::Lf;
        loneCr += terminator == Terminator::LoneCr;
        if (rule.keeps(line)) {
            kept.lines.push_back(line);
            lastWithoutEnd = terminator == Terminator::None;
            kept.changed = kept.changed || terminator == Terminator::LoneCr || lastWithoutEnd;
        } else {
            kept.changed = true;
        }
    });
    if (lastWithoutEnd && lf > crLf && lf > loneCr) {
        kept.lastLineEnd = "\n";
    }
    return kept;
}

std::string_view writtenLineEnd(std::string_view text, std::string_view line,
                                std::string_view lastLineEnd) {
    const char* const lineEnd = line.data() + line.size();
    const char* const textEnd = text.data() + text.size();
    if (lineEnd == textEnd) {
        return lastLineEnd;
    }
    if (*lineEnd == '\n') {
        return std::string_view(lineEnd, 1);
    }
    if (textEnd - lineEnd >= 2 && lineEnd[1] == '\n') {
        return std::string_view(lineEnd, 2);
    }
    return kLineEnd;
}

} // namespace tarvelin
