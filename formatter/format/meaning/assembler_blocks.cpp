/*
 * Takes C source with assembler in it through a layout step without the assembler being changed.
 * Macros whose bodies hold assembler, or whose names stand in a block, are found as ranges of
 * tokens to keep as written or with their spacing. Each block is swapped for a numbered comment,
 * and a word that opens an assembler function for a name of the same length. The constructor
 * records these swaps in source order; offsets and lines are then mapped through that record, and
 * `restored` walks it in the same order to put blocks and words back, giving nothing when the
 * laid-out text does not match it.
 */
#include "formatter/format/meaning/assembler_blocks.h"

#include "core/text_checks.h"

#include <algorithm>
#include <optional>

namespace tarvelin::formatter {
namespace {

bool isSpace(char c) {
    return isBlank(c) || isLineEnd(c);
}

// The line ends of `s`, one after the other, as `s` has them.
std::string lineEndsOf(std::string_view s) {
    std::string ends;
    // A step is a whole line end, or one byte where there is none, so "\r\n" is added once and
    // never split: "a\r\nb\n" gives "\r\n\n".
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t length = lineEndLength(s, at);
        ends.append(s.substr(at, length));
        at += std::max<std::size_t>(length, 1);
    }
    return ends;
}

// The line end `s` ends in, or nothing.
std::string_view lastLineEnd(std::string_view s) {
    if (s.empty() || !isLineEnd(s.back())) {
        return {};
    }
    return s.size() >= 2 && s.substr(s.size() - 2) == "\r\n" ? s.substr(s.size() - 2)
                                                             : s.substr(s.size() - 1);
}

// The blanks that start the last line of `s`.
std::string_view lastLineIndentation(std::string_view s) {
    // Goes back to just after the last line end, or to the start of `s`, then forward over the
    // blanks: "x;\n\t__asm {" gives one tab, and text that ends in a line end gives nothing.
    std::size_t start = s.size();
    while (start > 0 && !isLineEnd(s[start - 1])) {
        --start;
    }
    std::size_t end = start;
    while (end < s.size() && isBlank(s[end])) {
        ++end;
    }
    return s.substr(start, end - start);
}

// The names that stand in the assembler blocks of `tokens`.
std::unordered_set<std::string_view> namesInBlocks(const PpTokens& tokens) {
    // Every run of name bytes counts, mnemonics and registers too: "mov eax, LIMIT" gives `mov`,
    // `eax` and `LIMIT`. A name too many only means that a macro of that name is kept as written.
    std::unordered_set<std::string_view> names;
    const auto isNameByte = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    };
    for (const PpToken& token : tokens.tokens()) {
        if (token.kind != TokenKind::Assembler) {
            continue;
        }
        const std::string_view inside = tokens.sourceText(token);
        for (std::size_t at = 0; at < inside.size();) {
            std::size_t end = at;
            while (end < inside.size() && isNameByte(inside[end])) {
                ++end;
            }
            // A run that starts with a digit is skipped as a whole, so 0x10 does not leave `x10`
            // behind as a name.
            if (end > at && !(inside[at] >= '0' && inside[at] <= '9')) {
                names.insert(inside.substr(at, end - at));
            }
            at = std::max(end, at + 1);
        }
    }
    return names;
}

// A #define as its tokens: the `#`, the name, the parameters (for a function-like one) and
// the body, as indices of the tokens.
struct Definition {
    // `hash`, `name` and `bodyBegin` are indices of tokens, and `end` is one past the directive's
    // last token. For `#define F(a) a` with its `#` at 0 they are 0, 2, 6 and 7.
    std::size_t hash = 0;
    std::size_t name = 0;
    bool functionLike = false;
    std::vector<std::string_view> parameters;
    std::size_t bodyBegin = 0;
    std::size_t end = 0;
};

