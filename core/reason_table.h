#pragma once

#include "core/failure.h"

#include <span>
#include <string>
#include <string_view>

namespace tarvelin {

// How the words of a reason end.
enum class Ending : unsigned char {
    LeftAsIs, // the table's "left as it is" follows, or for a file whose empty lines were
              // removed before, the table's words for that
    Own,      // the words say what became of the file themselves; nothing follows
    Open,     // nothing follows, except the words for a file whose empty lines were removed
};

// The words of one reason in one language. "{}" in them stands for the failure's detail (where
// they hold more than one, for its values in turn, a tab between each two in the detail),
// "{error}" for the words of its error number.
struct ReasonWords {
    Reason reason;
    std::string_view words;
    Ending ending = Ending::Open;
};

// The words of one error number of the system.
struct ErrorWords {
    int error;
    std::string_view words;
};

// One language's words for every reason a failure can carry, one row per reason.
struct ReasonTable {
    std::span<const ReasonWords> reasons;
    std::span<const ErrorWords> errors;
    // For an error number the table does not list; "{}" stands for the number. Unused when
    // `systemWords` is set.
    std::string_view otherError;
    // The system's own words for an error number the table does not list, when the language
    // uses those.
    std::string (*systemWords)(int error) = nullptr;
    // What joins an ending to the words before it.
    std::string_view join;
    // The ending of a file that was left as it was.
    std::string_view leftAsIs;
    // The ending of a file that was not formatted after its empty lines had been removed:
    // its bytes changed, so it was not left as it was.
    std::string_view linesRemovedOnly;
    // The ending of a note that a file was formatted without waiting for a formatting turn,
    // for a reason whose words do not say so themselves (a refusal of the system).
    std::string_view withoutTurns;
};

// The words `table` has for error number `error` ("" when it lists none).
std::string_view wordsOfError(const ReasonTable& table, int error);

// Why `failure` happened, in the words of `table`: the reason's words with the detail put in,
// or for a refusal of the system with an error number, the words of that number; then how
// the file was left, which for a file whose empty lines were removed before
// (`linesRemoved`) never says it was left as it was.
std::string describe(const ReasonTable& table, const Failure& failure, bool linesRemoved = false);

// Why a formatter went on without waiting for a turn, in the words of `table`: `note`'s
// words, which end saying that it formatted all the same.
std::string describeWithoutTurns(const ReasonTable& table, const Failure& note);

} // namespace tarvelin
