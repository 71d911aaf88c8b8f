#pragma once

namespace tarvelin {

// How many processors this process may run on (its CPU affinity), at least 1.
int usableCpuCount();

} // namespace tarvelin
