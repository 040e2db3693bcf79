/*
 * Turns a MediaSection's raw value into display text, either as it stands or with its first letter
 * upper case.
 */
#include "Corvane/shell/SectionTexts.h"

namespace corvane {

QString sectionName(MediaSection section) {
    const std::string_view raw = rawValue(section);
    // Converted as Latin-1 with an explicit length, so the view needs no terminator.
    return QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
}

QString capitalisedSectionName(MediaSection section) {
    QString name = sectionName(section);
    if (!name.isEmpty()) {
        name[0] = name[0].toUpper();
    }
    return name;
}

} // namespace corvane