// The definition whose `#` is token `hash`, if that directive is a #define with a name.
std::optional<Definition> definitionAt(const PpTokens& tokens, std::size_t hash) {
    const std::int32_t directive = tokens[hash].directive;
    // The tokens of one directive follow each other and share its number, so the first token with
    // another number ends it.
    std::size_t end = hash + 1;
    while (end < tokens.size() && tokens[end].directive == directive) {
        ++end;
    }
    // Three tokens are the least a definition has: the `#`, `define` and the name.
    if (hash + 2 >= end || tokens.text(hash + 1) != "define" ||
        tokens[hash + 2].kind != TokenKind::Identifier) {
        return std::nullopt;
    }
    Definition definition{hash, hash + 2, false, {}, hash + 3, end};
    // Only a `(` that touches the name opens a parameter list; in `#define F (a)` the parenthesis
    // already belongs to the body.
    if (hash + 3 < end && tokens.text(hash + 3) == "(" && !tokens[hash + 3].spaceBefore) {
        definition.functionLike = true;
        std::size_t at = hash + 4;
        for (; at < end && tokens.text(at) != ")"; ++at) {
            if (tokens[at].kind == TokenKind::Identifier || tokens.text(at) == "...") {
                definition.parameters.push_back(tokens.text(at));
            }
        }
        // Without a closing `)` the scan stops at `end`; the minimum keeps the body empty then,
        // not beginning past the directive.
        definition.bodyBegin = std::min(at + 1, end);
    }
    return definition;
}

// Whether the body of `definition` holds what is never C, and how: a `#` before what is no
// parameter of a function-like macro (`KeptWhole`), or a name run into a number that starts
// with '.', or a `#` in an object-like one (`Spacing`).
enum class AssemblerBody { None, Spacing, KeptWhole };

// `KeptWhole` is the strongest answer and returns at once, while `Spacing` is only remembered,
// since a later `#` can still raise it.
AssemblerBody assemblerBodyOf(const PpTokens& tokens, const Definition& definition) {
    AssemblerBody found = AssemblerBody::None;
    for (std::size_t i = definition.bodyBegin; i < definition.end; ++i) {
        const std::string_view text = tokens.text(i);
        // `%:` is the other spelling of `#` in C.
        if (text == "#" || text == "%:") {
            if (!definition.functionLike) {
                found = AssemblerBody::Spacing;
                continue;
            }
            const bool parameter =
                i + 1 < definition.end &&
                std::find(definition.parameters.begin(), definition.parameters.end(),
                          tokens.text(i + 1)) != definition.parameters.end();
            if (!parameter) {
                // In a function-like macro `#` has to be followed by a parameter; with `#define
                // LOAD(r) mov r, #1` the `1` is none, so the whole definition is kept.
                return AssemblerBody::KeptWhole;
            }
        } else if (tokens[i].kind == TokenKind::Number && text.front() == '.' &&
                   !tokens[i].spaceBefore && i > definition.bodyBegin &&
                   tokens[i - 1].kind == TokenKind::Identifier) {
            // `b.4` reads as the name `b` and the number `.4`; a space put between them would
            // change the instruction.
            found = AssemblerBody::Spacing;
        }
    }
    return found;
}

} // namespace

// Both lists hold pairs of first and last token, the last one included. A definition goes into one
// of them at most, and being kept whole wins over keeping the spacing.
AssemblerMacros assemblerMacrosOf(const PpTokens& tokens) {
    AssemblerMacros macros;
    const std::unordered_set<std::string_view> used = namesInBlocks(tokens);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (!tokens[i].startsDirective) {
            continue;
        }
        const std::optional<Definition> definition = definitionAt(tokens, i);
        // An empty body has nothing to protect, and its last token would lie before its first.
        if (!definition || definition->bodyBegin >= definition->end) {
            continue;
        }
        const AssemblerBody body = assemblerBodyOf(tokens, *definition);
        if (body == AssemblerBody::KeptWhole || used.contains(tokens.text(definition->name))) {
            macros.keptAsWritten.push_back({definition->hash, definition->end - 1});
        } else if (body == AssemblerBody::Spacing) {
            macros.spacingKept.push_back({definition->bodyBegin, definition->end - 1});
        }
    }
    return macros;
}

