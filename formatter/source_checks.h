#pragma once

#include "failure.h"

#include <string>
#include <string_view>

namespace tarvelin::formatter {

// Refuses bytes that are not narrow text the formatter can work on byte by byte: a NUL
// byte (binary data, or UTF-16/32 without a mark) or a UTF-16/UTF-32 byte-order mark.
// `path` names the file in the failure.
Status checkNarrowText(std::string_view bytes, const std::string& path);

} // namespace tarvelin::formatter
