#pragma once

#include <algorithm>

#include "core/output_resolutions.h"

namespace lumora {

// The longest side of any output frame, in pixels (2560).
inline constexpr int kLargestFrameSide = [] {
    int side = 0;
    for (const OutputResolution& r : output_resolutions) {
        side = std::max({side, r.width, r.height});
    }
    return side;
}();

// The largest values that the settings file and the size buttons take: past them nothing more
// can be seen, only paid for. The capture factor must hold for the smallest capture frame, as a
// device or a video file may deliver any size down to 1 x 1; larger frames outgrow sooner.
// Em of font size px outgrows a 2560 px frame past 2560; so does a 1 px capture frame x 2560.
inline constexpr int kMaxFontSize = kLargestFrameSide;
inline constexpr double kMaxCaptureFactor = kLargestFrameSide / 1.0;

}  // namespace lumora
