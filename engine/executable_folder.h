#pragma once

#include "engine/seams.h"

#include <string>

namespace tarvelin {

// The folder of the running executable, read from /proc/self/exe once and kept.
class ExecutableFolder final : public ProgramFolder {
public:
    std::string folder() override;

private:
    std::string folder_;
};

} // namespace tarvelin
