/*
 * Turns error numbers and caught exceptions into one kind of failure.
 */
#include "core/failure.h"

#include <cerrno>
#include <new>

namespace tarvelin {

Failure systemFailure(std::string path, int err) {
    return Failure{std::move(path), Reason::System, err, {}};
}

Failure escapedFailure(std::string path, const std::exception_ptr& escaped) {
    // Rethrowing a null pointer is undefined.
    if (!escaped) {
        return Failure{std::move(path), Reason::UnexpectedError, 0, "?"};
    }
    try {
        // `bad_alloc` is a `std::exception`, so its handler must come first.
        std::rethrow_exception(escaped);
    } catch (const std::bad_alloc&) {
        return systemFailure(std::move(path), ENOMEM);
    } catch (const std::exception& error) {
        return Failure{std::move(path), Reason::UnexpectedError, 0, error.what()};
    } catch (...) {
    }
    // Only the catch-all gets here, `path` still unmoved.
    return Failure{std::move(path), Reason::UnexpectedError, 0, "?"};
}

} // namespace tarvelin
