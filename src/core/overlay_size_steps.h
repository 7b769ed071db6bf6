#pragma once

#include <optional>

namespace lumora {

// Size steps of the overlays. A decrease is taken only while the value is strictly above its
// threshold, so the value may end below it (80 steps down to 8, not 10). An increase stops at the
// bound of core/setting_bounds.h: a step that would pass it ends on it, and a value already at the
// bound (or past it) gives no value, the step refused. The capture picture's factor is stepped in
// plain double arithmetic, errors accumulating.
std::optional<int> font_size_increment(int size);
int font_size_decrement(int size);
std::optional<double> capture_size_increment(double factor);
double capture_size_decrement(double factor);

}  // namespace lumora
