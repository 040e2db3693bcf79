#include "Corvane/editors/PlayerTime.h"

#include <cmath>
#include <cstdint>

namespace corvane {

QString formatPlayerTime(double seconds) {
    // Positions are clamped into a finite range; anything beyond 64 bits
    // shows as the largest whole number of seconds.
    const double s = seconds >= 0 ? seconds : 0;
    const auto whole = s < 9.2e18 ? static_cast<std::int64_t>(std::trunc(s)) : INT64_MAX;
    return QStringLiteral("%1:%2")
        .arg(whole / 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

} // namespace corvane
