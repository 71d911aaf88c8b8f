#pragma once

#include <string>
#include <string_view>
#include <vector>

// A plain lexer of C, for tests that check what formatting kept: it splits a source into its
// tokens and the words of its comments, after joining backslash-newlines.
namespace tarvelin::testing {

// The C tokens of a source and the words of its comments: what formatting must keep.
struct Lexed {
    std::vector<std::string> tokens;
    // Comments may be re-indented and re-wrapped, so only their words count, in order.
    std::vector<std::string> commentWords;
};

// Splits C source `source` into tokens and comment words.
Lexed lex(std::string_view source);

// `tokens` without braces, which -j adds.
std::vector<std::string> withoutBraces(const std::vector<std::string>& tokens);

// How often `token` is among `tokens`.
long countOf(const std::vector<std::string>& tokens, std::string_view token);

// Empty when the sequences are equal, otherwise where they part, with a few items of each.
std::string firstDifference(const std::vector<std::string>& before,
                            const std::vector<std::string>& after);

} // namespace tarvelin::testing
