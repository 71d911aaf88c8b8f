/*
 * Sums up a batch from its files' outcomes: counts() gives the numbers, leftByTheBatch() gathers
 * the notes and failures to tell.
 */
#include "engine/batch_report.h"

namespace tarvelin {

std::string BatchReport::pathOf(std::size_t index) const {
    // No separator is added, so folder has to end with its own; at() throws for an index past the
    // names.
    return folder + names.at(index);
}

BatchCounts BatchReport::counts() const {
    BatchCounts counts;
    counts.files = static_cast<std::int64_t>(files.size());
    counts.notes = static_cast<std::int64_t>(notes.size());
    for (const FileOutcome& outcome : files) {
        // The first match wins: a changed file that also has a failure counts as failed only.
        if (outcome.failure) {
            ++counts.failed;
        } else if (outcome.changed()) {
            ++counts.changed;
            ++(outcome.format == FormatOutcome::Formatted ? counts.formatted
                                                          : counts.onlyLinesRemoved);
        } else if (outcome.tidy == TidyOutcome::NotReached) {
            ++counts.notReached;
        } else {
            ++counts.unchanged;
        }
        // Counted on top of the groups above: a file with lines removed that no formatter reached
        // adds to changed, onlyLinesRemoved and notFormatted.
        if (!outcome.failure && outcome.tidy != TidyOutcome::NotReached &&
            outcome.format == FormatOutcome::NotReached) {
            ++counts.notFormatted;
        }
    }
    return counts;
}

std::vector<Failure> leftByTheBatch(const BatchReport& report) {
    std::vector<Failure> left = report.notes;
    for (const FileOutcome& outcome : report.files) {
        if (outcome.tidy == TidyOutcome::Left && outcome.failure) {
            left.push_back(*outcome.failure);
        }
    }
    left.insert(left.end(), report.otherFailures.begin(), report.otherFailures.end());
    return left;
}

} // namespace tarvelin
