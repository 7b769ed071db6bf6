#include "support/fake_clock.h"

#include <thread>

namespace lumora {

double FakeClock::monotonic_seconds() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void FakeClock::sleep_until(double deadline_seconds) {
    double now = 0.0;
    {
        std::lock_guard lock(mutex_);
        if (deadline_seconds > now_) {
            now_ = deadline_seconds;
        }
        ++sleeps_;
        now = now_;
    }
    if (on_sleep_) {
        on_sleep_(now);
    }
    // Lets a test thread that waits for the worker run even on a single core.
    std::this_thread::yield();
}

void FakeClock::advance(double seconds) {
    std::lock_guard lock(mutex_);
    now_ += seconds;
}

int FakeClock::sleep_count() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

}  // namespace lumora
