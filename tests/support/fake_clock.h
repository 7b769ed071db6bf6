#pragma once

#include <functional>
#include <mutex>

#include "platform/clock.h"

namespace lumora {

// A clock for tests: time stands still until a sleep or advance() moves it, so a countdown of
// minutes runs in milliseconds and every frame lands on a known instant. Thread-safe.
class FakeClock final : public Clock {
public:
    explicit FakeClock(double start_seconds = 1000.0) : now_(start_seconds) {}

    double monotonic_seconds() const override;
    // Jumps to the deadline at once (never backwards), then calls the sleep hook.
    void sleep_until(double deadline_seconds) override;
    void advance(double seconds);
    // Called in the sleeping thread after each sleep_until with the new time. Set it before the
    // clock is shared with another thread.
    void set_on_sleep(std::function<void(double)> on_sleep) { on_sleep_ = std::move(on_sleep); }
    int sleep_count() const;

private:
    mutable std::mutex mutex_;
    double now_;
    int sleeps_ = 0;
    std::function<void(double)> on_sleep_;
};

}  // namespace lumora
