#include "Corvane/inspector/VideoMetadataFilter.h"

#include <QLocale>
#include <QSet>

namespace corvane {
namespace {

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.starts_with(prefix);
}

} // namespace

QString languageDisplayValue(const QString& key, const QString& value) {
    if (key.compare(QLatin1String("language"), Qt::CaseInsensitive) != 0) {
        return value;
    }
    if (value.size() < 2 || value.size() > 3) {
        return value;
    }
    const QLocale::Language language = QLocale::codeToLanguage(value);
    if (language == QLocale::AnyLanguage || language == QLocale::C) {
        return value;
    }
    return QLocale::languageToString(language) + QStringLiteral(" (") + value + QLatin1Char(')');
}

QString capitalizedScope(const QString& scope) {
    QString result = scope.toLower();
    bool wordStart = true;
    for (QChar& character : result) {
        if (character == QLatin1Char(' ')) {
            wordStart = true;
            continue;
        }
        if (wordStart) {
            character = character.toUpper();
        }
        wordStart = false;
    }
    return result;
}

bool VideoMetadataFilter::matches(const std::string& scope, bool technical,
                                  const QString& searchText) const {
    if (!search_.isEmpty() && !searchText.contains(search_, Qt::CaseInsensitive)) {
        return false;
    }
    if (category_ == QLatin1String("Automatic")) {
        return technical;
    }
    if (technical) {
        return false;
    }
    if (category_ == QLatin1String("File")) {
        return scope == "File";
    }
    if (category_ == QLatin1String("Track tags")) {
        return scope != "File" && !startsWith(scope, "Chapter ") && !startsWith(scope, "subtitle ");
    }
    if (category_ == QLatin1String("Audio")) {
        return startsWith(scope, "audio ");
    }
    if (category_ == QLatin1String("Subtitles")) {
        return startsWith(scope, "subtitle ");
    }
    if (category_ == QLatin1String("Chapters")) {
        return startsWith(scope, "Chapter ");
    }
    return true; // "All" and any other text
}

QString VideoMetadataFilter::searchText(const VideoMetadataEntry& entry) {
    const QString key = fromUtf8(entry.key);
    return fromUtf8(entry.scope) + QLatin1Char(' ') + key + QLatin1Char(' ') +
           languageDisplayValue(key, fromUtf8(entry.value));
}

bool VideoMetadataFilter::matches(const VideoMetadataEntry& entry) const {
    return matches(entry.scope, entry.isTechnical(), searchText(entry));
}

VideoMetadataIndex::VideoMetadataIndex(std::vector<VideoMetadataEntry> entries)
    : entries_(std::move(entries)) {
    rows_.reserve(entries_.size());
    for (const VideoMetadataEntry& entry : entries_) {
        Row row;
        row.scope = fromUtf8(entry.scope);
        row.key = fromUtf8(entry.key);
        row.shownValue = languageDisplayValue(row.key, fromUtf8(entry.value));
        row.searchText = VideoMetadataFilter::searchText(entry);
        row.id = entry.id();
        row.technical = entry.isTechnical();
        rows_.push_back(std::move(row));
    }
}

std::vector<std::size_t> VideoMetadataIndex::filtered(const VideoMetadataFilter& filter) const {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Row& row = rows_[i];
        if (filter.matches(entries_[i].scope, row.technical, row.searchText)) {
            indices.push_back(i);
        }
    }
    return indices;
}

QStringList VideoMetadataIndex::groups(const std::vector<std::size_t>& indices) const {
    QStringList groups;
    QSet<QString> seen;
    for (const std::size_t index : indices) {
        const QString& scope = rows_[index].scope;
        if (!seen.contains(scope)) {
            seen.insert(scope);
            groups.push_back(scope);
        }
    }
    return groups;
}

} // namespace corvane
