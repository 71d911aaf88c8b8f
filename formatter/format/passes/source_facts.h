#pragma once

#include "formatter/format/format_request.h"
#include "formatter/format/meaning/meaning_check.h"
#include "formatter/format/parts/part_formatting.h"
#include "formatter/format/meaning/preprocessing_tokens.h"
#include "formatter/format/meaning/stringifying_macros.h"

#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::formatter {

// What is known of a file's source before it is formatted, found once for the file and
// shared by every pass over it and over the texts formatted from it.
class SourceFacts {
public:
    // The facts of `code`, the file at `path`, whose relative includes are read from the open
    // folder `folder` of the file (AT_FDCWD: from the folder part of `path`).
    SourceFacts(std::string_view code, const StyleChoices& choices, std::string path,
                int folder = AT_FDCWD);

    // The file's path, as failures name it and as its headers are found from.
    const std::string& path() const { return path_; }
    // The tokens of the source.
    const PpTokens& tokens() const { return tokens_; }
    // Whether the library may leave lines it cannot parse as they are: in a file with
    // conditional directives, valid code can have them. Formatting keeps the directives,
    // so this holds for every text formatted from the source too.
    UnparsedLines unparsed() const { return unparsed_; }
    // Whether formatting may add braces (-j).
    BracesAdded braces() const { return braces_; }

    // The arguments, in `tokens` (of the source or of a text formatted from it, which has
    // the same macros), of calls of macros that make strings of them, and the bodies of
    // macros that make assembler text (see assemblerMacrosOf): the ranges whose spacing the
    // strings and the assembler read. The macros, the file's own and those of the headers it
    // includes, are found when first asked for.
    std::vector<TokenRange> stringifiedIn(const PpTokens& tokens) const;
    // The same in the source, found once.
    const std::vector<TokenRange>& stringified() const;
    // The bounds the search for the file's headers reached (it is made when first asked for).
    const SearchCut& headerSearchCut() const;

private:
    std::string path_;
    IncludeFolder includes_;
    PpTokens tokens_;
    UnparsedLines unparsed_;
    BracesAdded braces_;
    // The macros the file can see, found when first asked for.
    const MacrosSeen& seen() const;

    mutable std::optional<MacrosSeen> seen_;
    mutable std::optional<std::vector<TokenRange>> stringified_;
};

// The tokens of a text, read when first asked for (or the ones given, read already): a text
// the library gives back unchanged needs none.
class TokensWhenAsked {
public:
    explicit TokensWhenAsked(std::string_view text, const PpTokens* known = nullptr)
        : text_(text), known_(known) {}

    const PpTokens& get() {
        if (known_ == nullptr) {
            read_.emplace(text_);
            known_ = &*read_;
        }
        return *known_;
    }

private:
    std::string_view text_;
    const PpTokens* known_;
    std::optional<PpTokens> read_;
};

} // namespace tarvelin::formatter
