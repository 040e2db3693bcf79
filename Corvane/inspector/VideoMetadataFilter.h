#pragma once

#include "CorvaneKit/video/VideoMetadataEntry.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace corvane {

// The metadata editor's groups, in the order its picker shows them.
inline const QStringList& videoMetadataCategories() {
    static const QStringList categories{QStringLiteral("All"),        QStringLiteral("File"),
                                        QStringLiteral("Track tags"), QStringLiteral("Audio"),
                                        QStringLiteral("Subtitles"),  QStringLiteral("Chapters"),
                                        QStringLiteral("Automatic")};
    return categories;
}

// The value as the editor shows it: for a "language" key (any case) whose value is a
// language code the locale knows (two or three letters), the language's name followed by
// the code in brackets ("English (eng)"); every other value as it stands.
QString languageDisplayValue(const QString& key, const QString& value);

// "audio 2" -> "Audio 2": the first letter of each blank-separated word in upper case, the
// rest in lower case.
QString capitalizedScope(const QString& scope);

// Which of a video's tags the editor lists under a group and a search text. Scopes and the
// group prefixes compare exactly; the search ignores case and looks at the scope, the key
// and the shown value. Technical tags appear only under "Automatic". GUI thread only (it
// reads the current locale).
class VideoMetadataFilter {
public:
    VideoMetadataFilter() = default;
    VideoMetadataFilter(QString category, QString search)
        : category_(std::move(category)), search_(std::move(search)) {}

    const QString& category() const { return category_; }
    const QString& search() const { return search_; }

    bool matches(const VideoMetadataEntry& entry) const;
    // The same test on an entry's parts: its scope, whether it is technical and its search
    // text.
    bool matches(const std::string& scope, bool technical, const QString& searchText) const;

    // The text a search looks in: scope, key and shown value, blank-separated.
    static QString searchText(const VideoMetadataEntry& entry);

private:
    QString category_ = QStringLiteral("All");
    QString search_;
};

// A list of entries with what the editor shows and filters by made once, so that typing in
// the search field or switching groups composes nothing again.
class VideoMetadataIndex {
public:
    struct Row {
        QString scope;
        QString key;
        QString shownValue; // languageDisplayValue of the key and value
        QString searchText;
        std::string id; // the entry's identity
        bool technical = false;
    };

    explicit VideoMetadataIndex(std::vector<VideoMetadataEntry> entries = {});

    const std::vector<VideoMetadataEntry>& entries() const { return entries_; }
    const Row& row(std::size_t index) const { return rows_[index]; }
    // Indices of the entries the filter passes, in order.
    std::vector<std::size_t> filtered(const VideoMetadataFilter& filter) const;
    // The distinct scopes of the entries at `indices`, in order of first occurrence.
    QStringList groups(const std::vector<std::size_t>& indices) const;

private:
    std::vector<VideoMetadataEntry> entries_;
    std::vector<Row> rows_;
};

} // namespace corvane
