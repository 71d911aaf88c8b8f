#pragma once

#include "core/failure.h"
#include "formatter/format/meaning/preprocessing_tokens.h"
#include "formatter/format/parts/library_calls.h"
#include "formatter/format/parts/part_workers.h"
#include "formatter/format/parts/stable_parts.h"
#include "formatter/format/passes/settling.h"

#include <clang/Format/Format.h>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::formatter {

// Sources with up to this much code (layoutStableBytes: the bytes of tokens outside comments,
// about 60 KiB of C) are formatted in one piece; larger ones part by part.
inline constexpr std::size_t kWholeFormattingCode = 32 << 10;

// The size of the parts a larger source is cut into, in code as counted there. Smaller parts are
// faster (fewer ways to choose branches of conditionals in each), down to about this size.
inline constexpr std::size_t kPartCode = 1 << 10;

// `code` laid out by `run`, formatted again until it changes nothing more (see settle), all
// of it in one piece. With `stable`, a text it holds as laid out whole is taken as it is, a
// checking round on one is not made, and the settled text is added to it.
Expected<Settled> formatWhole(const LibraryRun& run, std::string_view code,
                              StableParts* stable = nullptr);

// Parts of at least this many bytes have the next pass's first round laid out ahead (see
// formatInParts): below it, a round takes less than starting a worker for it pays back. A
// part of this size that the next pass lays out again (a big function whose layout is
// mended) takes 0.1-0.2 s, all of it at the file's end, on no other core.
inline constexpr std::size_t kAheadBytes = 8 << 10;

// The text the next pass will most likely give a part that was given as `given` and laid
// out as `laidOut`: the layout, mended where it would change what the part means, as the
// pass after a mended one is given it. Nothing when it cannot be told. Only a guess for
// laying out ahead: the next pass looks for exactly the text it is given.
using NextPassText =
    std::function<std::optional<std::string>(std::string_view given, std::string_view laidOut)>;

// A text to format part by part, and what helps.
struct PartsRequest {
    const LibraryRun& run;
    std::string_view code;
    // The size of the parts, in code (see cutTopLevelParts).
    std::size_t partCode = kPartCode;
    // A part it holds is taken as it is (or as it was seen to come out), and each part found
    // to stay as it is is added to it, with what each part came out as.
    StableParts* stable = nullptr;
    // The tokens of `code`, when read already.
    const PpTokens* tokens = nullptr;
    // Further workers that format parts while this one does, if any may be started.
    const PartWorkers* workers = nullptr;
    // What the next pass will most likely give a part, for laying it out ahead.
    const NextPassText* nextPass = nullptr;
};

// The same as formatWhole, but the code of `request` is cut into top-level parts (see
// cutTopLevelParts), each formatted alone, and the results joined with the line ends the whole
// would have between them. The library's memory and time grow with the file's size times the
// number of ways to choose the branches of its conditionals; a part has far fewer ways than
// the whole file, so that a big file takes memory for one part only. A part the library never
// settles stays as written. With workers, further workers format parts while this one does,
// as many as have a free turn (see formatPartsAtOnce); the result is the same bytes, or the
// same failure, as this worker alone gives. With workers, stable parts and `nextPass` too, a
// part of kAheadBytes or more has its checking round made beside the first round of the text
// `nextPass` says the next pass will give it, by another worker when one has a free turn; that
// round is added to the stable parts for the next pass (the library is deterministic, so it is
// the round the next pass would make), and the result is the same.
Expected<LibraryCall> formatInParts(const PartsRequest& request);

} // namespace tarvelin::formatter
