/*
 * Formats durations, byte counts and file paths into the strings shown in the window.
 */
#include "Corvane/ui/TextFormatting.h"

#include "CorvaneKit/platform/foundation/ByteCountFormatter.h"

#include <QFile>
#include <cmath>

namespace corvane {

QString formatDuration(double seconds) {
    if (std::isnan(seconds)) {
        return QStringLiteral("0:00");
    }
    const double rounded = std::round(seconds);
    // 2^63 is the first double beyond a 64-bit count of seconds.
    if (rounded >= 9223372036854775808.0) {
        return QStringLiteral("--:--");
    }
    const long long total = rounded <= 0 ? 0 : static_cast<long long>(rounded);
    // For example, 83.5 rounds to 84, giving "1:24"; 3600 gives "60:00"; -5 gives "0:00".
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString formatByteCount(std::int64_t bytes) {
    return QString::fromStdString(platform::formatFileByteCount(bytes));
}

QString displayName(const std::filesystem::path& path) {
    // decodeName applies Qt's own file-name decoding to the path's native bytes.
    return QFile::decodeName(QByteArray::fromStdString(path.filename().native()));
}

QString displayPath(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

} // namespace corvane
