#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tarvelin {

// What went wrong with one file or program: the path involved and the reason in words.
struct [[nodiscard]] Failure {
    std::string path;
    std::string reason;

    bool operator==(const Failure&) const = default;
};

// A failure for `path` whose reason is the system's text for the error number `err`.
Failure systemFailure(std::string path, int err);

// Either a value or the failure that kept it from being made; the one error convention
// of the engine and the formatter.
template <class T> class [[nodiscard]] Expected {
public:
    Expected(T value) : held_(std::move(value)) {}
    Expected(Failure failure) : held_(std::move(failure)) {}

    bool ok() const { return held_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() { return std::get<0>(held_); }
    const T& value() const { return std::get<0>(held_); }
    const Failure& failure() const { return std::get<1>(held_); }

private:
    std::variant<T, Failure> held_;
};

// The outcome of an operation that gives nothing back but may fail.
using Status = Expected<std::monostate>;

// The outcome of an operation that succeeded.
inline Status success() { return std::monostate{}; }

} // namespace tarvelin
