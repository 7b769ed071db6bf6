#include "core/overlay_size_steps.h"

namespace lumora {

namespace {
constexpr int kFontSizeStep = 3;
constexpr int kFontSizeThreshold = 10;
constexpr double kCaptureSizeStep = 0.01;
constexpr double kCaptureSizeThreshold = 0.02;
}  // namespace

int font_size_increment(int size) {
    return size + kFontSizeStep;
}

int font_size_decrement(int size) {
    return size > kFontSizeThreshold ? size - kFontSizeStep : size;
}

double capture_size_increment(double factor) {
    return factor + kCaptureSizeStep;
}

double capture_size_decrement(double factor) {
    return factor > kCaptureSizeThreshold ? factor - kCaptureSizeStep : factor;
}

}  // namespace lumora
