/*
 * Sets a process-wide signal disposition, so it covers writes from every thread.
 */
#include "core/file_size_limit.h"

#include <csignal>

namespace tarvelin {

void treatFileSizeLimitAsWriteError() { std::signal(SIGXFSZ, SIG_IGN); }

} // namespace tarvelin
