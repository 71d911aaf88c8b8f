#pragma once

#include "formatter/format/meaning/preprocessing_tokens.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace tarvelin::formatter {

// A set of bytes, looked up at once.
using ByteSet = std::array<bool, 256>;

// The bytes of `bytes` as a set.
constexpr ByteSet byteSet(std::string_view bytes) {
    ByteSet set{};
    for (const char c : bytes) {
        set[static_cast<unsigned char>(c)] = true;
    }
    return set;
}

// Bytes of an identifier: letters, digits, '_', '$', and every byte of a multi-byte
// character (the compiler reads UTF-8 names; other encodings stay together this way too).
inline constexpr ByteSet kIdentifierBytes = [] {
    ByteSet set = byteSet("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$");
    for (std::size_t u = 0x80; u < set.size(); ++u) {
        set[u] = true;
    }
    return set;
}();

inline bool isIdentifierByte(char c) {
    return kIdentifierBytes[static_cast<unsigned char>(c)];
}

// Whether `s` holds `what` at `at`.
inline bool holdsAt(std::string_view s, std::size_t at, std::string_view what) {
    return s.substr(at, what.size()) == what;
}

// A token's kind and where it ends.
struct Lexeme {
    TokenKind kind = TokenKind::Other;
    std::size_t end = 0;
};

// The token that starts at `at` (not a directive's `#`); `headerName`: whether a '<' there
// opens a header name.
Lexeme lexemeAt(std::string_view s, std::size_t at, bool headerName);

// The end of the white space or comment at `at` of `s`, or `at` when none starts there;
// `openComment` is set when a comment there is never closed.
std::size_t spaceEnd(std::string_view s, std::size_t at, bool& openComment);

} // namespace tarvelin::formatter
