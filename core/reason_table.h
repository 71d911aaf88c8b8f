#pragma once

#include "core/failure.h"

#include <span>
#include <string>
#include <string_view>

namespace tarvelin {

// The words of one reason in one program's table. "{}" in them stands for the failure's
// detail, "{error}" for the words of its error number.
struct ReasonWords {
    Reason reason;
    std::string_view words;
};

// The words of one error number of the system.
struct ErrorWords {
    int error;
    std::string_view words;
};

// One program's words for every reason a failure can carry; the tables themselves live with
// each program's texts, this only puts their words together.
struct ReasonTable {
    std::span<const ReasonWords> reasons;
    std::span<const ErrorWords> errors;
    // For an error number the table does not list; "{}" stands for the number. Unused when
    // `systemWords` is set.
    std::string_view otherError;
    // The system's own words for an error number the table does not list, when the program
    // shows those.
    std::string (*systemWords)(int error) = nullptr;
    // The table whose words stand for the reasons this one does not list, so that a program
    // whose words differ from another's only in a few places lists just those.
    const ReasonTable* fallback = nullptr;
};

// The words `table`, or its fallback, has for `reason` ("" when neither has any).
std::string_view wordsOf(const ReasonTable& table, Reason reason);

// The words `table` has for error number `error` ("" when it lists none).
std::string_view wordsOfError(const ReasonTable& table, int error);

// Why `failure` happened, in the words of `table`: the reason's words with the detail put in,
// or for a refusal of the system with an error number, the words of that number.
std::string describe(const ReasonTable& table, const Failure& failure);

} // namespace tarvelin
