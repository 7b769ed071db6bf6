#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lumora {

// Holds the threads that call hold() until the test releases them, whatever stop flag they
// have: the stand-in for a call that no stop can cut short (a read from a hung device, a write
// to a stalled sink). Thread-safe.
class CallGate {
public:
    // Blocks the calling thread until release(); returns at once after it.
    void hold() {
        std::unique_lock lock(mutex_);
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    // Waits until some thread has been held; false after a generous limit that only guards a
    // hang.
    bool wait_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return held_ > 0; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int held_ = 0;
    bool released_ = false;
};

}  // namespace lumora
