#pragma once

#include <QString>
#include <optional>

namespace corvane {

// The trim window's clock texts. Pure; any thread.

// "HH:MM:SS.mmm": hours not wrapped (100 hours give three digits), the value
// rounded once to whole milliseconds, halves away from zero, before it is
// split, so 59.9996 gives "00:01:00.000". Negative and NaN give 0; values of
// 2^63 milliseconds or more (and positive infinity) saturate instead of
// overflowing.
QString formatTime(double seconds);

// Reads "S", "M:S" or "H:M:S" as typed: blanks and line breaks around the
// text are ignored; every part is ASCII digits, the last may carry one full
// stop ("5." and ".5" are valid); parts after the first must be below 60.
// Anything else (signs, exponents, blanks inside, other scripts' digits,
// empty parts, more than three parts, an infinite value) gives nothing.
std::optional<double> parseTime(const QString& text);

// "MM:SS.hh" to the nearest hundredth, halves away from zero, minutes not
// wrapped: the handles' spoken values. Negative and NaN give 0.
QString formatShortTime(double seconds);

} // namespace corvane
