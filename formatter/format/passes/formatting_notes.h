#pragma once

#include "formatter/format/meaning/include_search.h"
#include "formatter/format/meaning/meaning_check.h"

#include <cstddef>
#include <vector>

namespace tarvelin::formatter {

// Lines of the source kept as they were, since their layout would change what the code means
// (see mend): the first and last line, and how it would.
struct KeptLines {
    std::size_t first = 0;
    std::size_t last = 0;
    MeaningFault fault = MeaningFault::TokensDiffer;

    bool operator==(const KeptLines&) const = default;
};

// What formatting tells of how it went about one file, besides its outcome (--verbose).
struct FormattingNotes {
    // The bounds the search for the file's headers reached.
    SearchCut searchCut;
    // The lines kept as they were, in order, apart from each other.
    std::vector<KeptLines> kept;

    bool any() const { return searchCut.any() || !kept.empty(); }
};

} // namespace tarvelin::formatter
