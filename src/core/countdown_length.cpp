#include "core/countdown_length.h"

namespace lumora {

HoursMinutesSeconds split_seconds(qint64 total) {
    return {total / 3600, (total % 3600) / 60, total % 60};
}

qint64 total_seconds(qint64 hours, qint64 minutes, qint64 seconds) {
    return hours * 3600 + minutes * 60 + seconds;
}

QString countdown_length_text(qint64 total) {
    const HoursMinutesSeconds hms = split_seconds(total);
    return QStringLiteral("%1:%2:%3")
        .arg(hms.hours, 2, 10, QLatin1Char('0'))
        .arg(hms.minutes, 2, 10, QLatin1Char('0'))
        .arg(hms.seconds, 2, 10, QLatin1Char('0'));
}

}  // namespace lumora
