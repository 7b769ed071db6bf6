/*
 * Turns countdown state into what is shown: a table of colours between two colours, and a clock
 * text from a count of seconds. Both are pure functions and share no state.
 */
#include "core/countdown.h"

#include <cmath>

namespace lumora {

namespace {

// Nearest integer, a value exactly halfway between two integers going to the even one; kept
// independent of the floating-point environment's rounding mode.
int round_half_to_even(double value) {
    const double floor_value = std::floor(value);
    const double fraction = value - floor_value;
    double result = floor_value;
    // Halves go to the even neighbour. 2.5 has floor 2, which is even, so it stays 2. 3.5 has
    // floor 3, which is odd, so it becomes 4.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(floor_value, 2.0) != 0.0)) {
        result += 1.0;
    }
    return static_cast<int>(result);
}

}  // namespace

std::vector<Rgb> gradient_color(Rgb start_color, Rgb end_color, int num) {
    std::vector<Rgb> colours;
    if (num <= 0) {
        return colours;
    }
    // This case is handled apart because the ratio below divides by num - 1.
    if (num == 1) {
        colours.push_back(start_color);
        return colours;
    }
    colours.reserve(static_cast<std::size_t>(num));
    for (int i = 0; i < num; ++i) {
        // i = 0 gives ratio 0 and i = num - 1 gives exactly 1, so the first and last colours are
        // the given ones unchanged.
        const double ratio = static_cast<double>(i) / static_cast<double>(num - 1);
        Rgb colour{};
        for (std::size_t k = 0; k < colour.size(); ++k) {
            const double s = start_color[k];
            const double e = end_color[k];
            colour[k] = round_half_to_even((1.0 - ratio) * s + ratio * e);
        }
        colours.push_back(colour);
    }
    return colours;
}

QString text_time(qint64 remaining_time) {
    const qint64 t = remaining_time < 0 ? 0 : remaining_time;
    const qint64 hours = t / 3600;
    // For example, 3725 seconds splits into 1, 2 and 5, which gives "01:02:05".
    const qint64 minutes = (t % 3600) / 60;
    const qint64 seconds = t % 60;
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'));
}

}  // namespace lumora
