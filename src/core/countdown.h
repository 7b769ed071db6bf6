#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

#include "core/color.h"

namespace lumora {

// num colours from start_color to end_color by linear interpolation in double precision, each
// component rounded to the nearest integer with halves going to the even one. The first colour
// is start_color and the last end_color exactly. num 1 gives start_color alone; num <= 0 gives
// no colour.
std::vector<Rgb> gradient_color(Rgb start_color, Rgb end_color, int num);

// The time text of a whole number of seconds: hours, minutes and seconds joined by ":", each
// zero-filled to at least two digits, hours without an upper bound (360000 gives "100:00:00").
// A negative count reads as 0.
QString text_time(qint64 remaining_time);

}  // namespace lumora
