#pragma once

#include <optional>

namespace tarvelin {

// The file descriptor number held by the environment variable `variable`, if it is set to
// a non-negative decimal number and nothing else.
std::optional<int> descriptorFromEnvironment(const char* variable);

} // namespace tarvelin
