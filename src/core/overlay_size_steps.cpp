/*
 * Gives the next font size and capture factor for the overlays' size step buttons. Increases are
 * capped at the bounds in setting_bounds.h, and a value already at or past its bound refuses the
 * step. Decreases apply only while the value is above a fixed threshold.
 */
#include "core/overlay_size_steps.h"

#include <algorithm>

#include "core/setting_bounds.h"

namespace lumora {

namespace {
constexpr int kFontSizeStep = 3;
constexpr int kFontSizeThreshold = 10;
constexpr double kCaptureSizeStep = 0.01;
constexpr double kCaptureSizeThreshold = 0.02;
}  // namespace

std::optional<int> font_size_increment(int size) {
    if (size >= kMaxFontSize) {
        return std::nullopt;
    }
    // A step that would pass the bound ends exactly on it.
    return std::min(size + kFontSizeStep, kMaxFontSize);
}

int font_size_decrement(int size) {
    // For example, 13 gives 10, 11 gives 8, and 10 stays 10.
    return size > kFontSizeThreshold ? size - kFontSizeStep : size;
}

std::optional<double> capture_size_increment(double factor) {
    if (factor >= kMaxCaptureFactor) {
        return std::nullopt;
    }
    return std::min(factor + kCaptureSizeStep, kMaxCaptureFactor);
}

double capture_size_decrement(double factor) {
    // For example, 0.03 gives about 0.02, while 0.02 and anything below stay unchanged.
    return factor > kCaptureSizeThreshold ? factor - kCaptureSizeStep : factor;
}

}  // namespace lumora
