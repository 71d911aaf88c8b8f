#pragma once

#include "core/failure.h"

#include <clang/Format/Format.h>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::formatter {

// Sources up to this size are formatted in one piece; larger ones part by part.
inline constexpr std::size_t kWholeFormattingBytes = 64 << 10;

// The size of the parts a larger source is cut into. Smaller parts are faster (fewer ways to
// choose branches of conditionals in each), down to about this size.
inline constexpr std::size_t kPartBytes = 1 << 10;

// Whether the library may leave lines it cannot make sense of as they are. It cannot where
// a file's braces pair up only within each preprocessor branch; in a file without
// conditional directives such a line is a syntax error, and the file is refused.
enum class UnparsedLines { Refused, LeftAsTheyAre };

// `code` laid out in `style`, formatted again until it changes nothing more (three rounds
// at most), all of it in one piece. A syntax error that keeps the library from formatting
// all of it is a failure unless `unparsed` lets such lines be. When the last round still
// changed something and `roundBefore` is given, it receives the round before the last.
Expected<std::string> formatWhole(const clang::format::FormatStyle& style, std::string_view code,
                                  const std::string& path,
                                  UnparsedLines unparsed = UnparsedLines::Refused,
                                  std::optional<std::string>* roundBefore = nullptr);

// The same as formatWhole, but `code` is cut into top-level parts of about `partBytes`
// (see cutTopLevelParts), each formatted alone, and the results joined with the line ends
// the whole would have between them. The library's memory and time grow with the file's
// size times the number of ways to choose the branches of its conditionals; a part has far
// fewer ways than the whole file, so that a big file takes memory for one part only.
Expected<std::string> formatInParts(clang::format::FormatStyle style, std::string_view code,
                                    const std::string& path, std::size_t partBytes,
                                    UnparsedLines unparsed = UnparsedLines::Refused);

} // namespace tarvelin::formatter
