#pragma once

#include <QtGlobal>

namespace lumora {

// A countdown length split for the three time boxes: hours without upper bound, minutes and
// seconds 0 to 59.
struct HoursMinutesSeconds {
    qint64 hours = 0;
    qint64 minutes = 0;
    qint64 seconds = 0;
};

// Splits a whole number of seconds (0 or more).
HoursMinutesSeconds split_seconds(qint64 total_seconds);

// The countdown length of the three time boxes in seconds; each box may exceed its own unit
// (90 minutes are 5400 seconds).
qint64 total_seconds(qint64 hours, qint64 minutes, qint64 seconds);

}  // namespace lumora
