#pragma once

#include <array>

namespace lumora {

// An (R, G, B) colour, each component 0 to 255.
using Rgb = std::array<int, 3>;

}  // namespace lumora
