#pragma once

#include "engine/seams.h"

namespace tarvelin {

// Starts programs with posix_spawn: no shell, its own session, standard streams on
// /dev/null, no inherited descriptors, default signal handling. Exited children are reaped
// in the background, so none is left a zombie and none is ever awaited by the caller.
class PosixProcessStarter final : public ProcessStarter {
public:
    Status start(const std::vector<std::string>& argv) override;
};

// The folder of the running executable, read from /proc/self/exe once and kept.
class ExecutableFolder final : public ProgramFolder {
public:
    std::string folder() override;

private:
    std::string folder_;
};

} // namespace tarvelin
