#pragma once

namespace lumora {

// Size steps of the overlays. A decrease is taken only while the value is strictly above its
// threshold, so the value may end below it (80 steps down to 8, not 10); increases are unbounded.
// The capture picture's factor is stepped in plain double arithmetic, errors accumulating.
int font_size_increment(int size);
int font_size_decrement(int size);
double capture_size_increment(double factor);
double capture_size_decrement(double factor);

}  // namespace lumora
