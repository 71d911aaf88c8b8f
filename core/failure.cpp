/*
 * Builds the failure for a system error number, with empty detail.
 */
#include "core/failure.h"

namespace tarvelin {

Failure systemFailure(std::string path, int err) {
    return Failure{std::move(path), Reason::System, err, {}};
}

} // namespace tarvelin
