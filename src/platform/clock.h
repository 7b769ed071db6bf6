#pragma once

#include <chrono>

namespace lumora {

// Time source of the workers, injectable so that countdown tests never sleep.
// monotonic_seconds() measures elapsed time; it never goes backwards.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double monotonic_seconds() const = 0;
    // Blocks the calling thread until monotonic_seconds() >= deadline (or returns at once).
    virtual void sleep_until(double deadline_seconds) = 0;
};

// The process's steady clock.
class SteadyClock final : public Clock {
public:
    double monotonic_seconds() const override;
    void sleep_until(double deadline_seconds) override;
};

}  // namespace lumora
