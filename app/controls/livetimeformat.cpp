/*
 * Formats a millisecond span as h:mm:ss for QML.
 */
#include "controls/livetimeformat.h"

namespace zelvora {

QString LiveTimeFormat::formatElapsed(qint64 ms) {
    const qint64 totalSeconds = ms / 1000;
    const qint64 totalMinutes = ms / 60000;
    const qint64 h = ms / 3600000;
    // Each part subtracts the larger unit from a running total: 7,384,000 ms gives totalMinutes
    // 123 and h 2, so m is 3; then 7384 − 7380 gives s 4.
    const qint64 m = totalMinutes - 60 * h;
    const qint64 s = totalSeconds - 60 * totalMinutes;
    const auto part = [](qint64 v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); };
    return part(h) + QLatin1Char(':') + part(m) + QLatin1Char(':') + part(s);
}

} // namespace zelvora