// A cheap look for "asm" in any mix of cases, before anything is split into tokens. Setting bit
// 0x20 makes the letters lower case. Yes only means perhaps, as "plasma" matches too; no means
// that the three letters stand nowhere together.
bool mayHoldAssembler(std::string_view text) {
    for (std::size_t at = text.find_first_of("sS"); at != std::string_view::npos;
         at = text.find_first_of("sS", at + 1)) {
        if (at > 0 && at + 1 < text.size() && (text[at - 1] | 0x20) == 'a' &&
            (text[at + 1] | 0x20) == 'm') {
            return true;
        }
    }
    return false;
}

AssemblerStandIns::AssemblerStandIns(const PpTokens& tokens) {
    const std::string_view source = tokens.source();
    markerStart_ = "@asm";
    for (char letter = 'a'; source.find(markerStart_) != std::string_view::npos; ++letter) {
        markerStart_ = std::string("@asm") + letter;
    }
    text_.reserve(source.size());
    std::size_t copied = 0;
    std::size_t line = 1;
    for (std::size_t index = 0; index < tokens.size(); ++index) {
        const PpToken& token = tokens[index];
        if (token.kind != TokenKind::Assembler) {
            continue;
        }
        const std::string_view before = source.substr(copied, token.begin - copied);
        line += static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        text_.append(before);
        standInForWord(tokens, index, text_.size() - token.begin);
        Block block;
        block.inside = tokens.sourceText(token);
        block.begin = token.begin;
        block.end = token.end;
        block.wholeLines = token.begin == 0 || isLineEnd(source[token.begin - 1]);
        const std::string standIn = standInOf(block, blocks_.size(), token.directive >= 0);
        const auto standInLines =
            static_cast<std::size_t>(std::count(standIn.begin(), standIn.end(), '\n'));
        line += standInLines;
        block.line = line;
        block.linesLess = static_cast<std::size_t>(
                              std::count(block.inside.begin(), block.inside.end(), '\n')) -
                          standInLines;
        block.standInBegin = text_.size();
        text_.append(standIn);
        block.standInEnd = text_.size();
        blocks_.push_back(block);
        copied = token.end;
    }
    text_.append(source.substr(copied));
}

void AssemblerStandIns::standInForWord(const PpTokens& tokens, std::size_t index,
                                       std::size_t shift) {
    // `__asm int f(int a) {`: the block's `{` follows a `)`, and the word opens the
    // declaration that the `)` ends.
    if (index < 2 || tokens.text(index - 1) != "{" || tokens.text(index - 2) != ")" ||
        tokens[index].directive >= 0) {
        return;
    }
    std::size_t word = index - 2;
    // Walks back to the start of the declaration. Stopping at an earlier block matters for the
    // offset too, because `shift` only holds for tokens after it.
    while (word > 0 && tokens.text(word) != ";" && tokens.text(word) != "}" &&
           tokens[word].directive < 0 && tokens[word].kind != TokenKind::Assembler) {
        const std::string_view text = tokens.text(--word);
        if (text == "__asm" || text == "_asm" || text == "asm") {
            break;
        }
    }
    const std::string_view text = tokens.text(word);
    if (text != "__asm" && text != "_asm" && text != "asm") {
        return;
    }
    auto known = std::find_if(words_.begin(), words_.end(),
                              [&](const WordStandIn& w) { return w.word == text; });
    if (known == words_.end()) {
        WordStandIn added{std::string(text), std::string(text), 0};
        // A name of the word's length that the source holds nowhere: `__Asm`, `__Bsm`, ...
        const std::size_t letter = added.standIn.find('a');
        for (char c = 'A'; c <= 'Z'; ++c) {
            added.standIn[letter] = c;
            if (tokens.source().find(added.standIn) == std::string_view::npos) {
                break;
            }
        }
        if (tokens.source().find(added.standIn) != std::string_view::npos) {
            return;
        }
        known = words_.insert(words_.end(), std::move(added));
    }
    // The equal length keeps every offset and column after the word where it was.
    text_.replace(tokens[word].begin + shift, known->standIn.size(), known->standIn);
    ++known->count;
}

