#pragma once

#include "core/failure.h"

#include <optional>
#include <utility>

namespace tarvelin::formatter {

// The outcome of work that may not have been done at all: by a further worker that ended
// first, or by a way of doing it that did not apply. When done, the value made or the failure
// met; when not, the caller does the work itself, or another way.
template <class T>
class WorkOutcome {
public:
    // Work not done.
    WorkOutcome() = default;
    // Work done, with its outcome.
    WorkOutcome(Expected<T> outcome) : outcome_(std::move(outcome)) {}
    WorkOutcome(T value) : outcome_(Expected<T>(std::move(value))) {}
    WorkOutcome(Failure failure) : outcome_(Expected<T>(std::move(failure))) {}

    [[nodiscard]] bool done() const { return outcome_.has_value(); }
    // The outcome of work done; only when done().
    [[nodiscard]] const Expected<T>& outcome() const { return *outcome_; }
    // The outcome of work done; only when done().
    [[nodiscard]] Expected<T> take() && { return std::move(*outcome_); }

private:
    std::optional<Expected<T>> outcome_;
};

} // namespace tarvelin::formatter
