#pragma once

#include "engine/seams.h"

#include <memory>

namespace tarvelin {

class Reaper;

// Starts programs with posix_spawn: no shell, its own session, standard streams on
// /dev/null, default signal handling, and no inherited descriptor but the write end of its
// report channel (named in TARVELIN_REPORT_FD). A thread of its own collects exactly the
// children it started, each as its process descriptor says it ended, with no polling, and
// keeps how each ended, with the records it reported, until takeEnded() is called.
class PosixProcessStarter final : public ProcessStarter {
public:
    PosixProcessStarter();
    // Children still running are collected in the background as they end.
    ~PosixProcessStarter() override;
    PosixProcessStarter(const PosixProcessStarter&) = delete;
    PosixProcessStarter& operator=(const PosixProcessStarter&) = delete;

    Status canStart(const std::string& path) override;
    Expected<ProcessId> start(const StartRequest& request) override;
    std::vector<ProcessEnd> takeEnded() override;
    int endedDescriptor() const override;
    std::optional<pid_t> systemId(ProcessId id) const override;

private:
    std::shared_ptr<Reaper> reaper_;
};

} // namespace tarvelin
