/*
 * Turns a failure into a sentence for the user, with all wording taken from the table the caller
 * passes. The reason picks a row whose words are filled first with the failure's detail and then
 * with the words of its error number; a system failure that carries an error number is told by
 * that number's words alone. The row's ending then decides which closing words may follow. Nothing
 * is kept between calls.
 */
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

// `words` with each "{}" replaced by the next of the values in `detail`, a tab between each
// two; words with one "{}" take the detail whole, tabs and all.
std::string filledInTurn(std::string_view words, std::string_view detail) {
    const std::string_view mark = "{}";
    const std::size_t first = words.find(mark);
    if (first == std::string_view::npos ||
        words.find(mark, first + mark.size()) == std::string_view::npos) {
        return filledIn(words, detail);
    }
    std::string text;
    std::size_t at = 0;
    // With "{} is not {}" and the detail "a", tab, "b", this gives "a is not b". Values beyond the
    // last mark are dropped, and marks beyond the last value are filled with nothing.
    for (std::size_t found = first; found != std::string_view::npos;
         found = words.find(mark, at)) {
        const std::size_t tab = std::min(detail.find('\t'), detail.size());
        text.append(words.substr(at, found - at)).append(detail.substr(0, tab));
        // The bound matters for the last value, which has no tab after it: tab + 1 would then run
        // past the end of the detail.
        detail.remove_prefix(std::min(tab + 1, detail.size()));
        at = found + mark.size();
    }
    return text.append(words.substr(at));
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

// The view is empty when no row lists the error, which errorWords takes as its cue to fall back on
// systemWords, then on otherError.
std::string_view wordsOfError(const ReasonTable& table, int error) {
    const auto found = std::find_if(table.errors.begin(), table.errors.end(),
                                    [&](const ErrorWords& row) { return row.error == error; });
    return found == table.errors.end() ? std::string_view() : found->words;
}

std::string describe(const ReasonTable& table, const Failure& failure, bool linesRemoved) {
    const ReasonWords* row = rowOf(table, failure.reason);
    std::string text = failure.reason != Reason::System || failure.error == 0
                           ? filledIn(filledInTurn(row != nullptr ? row->words
                                                                  : std::string_view(),
                                                   failure.detail),
                                      errorWords(table, failure.error), "{error}")
                           : errorWords(table, failure.error);
    // A reason without a row counts as Open, so it gets closing words only when lines were
    // removed.
    const Ending ending = row != nullptr ? row->ending : Ending::Open;
    std::string_view tail;
    if (ending != Ending::Own) {
        // Removed lines take precedence over leftAsIs, since the two would contradict each other.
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
