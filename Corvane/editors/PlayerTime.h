#pragma once

#include <QString>

namespace corvane {

// A player position as "mm:ss": whole minutes (never reduced to hours, so
// they may run past two digits) and seconds, truncated; a negative time or
// one that is not a number shows as 00:00.
QString formatPlayerTime(double seconds);

} // namespace corvane
