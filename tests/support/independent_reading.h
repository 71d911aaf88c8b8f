#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::testing {

// Whether the formatted text may hold braces its original lacks.
enum class AddedBraces { Forbidden, Allowed };

// How a C text reads to the compiler, worked out apart from code.exe's own check so that
// the one can judge the other: `after` must mean what `before` means in every tried
// preprocessor configuration (each conditional group in each of its branches, and in up to
// `configurations` mixed choices): the same directives, the same tokens after line splicing,
// header names whole, a function-like macro's '(' where it was, the same strings from `#`
// for the macros the text defines, @name@ placeholders apart from their neighbours, and
// added braces only in pairs. Nothing when it does, else what differs, in words.
std::optional<std::string> meaningChange(std::string_view before, std::string_view after,
                                         AddedBraces braces, int configurations = 16);

} // namespace tarvelin::testing
