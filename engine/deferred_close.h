#pragma once

#include "core/unique_fd.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

namespace tarvelin {

// Closes descriptors on a thread of its own. Closing the last descriptor of a file that a
// rename has replaced frees the old file's blocks, which can wait a long time for a busy disk;
// the event thread hands such descriptors here, so that the window never waits for it.
class DeferredClose {
public:
    // At most this many descriptors wait to be closed; beyond it they are closed at once.
    static constexpr std::size_t kMaxPending = 64;

    DeferredClose() = default;
    // Closes what still waits, and ends the thread.
    ~DeferredClose();
    DeferredClose(const DeferredClose&) = delete;
    DeferredClose& operator=(const DeferredClose&) = delete;

    // Takes `fd` to be closed soon, by the thread; here and now when too many wait already
    // or no thread can be started.
    void take(UniqueFd fd);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<UniqueFd> pending_;
    bool stopping_ = false;
    // Started with the first descriptor taken.
    std::thread thread_;
};

} // namespace tarvelin
