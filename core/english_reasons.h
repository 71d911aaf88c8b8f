#pragma once

#include "core/reason_table.h"

namespace tarvelin {

// The English words of every reason, with the system's own words for error numbers: code.exe's
// table, and the one the command line's English words fall back on.
const ReasonTable& englishReasonTable();

} // namespace tarvelin
