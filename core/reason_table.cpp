#include "core/reason_table.h"

#include <algorithm>

namespace tarvelin {
namespace {

// `words` with its first `mark` replaced by `value`.
std::string filledIn(std::string_view words, std::string_view value,
                     std::string_view mark = "{}") {
    std::string text(words);
    if (const auto at = text.find(mark); at != std::string::npos) {
        text.replace(at, mark.size(), value);
    }
    return text;
}

// The words of error number `error` in `table`.
std::string errorWords(const ReasonTable& table, int error) {
    if (const std::string_view listed = wordsOfError(table, error); !listed.empty()) {
        return std::string(listed);
    }
    if (table.systemWords != nullptr) {
        return table.systemWords(error);
    }
    return filledIn(table.otherError, std::to_string(error));
}

// The row of `reason`, or null.
const ReasonWords* rowOf(const ReasonTable& table, Reason reason) {
    const auto found = std::find_if(table.reasons.begin(), table.reasons.end(),
                                    [&](const ReasonWords& row) { return row.reason == reason; });
    return found != table.reasons.end() ? &*found : nullptr;
}

} // namespace

std::string_view wordsOfError(const ReasonTable& table, int error) {
    const auto found = std::find_if(table.errors.begin(), table.errors.end(),
                                    [&](const ErrorWords& row) { return row.error == error; });
    return found == table.errors.end() ? std::string_view() : found->words;
}

std::string describe(const ReasonTable& table, const Failure& failure, bool linesRemoved) {
    const ReasonWords* row = rowOf(table, failure.reason);
    std::string text = failure.reason != Reason::System || failure.error == 0
                           ? filledIn(filledIn(row != nullptr ? row->words : std::string_view(),
                                               failure.detail),
                                      errorWords(table, failure.error), "{error}")
                           : errorWords(table, failure.error);
    const Ending ending = row != nullptr ? row->ending : Ending::Open;
    std::string_view tail;
    if (ending != Ending::Own) {
        tail = linesRemoved ? table.linesRemovedOnly
                            : (ending == Ending::LeftAsIs ? table.leftAsIs : std::string_view());
    }
    if (!tail.empty()) {
        text.append(table.join).append(tail);
    }
    return text;
}

std::string describeWithoutTurns(const ReasonTable& table, const Failure& note) {
    std::string text = describe(table, note);
    const ReasonWords* row = rowOf(table, note.reason);
    // The slots' own reasons say it; a refusal of the system does not.
    if (row == nullptr || row->ending != Ending::Own) {
        text.append(table.join).append(table.withoutTurns);
    }
    return text;
}

} // namespace tarvelin
