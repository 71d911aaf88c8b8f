#pragma once

#include <cstddef>
#include <string_view>

namespace tarvelin::formatter {

// Readings of the bare bytes of a text around inline assembler, where C's tokens mean nothing.

// Whether `s` spells `word` at `at` as a whole word, in any letter case when `anyCase`.
bool wordAt(std::string_view s, std::size_t at, std::string_view word, bool anyCase);

// The first byte at or after `at` that is no blank (nor a line end, unless `inLine`).
std::size_t nextNonSpace(std::string_view s, std::size_t at, bool inLine);

// The start of the line of `at` when only blanks come before `at` on it; `at` otherwise.
std::size_t lineStartIfFirst(std::string_view s, std::size_t at);

// The end of the line that `at` lies on: its line end, or the end of `s`.
std::size_t lineEndFrom(std::string_view s, std::size_t at);

// The start of the line after the one `at` lies on, or the end of `s`.
std::size_t nextLineStart(std::string_view s, std::size_t at);

// Where the word that closes a block of the small-chip form (`__endasm` or `_endasm`) first
// stands from `from` on, up to `limit`; npos when it does not. Inside the block C means
// nothing: the word is looked for in the bare bytes.
std::size_t endWordAfter(std::string_view s, std::size_t from, std::size_t limit);

// The `}` that closes the `{` at `open`, braces alone counted (an assembler's register lists
// are braced too), up to `limit`; npos when none does.
std::size_t closingBrace(std::string_view s, std::size_t open, std::size_t limit);

// The `{` that opens the body of a function of assembler, `__asm int f(int a) {`, after
// `from`: the first `{`, when what comes before it holds no `;` and ends in `)`; npos
// otherwise.
std::size_t functionBodyOpen(std::string_view s, std::size_t from);

// The start of the first line from `from` (a line's start) on that is `#pragma endasm`, in any
// letter case; npos when there is none.
std::size_t pragmaEndAfter(std::string_view s, std::size_t from);

// Whether the words from `from` on make `asm` the form whose assembler is in string
// literals: `asm volatile (`, `asm goto (`, `asm inline (`; words of assembler such as
// `__asm goto __startup __endasm` do not.
bool qualifiesLiteralForm(std::string_view s, std::size_t from);

} // namespace tarvelin::formatter
