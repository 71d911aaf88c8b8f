#pragma once

#include "formatter/format/meaning/meaning_check.h"
#include "formatter/format/meaning/preprocessing_tokens.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tarvelin::formatter {

// The macros of a text that make assembler text, as the preprocessor hands it to the
// assembler: their spacing is the assembler's.
struct AssemblerMacros {
    // Bodies whose spacing is kept (whether white space stands between two tokens): those
    // that hold what is never C, a name run into a number that starts with '.' (`psw.1`, a
    // bit of a register) or a `#` in an object-like macro (an immediate operand, `#0x10`).
    std::vector<TokenRange> spacingKept;
    // Definitions kept as written, their continued lines too: those of names the file's
    // assembler blocks use, and function-like macros with a `#` before what is no parameter
    // (`#(x & 0xff)`, a dialect's immediate operand): a dialect's preprocessor may keep their
    // lines apart.
    std::vector<TokenRange> keptAsWritten;
};

// The macros of `tokens` (read with TokensKept::All) that make assembler text.
AssemblerMacros assemblerMacrosOf(const PpTokens& tokens);

// Whether `text` may hold an inline assembler block: whether "asm" stands in it in any
// letter case. A text without needs no reading for them.
bool mayHoldAssembler(std::string_view text);

// A text with inline assembler blocks as the formatting library is given it: the inside of
// each block (an Assembler token, see PpTokens) stands in as a comment, which the library
// moves whole and never reads as C, and the laid out text gets each block's inside back as
// the text has it, line by line. A comment keeps the line ends of the inside it stands for,
// so that the library's lines are the text's; inside a directive it has none. The word that
// makes a function's body assembler (`__asm int f(void) {`) stands in as a name of its
// length, so that the library reads a function there.
class AssemblerStandIns {
public:
    // The stand-ins for the blocks of `tokens`, read with TokensKept::All.
    explicit AssemblerStandIns(const PpTokens& tokens);

    // The text with each block's inside stood in for.
    const std::string& text() const { return text_; }

    // Where an offset of the original text that lies outside every block's inside lies in
    // text(); one inside lies at its block's stand-in.
    std::size_t offsetOf(std::size_t offset) const;

    // The line of the original text that line `line` (1-based) of text() is.
    std::size_t originalLine(std::size_t line) const;

    // `laidOut`, the library's layout of text(), with each block's inside put back: past a
    // block's opening word (or brace) the original inside, then, where the inside ends in a
    // line end, the closing word indented as the opening word's line is. Nothing when a
    // stand-in is not found whole where its block can be told.
    std::optional<std::string> restored(std::string_view laidOut) const;

private:
    struct Block {
        // The inside as the original has it.
        std::string_view inside;
        // Where the inside lies in the original, and its stand-in in text().
        std::size_t begin = 0;
        std::size_t end = 0;
        std::size_t standInBegin = 0;
        std::size_t standInEnd = 0;
        // Whether the inside is lines of their own (`#pragma asm` ... `#pragma endasm`).
        bool wholeLines = false;
        // The line of text() the stand-in ends on, and how many line ends it lacks.
        std::size_t line = 0;
        std::size_t linesLess = 0;
    };

    // A name that stands in for a word that opens a function of assembler.
    struct WordStandIn {
        std::string word;
        std::string standIn;
        std::size_t count = 0;
    };

    // The marker that opens the stand-in of block `index`.
    std::string markerOf(std::size_t index) const;
    // Stands in for the word that opens the function whose body is the Assembler token
    // `index` of `tokens`, if it is one, in text() (which holds the word's line already).
    void standInForWord(const PpTokens& tokens, std::size_t index, std::size_t shift);
    // `text` with each word stand-in put back; nothing when one is not there as often as it
    // was put in.
    std::optional<std::string> withWordsBack(std::string text) const;
    // The stand-in of `block`, the `index`th.
    std::string standInOf(const Block& block, std::size_t index, bool inDirective) const;

    std::string text_;
    std::string markerStart_;
    std::vector<Block> blocks_;
    std::vector<WordStandIn> words_;
};

} // namespace tarvelin::formatter
