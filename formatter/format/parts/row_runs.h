#pragma once

#include "core/failure.h"
#include "formatter/format/parts/part_workers.h"
#include "formatter/format/parts/work_outcome.h"
#include "formatter/format/passes/settling.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace tarvelin::formatter {

// A braced initializer of a top-level declaration with more bytes than this is laid out by runs
// of its elements: the library's memory and time for one declaration grow faster than its
// length, and a generated table of a few MiB does not fit in any budget whole.
inline constexpr std::size_t kRowCutBytes = 64 << 10;

// The size of each run of elements, in source bytes. The library lays out a long list in
// columns sized over all its elements and picks the number of columns by how many lines each
// choice takes; runs of this size see the same widths and make the same choice on tables of
// uniform elements, which is what generated tables are.
inline constexpr std::size_t kRowRunBytes = 16 << 10;

// Runs fewer than this per worker are not shared out: a run takes the library far longer than
// starting a worker does, but a worker that gets one run only makes the others wait for it.
inline constexpr std::size_t kLeastRunsPerWorker = 2;

// Where and how a text's rows are cut.
struct RowCut {
    // Lists with more bytes than this are cut.
    std::size_t listBytes = kRowCutBytes;
    // Into runs of about this many bytes.
    std::size_t runBytes = kRowRunBytes;
    // Whether the runs after the first are planned from its lines, and so may be laid out at
    // once; else each is laid out once the one before shows where it starts.
    bool planned = true;
};

// The lists of one file whose first planned run was seen to disagree with the first run (see
// layOutByRows), by their declaration's tokens and number of elements: a later round over the
// file (the checking round, the next pass) lays out the first planned run of such a list
// before it starts further workers for the others, which would most likely be ended at once.
// Only when work starts depends on it, never what a list comes out as.
class RowRunsSeen {
public:
    [[nodiscard]] bool disagreed(const std::string& key) const { return keys_.contains(key); }
    void addDisagreed(std::string key) { keys_.insert(std::move(key)); }

private:
    std::unordered_set<std::string> keys_;
};

// One layout of a whole text by the library, as the caller does it (in its style, with the
// lines around the text it needs).
using TextLayout = std::function<Expected<LibraryCall>(std::string_view text)>;

// What laying a text out by runs of rows came to: the library's layout of the runs joined (or
// the failure it met), or not done, when the text is not to be laid out so.
using RowsLayout = WorkOutcome<LibraryCall>;

// `text` laid out by `layOut` with its biggest braced initializer cut into runs of elements:
// each run is laid out inside its declaration (the declaration's head and `{` before it, the
// closing braces and `;` after it), and the lines it makes taken back out, so that each run
// starts where the whole layout starts a line. The first run is laid out alone and ends one
// line early; its lines show where the later lines begin, and the later runs are planned to
// start at such elements, each laid out to the next one's start and a line more. With
// `workers`, further workers lay out the planned runs while this process does (see
// formatPartsAtOnce), as many as have a free turn. Should a planned run not start or end
// where the first run's lines say, the runs are laid out one after the other instead, each
// starting with the element that began the line the one before did not keep. Not done when
// the text holds no list that big, when the list cannot be cut where the rows need it (its
// declaration is not a plain `= { ... };`, a conditional inside it is open), or when the
// runs' lines disagree (another number of elements per line, or other columns), as when the
// elements' widths vary: the caller then lays out the text whole.
// With `seen`, a list whose first planned run disagrees is added to it, and one it holds has
// that run laid out before further workers are started.
RowsLayout layOutByRows(std::string_view text, const RowCut& cut, const TextLayout& layOut,
                        const PartWorkers* workers = nullptr, RowRunsSeen* seen = nullptr);

} // namespace tarvelin::formatter
