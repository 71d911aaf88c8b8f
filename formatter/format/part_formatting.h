#pragma once

#include "core/failure.h"

#include <clang/Format/Format.h>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarvelin::formatter {

// Sources up to this size are formatted in one piece; larger ones part by part.
inline constexpr std::size_t kWholeFormattingBytes = 64 << 10;

// The size of the parts a larger source is cut into.
inline constexpr std::size_t kPartBytes = 32 << 10;

// `code` laid out in `style`, formatted again until it changes nothing more (three rounds
// at most), all of it in one piece. A syntax error that keeps the library from formatting
// all of it is a failure.
Expected<std::string> formatWhole(const clang::format::FormatStyle& style, std::string_view code,
                                  const std::string& path);

// The same as formatWhole, but `code` is cut into top-level parts of about `partBytes`
// (see cutTopLevelParts), each formatted alone, and the results joined with the line ends
// the whole would have between them. The library's memory and time grow with the file's
// size times the number of ways to choose the branches of its conditionals; a part has far
// fewer ways than the whole file, so that a big file takes memory for one part only.
Expected<std::string> formatInParts(clang::format::FormatStyle style, std::string_view code,
                                    const std::string& path, std::size_t partBytes);

} // namespace tarvelin::formatter
