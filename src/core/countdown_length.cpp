/*
 * Converts a second count into hours, minutes and seconds and back. For example, 5400 splits into
 * 1, 30 and 0.
 */
#include "core/countdown_length.h"

namespace lumora {

HoursMinutesSeconds split_seconds(qint64 total) {
    return {total / 3600, (total % 3600) / 60, total % 60};
}

qint64 total_seconds(qint64 hours, qint64 minutes, qint64 seconds) {
    return hours * 3600 + minutes * 60 + seconds;
}

}  // namespace lumora
