#pragma once

#include "formatter/format/meaning/preprocessing_tokens.h"
#include "formatter/format/parts/braced_lists.h"
#include "formatter/format/parts/row_shapes.h"

#include <cstddef>
#include <string_view>
#include <vector>

// A run of a big list's elements as the library laid it out, read back: the pieces the cutting
// into runs (row_runs) takes its lines and its cut from.
namespace tarvelin::formatter {

// The lines of a run that the whole layout has, and the element the next run starts with.
struct KeptRun {
    std::size_t next = kNoIndex;
    std::string_view lines;
};

// One run's layout read back: the run's elements from `start` up to, not including,
// `ends`, and where each of them lies on its line of `out`.
struct LaidRun {
    LaidRun(std::string_view text, std::size_t runStart, std::size_t runEnd,
            std::size_t elements)
        : out(text), laid(text), start(runStart), end(runEnd), first(runStart == 0),
          last(runEnd == kNoIndex), ends(last ? elements : runEnd) {}

    const LinePlace& place(std::size_t e) const { return places[e - start]; }

    std::string_view out;
    PpTokens laid;
    std::size_t start;
    // The element after the run, kNoIndex for the last.
    std::size_t end;
    bool first;
    bool last;
    std::size_t ends;
    std::vector<LinePlace> places;
};

// Where the lines kept of a run end, and the element the next run starts with.
struct RunCutAt {
    std::size_t next = kNoIndex;
    std::size_t keepTo = 0;
};

} // namespace tarvelin::formatter
