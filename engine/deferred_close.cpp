/*
 * Passes descriptors from take() to one thread through a queue guarded by mutex_, with wake_
 * announcing new work or the end. The thread starts with the first descriptor queued, and on
 * destruction it empties the queue before it is joined.
 */
#include "engine/deferred_close.h"

#include <system_error>
#include <utility>

namespace tarvelin {

DeferredClose::~DeferredClose() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, or the thread could miss the wake-up between its check and its
        // sleep, and join() would hang.
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void DeferredClose::take(UniqueFd fd) {
    std::unique_lock lock(mutex_);
    if (pending_.size() >= kMaxPending) {
        lock.unlock();
        return; // `fd` closes here, as it goes out of scope
    }
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            lock.unlock();
            return;
        }
    }
    pending_.push_back(std::move(fd));
    lock.unlock();
    wake_.notify_one();
}

void DeferredClose::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (pending_.empty()) {
            return; // stopping, and nothing left
        }
        UniqueFd fd = std::move(pending_.front());
        pending_.pop_front();
        // A slow close under the lock would make take() wait as well.
        lock.unlock();
        fd = UniqueFd(); // the close, outside the lock
        lock.lock();
    }
}

} // namespace tarvelin
