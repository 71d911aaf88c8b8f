#include "formatter/format/reformat_source.h"

#include "formatter/format/house_style.h"
#include "formatter/format/part_formatting.h"

#include <algorithm>
#include <clang/Lex/Lexer.h>
#include <limits>
#include <optional>

namespace tarvelin::formatter {
namespace {

// Comments on lines up to this long are re-wrapped. The library's time to wrap a comment
// grows with the square of its length: one of 64 KiB takes it a second, one of 10 MiB hours.
constexpr std::size_t kLongestReflowedLine = 8 << 10;

// The length of the longest line of `code`.
std::size_t longestLine(std::string_view code) {
    std::size_t longest = 0;
    while (!code.empty()) {
        const std::size_t end = std::min(code.find('\n'), code.size());
        longest = std::max(longest, end);
        code.remove_prefix(std::min(end + 1, code.size()));
    }
    return longest;
}

// The raw text of the next token of `lexer` over `code` that formatting must keep, or
// nothing at the end; comments are skipped, and so are braces when the style adds them.
std::optional<std::string_view> nextKeptToken(clang::Lexer& lexer, std::string_view code,
                                              bool bracesAdded) {
    clang::Token token;
    for (;;) {
        lexer.LexFromRawLexer(token);
        if (token.is(clang::tok::eof)) {
            return std::nullopt;
        }
        if (!bracesAdded || !token.isOneOf(clang::tok::l_brace, clang::tok::r_brace)) {
            // A lexer started at an invalid location counts locations from 0.
            return code.substr(token.getLocation().getRawEncoding(), token.getLength());
        }
    }
}

// Refuses a result whose tokens are not those of `code`, as the library lexes them. That
// happens where a literal runs on past its line, as when the second byte of a two-byte
// character (GBK, Shift-JIS) is a backslash: the library takes the next line for part of it
// and may join the two. The lexer stops at the NUL byte that must follow each text, so both
// are strings.
Status checkSameTokens(const std::string& code, const std::string& result,
                       const clang::format::FormatStyle& style, const std::string& path) {
    const clang::LangOptions options = clang::format::getFormattingLangOpts(style);
    clang::Lexer before(clang::SourceLocation(), options, code.data(), code.data(),
                        code.data() + code.size());
    clang::Lexer after(clang::SourceLocation(), options, result.data(), result.data(),
                       result.data() + result.size());
    for (;;) {
        const auto kept = nextKeptToken(before, code, style.InsertBraces);
        const auto made = nextKeptToken(after, result, style.InsertBraces);
        if (kept != made) {
            return Failure{path, Reason::MeaningWouldChange};
        }
        if (!kept) {
            return success();
        }
    }
}

} // namespace

clang::format::FormatStyle sourceStyle(std::string_view code, const StyleChoices& choices) {
    clang::format::FormatStyle style = houseStyle(choices);
    style.ReflowComments = longestLine(code) <= kLongestReflowedLine;
    return style;
}

Expected<std::string> reformatSource(std::string_view code, const StyleChoices& choices,
                                     const std::string& path) {
    const std::size_t partBytes =
        code.size() > kWholeFormattingBytes ? kPartBytes : std::numeric_limits<std::size_t>::max();
    return reformatSourceInParts(code, choices, path, partBytes);
}

Expected<std::string> reformatSourceInParts(std::string_view code, const StyleChoices& choices,
                                            const std::string& path, std::size_t partBytes) {
    if (code.size() > std::numeric_limits<unsigned>::max()) {
        return Failure{path, Reason::TooLargeForLibrary};
    }
    const clang::format::FormatStyle style = sourceStyle(code, choices);
    auto current = code.size() > partBytes ? formatInParts(style, code, path, partBytes)
                                           : formatWhole(style, code, path);
    if (!current || current.value() == code) {
        return current;
    }
    if (Status same = checkSameTokens(std::string(code), current.value(), style, path); !same) {
        return same.failure();
    }
    return current;
}

} // namespace tarvelin::formatter
