#include "engine/line_rules.h"

#include "core/text_checks.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvelin {
namespace {

// How a line of the text ended.
enum class Terminator { CrLf, LoneCr, Lf, None };

// The next `byte` at or after `from` in [from, end), or `end`.
const char* nextByte(const char* from, const char* end, char byte) {
    const auto* found = static_cast<const char*>(std::memchr(from, byte, end - from));
    return found ? found : end;
}

// How many CRs, LFs and CR LF pairs a text holds.
struct LineEndCounts {
    std::size_t cr = 0;
    std::size_t lf = 0;
    std::size_t crLf = 0;

    // Its line ends: each CR, and each LF that does not follow a CR.
    std::size_t lineEnds() const { return cr + lf - crLf; }
    // Whether it has a CR that no LF follows.
    bool hasLoneCr() const { return cr > crLf; }
};

// Counts the line-end bytes of `text`: 64 bytes at a time as bit masks, where the machine
// compares 16 bytes at once, then byte by byte.
LineEndCounts countLineEnds(std::string_view text) {
    LineEndCounts counts;
    const char* const bytes = text.data();
    const std::size_t size = text.size();
    std::size_t at = 0;
    // Whether the byte before `at` is a CR.
    bool afterCr = false;
#if defined(__SSE2__)
    const __m128i crs = _mm_set1_epi8('\r');
    const __m128i lfs = _mm_set1_epi8('\n');
    for (; at + 64 <= size; at += 64) {
        std::uint64_t cr = 0;
        std::uint64_t lf = 0;
        for (int part = 0; part < 4; ++part) {
            const __m128i chunk =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + 16 * part));
            const auto crBits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, crs)));
            const auto lfBits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, lfs)));
            cr |= std::uint64_t{crBits} << (16 * part);
            lf |= std::uint64_t{lfBits} << (16 * part);
        }
        counts.cr += static_cast<std::size_t>(std::popcount(cr));
        counts.lf += static_cast<std::size_t>(std::popcount(lf));
        counts.crLf += static_cast<std::size_t>(std::popcount(lf & ((cr << 1) | afterCr)));
        afterCr = (cr >> 63) != 0;
    }
#endif
    for (; at < size; ++at) {
        const bool isCr = bytes[at] == '\r';
        const bool isLf = bytes[at] == '\n';
        counts.cr += isCr;
        counts.lf += isLf;
        counts.crLf += isLf && afterCr;
        afterCr = isCr;
    }
    return counts;
}

// Calls `visit(line, terminator)` for each line of `text`, in order, for a text without a
// lone CR: every line but the last ends at an LF, and a CR before it makes the pair.
template <class Visit> void forEachLineEndingInLf(std::string_view text, Visit&& visit) {
    const char* const end = text.data() + text.size();
    const char* pos = text.data();
    while (pos < end) {
        const char* const lf = nextByte(pos, end, '\n');
        if (lf == end) {
            visit(std::string_view(pos, static_cast<std::size_t>(end - pos)), Terminator::None);
            return;
        }
        if (lf > pos && lf[-1] == '\r') {
            visit(std::string_view(pos, static_cast<std::size_t>(lf - 1 - pos)), Terminator::CrLf);
        } else {
            visit(std::string_view(pos, static_cast<std::size_t>(lf - pos)), Terminator::Lf);
        }
        pos = lf + 1;
    }
}

// Calls `visit(line, terminator)` for each line of `text`, in order, whatever its line ends.
template <class Visit> void forEachLine(std::string_view text, Visit&& visit) {
    const char* const end = text.data() + text.size();
    const char* pos = text.data();
    // The next CR and LF, each looked for again only once the split has passed it, so that
    // every byte is looked at about twice whatever the mix of line ends.
    const char* nextCr = nextByte(pos, end, '\r');
    const char* nextLf = nextByte(pos, end, '\n');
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

} // namespace

KeptLines keepNonEmptyLines(std::string_view text) {
    // A text never has more lines than line ends plus one, and counting bytes is far quicker
    // than splitting: one count sizes the vector, one split fills it. The count also tells
    // whether the text has a lone CR; most texts have none, and their split looks for LFs
    // alone.
    KeptLines kept;
    const LineEndCounts counts = countLineEnds(text);
    kept.lines.reserve(text.empty() ? 0 : counts.lineEnds() + 1);
    bool lastWithoutEnd = false;
    BlankLineRule rule;
    const auto keepOrDrop = [&](std::string_view line, Terminator terminator) {
        if (rule.keeps(line)) {
            kept.lines.push_back(line);
            lastWithoutEnd = terminator == Terminator::None;
            kept.changed = kept.changed || terminator == Terminator::LoneCr || lastWithoutEnd;
        } else {
            kept.changed = true;
        }
    };
    if (counts.hasLoneCr()) {
        forEachLine(text, keepOrDrop);
    } else {
        forEachLineEndingInLf(text, keepOrDrop);
    }
    // The most common line end, a lone CR counting as the CR LF it becomes.
    const std::size_t lf = counts.lf - counts.crLf;
    if (lastWithoutEnd && lf > counts.crLf && lf > counts.cr - counts.crLf) {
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