std::optional<std::string> AssemblerStandIns::withWordsBack(std::string text) const {
    for (const WordStandIn& word : words_) {
        std::size_t found = 0;
        for (std::size_t at = text.find(word.standIn); at != std::string::npos;
             at = text.find(word.standIn, at + word.standIn.size())) {
            text.replace(at, word.standIn.size(), word.word);
            ++found;
        }
        // Fewer or more than were put in means that the text is not the one that was handed out,
        // so nothing is returned.
        if (found != word.count) {
            return std::nullopt;
        }
    }
    return text;
}

// The closing `@` keeps the marker of block 1 from being found in that of block 10.
std::string AssemblerStandIns::markerOf(std::size_t index) const {
    return "/*" + markerStart_ + std::to_string(index) + "@";
}

std::string AssemblerStandIns::standInOf(const Block& block, std::size_t index,
                                         bool inDirective) const {
    std::string standIn = markerOf(index);
    if (inDirective) {
        return standIn.append("*/");
    }
    if (block.wholeLines) {
        const std::string_view last = lastLineEnd(block.inside);
        standIn.append(lineEndsOf(block.inside.substr(0, block.inside.size() - last.size())));
        return standIn.append("*/").append(last);
    }
    return standIn.append(lineEndsOf(block.inside)).append("*/");
}

std::size_t AssemblerStandIns::offsetOf(std::size_t offset) const {
    std::size_t shifted = offset;
    for (const Block& block : blocks_) {
        if (offset <= block.begin) {
            break;
        }
        if (offset < block.end) {
            return block.standInBegin;
        }
        shifted = shifted - (block.end - block.begin) + (block.standInEnd - block.standInBegin);
    }
    return shifted;
}

std::size_t AssemblerStandIns::originalLine(std::size_t line) const {
    std::size_t original = line;
    for (const Block& block : blocks_) {
        if (block.line >= line) {
            break;
        }
        original += block.linesLess;
    }
    return original;
}

std::optional<std::string> AssemblerStandIns::restored(std::string_view laidOut) const {
    std::string result;
    result.reserve(laidOut.size() + text_.size() / 8);
    std::size_t copied = 0;
    for (std::size_t index = 0; index < blocks_.size(); ++index) {
        const Block& block = blocks_[index];
        const std::string marker = markerOf(index);
        const std::size_t open = laidOut.find(marker, copied);
        const std::size_t close =
            open == std::string_view::npos ? open : laidOut.find("*/", open + marker.size());
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        std::size_t from = open;
        std::size_t to = close + 2;
        if (block.wholeLines) {
            // Lines of their own: the stand-in's line goes, indentation and line end with it.
            while (from > copied && isBlank(laidOut[from - 1])) {
                --from;
            }
            while (to < laidOut.size() && isBlank(laidOut[to])) {
                ++to;
            }
            const std::size_t lineEnd = lineEndLength(laidOut, to);
            if ((from > 0 && !isLineEnd(laidOut[from - 1])) || lineEnd == 0) {
                return std::nullopt;
            }
            result.append(laidOut.substr(copied, from - copied)).append(block.inside);
            copied = to + lineEnd;
            continue;
        }
        // Between the opening word and the closing one: all the white space the library put
        // around the stand-in goes with it.
        while (from > copied && isSpace(laidOut[from - 1])) {
            --from;
        }
        while (to < laidOut.size() && isSpace(laidOut[to])) {
            ++to;
        }
        result.append(laidOut.substr(copied, from - copied));
        const std::string indentation(lastLineIndentation(result));
        result.append(block.inside);
        // A block that ends in a line end leaves the closing word on a new line; it gets the
        // indentation of the line on which the block was opened.
        if (!lastLineEnd(block.inside).empty()) {
            result.append(indentation);
        }
        copied = to;
    }
    // Each stand-in once: one the library doubled would leave a marker behind.
    if (laidOut.find("/*" + markerStart_, copied) != std::string_view::npos) {
        return std::nullopt;
    }
    // The words come last, over the whole text; the blocks put back cannot upset their count,
    // since the source holds no such name.
    return withWordsBack(result.append(laidOut.substr(copied)));
}

} // namespace tarvelin::formatter
