#include "Corvane/editors/trim/TimeTexts.h"

#include "CorvaneKit/platform/foundation/Numeric.h"

#include <QStringList>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale.h>

namespace corvane {
namespace {

// The non-negative value in whole units of 1/scale seconds, rounded half away
// from zero; NaN and negatives give 0, huge values saturate.
std::int64_t wholeUnits(double seconds, double scale) {
    const double value = seconds >= 0 ? seconds : 0; // false for NaN too
    return platform::saturatingInt64(std::round(value * scale));
}

bool isDigit(char byte) { return byte >= '0' && byte <= '9'; }

// One part of a typed time: ASCII digits, and one full stop where allowed,
// read in the C locale whatever the user's locale is. Nothing when the part
// is empty, holds anything else, or is too large to be finite.
std::optional<double> readPart(const QByteArray& part, bool allowsFraction) {
    if (part.isEmpty()) {
        return std::nullopt;
    }
    int stops = 0;
    for (const char byte : part) {
        if (byte == '.' && allowsFraction) {
            ++stops;
            continue;
        }
        if (!isDigit(byte)) {
            return std::nullopt;
        }
    }
    if (stops > 1 || part.size() == stops) {
        return std::nullopt;
    }
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    const std::string text = part.toStdString();
    char* end = nullptr;
    const double value = ::strtod_l(text.c_str(), &end, cLocale);
    if (end != text.c_str() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

} // namespace

QString formatTime(double seconds) {
    const std::int64_t milliseconds = wholeUnits(seconds, 1000);
    return QString::asprintf("%02lld:%02lld:%02lld.%03lld",
                             static_cast<long long>(milliseconds / 3600000),
                             static_cast<long long>(milliseconds / 60000 % 60),
                             static_cast<long long>(milliseconds / 1000 % 60),
                             static_cast<long long>(milliseconds % 1000));
}

std::optional<double> parseTime(const QString& text) {
    // trimmed() drops the Unicode space separators, tab, line feed, vertical
    // tab, form feed, carriage return, next line and the line and paragraph
    // separators.
    const QStringList parts = text.trimmed().split(QLatin1Char(':'), Qt::KeepEmptyParts);
    if (parts.size() > 3) {
        return std::nullopt;
    }
    double total = 0;
    for (qsizetype index = 0; index < parts.size(); ++index) {
        const bool isLast = index == parts.size() - 1;
        const std::optional<double> value = readPart(parts[index].toUtf8(), isLast);
        if (!value || (index > 0 && *value >= 60)) {
            return std::nullopt;
        }
        total = total * 60 + *value;
    }
    if (!std::isfinite(total)) {
        return std::nullopt;
    }
    return total;
}

QString formatShortTime(double seconds) {
    const std::int64_t hundredths = wholeUnits(seconds, 100);
    return QString::asprintf("%02lld:%02lld.%02lld", static_cast<long long>(hundredths / 6000),
                             static_cast<long long>(hundredths / 100 % 60),
                             static_cast<long long>(hundredths % 100));
}

} // namespace corvane
