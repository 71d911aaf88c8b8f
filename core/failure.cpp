#include "core/failure.h"

#include <system_error>

namespace tarvelin {

Failure systemFailure(std::string path, int err) {
    return Failure{std::move(path), std::generic_category().message(err)};
}

} // namespace tarvelin
