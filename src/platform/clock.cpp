/*
 * Reads the steady clock as seconds in a double, and sleeps the calling thread until a deadline.
 */
#include "platform/clock.h"

#include <thread>

namespace lumora {

double SteadyClock::monotonic_seconds() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SteadyClock::sleep_until(double deadline_seconds) {
    const double wait = deadline_seconds - monotonic_seconds();
    // A deadline already past returns at once.
    if (wait > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
}

}  // namespace lumora
