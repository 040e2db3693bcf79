#pragma once

#include "Corvane/inspector/VideoMetadataFilter.h"
#include "Corvane/inspector/VideoMetadataRowDelegate.h"
#include "CorvaneKit/video/VideoMetadata.h"

#include <QDialog>
#include <QSet>
#include <QString>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QStandardItem;
class QStandardItemModel;
class QTreeView;

namespace corvane {

class ElidedLabel;
class Spinner;
class TokenLabel;
class VideoMetadataEditorHost;

// The "Metadata & tracks" sheet: the selected video's tags and tracks, to keep or leave
// out of the next exports. Each checkbox writes its choice through the host at once
// (tags by identity, tracks by scope, subtitles as one switch), so a choice holds for
// every video of the batch with the same key; "Done" only closes. The list follows the
// host: its entries, loading flag and error as they change, and the stored settings,
// whose changes update the checkboxes in place so the list keeps its scroll position and
// open groups. Search text, group and open groups start afresh with each sheet. While an
// export runs everything but "Done" (and Escape) is disabled. GUI thread only.
class VideoMetadataEditor : public QDialog {
    Q_OBJECT

public:
    using RowKind = VideoMetadataRowDelegate::RowKind;

    explicit VideoMetadataEditor(VideoMetadataEditorHost& host, QWidget* parent = nullptr);

    // A new sheet over `parent`, opened window-modal; it deletes itself when closed.
    static VideoMetadataEditor* present(VideoMetadataEditorHost& host, QWidget* parent);

    const QString& search() const { return filter_.search(); }
    const QString& category() const { return filter_.category(); }
    // Scopes whose group the user opened (searching opens all without changing it).
    const QSet<QString>& expanded() const { return expanded_; }

    bool matches(const VideoMetadataEntry& entry) const { return filter_.matches(entry); }
    std::vector<VideoMetadataEntry> filteredEntries() const;
    const QStringList& groups() const { return groups_; }
    // Whether the group of `scope` shows open: always while searching.
    bool isGroupExpanded(const QString& scope) const;
    // "n tags · m groups".
    QString countText() const;

    void expandAll();
    void collapseAll();

    QLineEdit* searchField() const { return search_; }
    QAbstractButton* categoryButton(const QString& category) const;
    QPushButton* doneButton() const { return done_; }
    QPushButton* expandAllButton() const { return expandAll_; }
    QPushButton* collapseAllButton() const { return collapseAll_; }
    QTreeView* list() const { return list_; }
    QStandardItemModel* listModel() const { return rows_; }
    QWidget* spinner() const;
    QLabel* errorLabel() const;
    QString fileNameText() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildSearchAndGroups();
    QWidget* buildSummary();
    QWidget* buildContent();

    void setSearch(const QString& text);
    void pickCategory(int id);
    void showMetadata();
    void rebuild();
    void addTrackSections();
    void addGroups(const std::vector<std::size_t>& indices);
    QStandardItem* addRow(RowKind kind, const QString& text);
    void applyExpansion();
    void refreshChecks();
    void refreshSubtitleNote();
    void refreshEnabled();
    void rowChanged(QStandardItem* item);
    std::vector<std::string> sameTag(const std::string& id) const;
    // Whether the row of this tag id or track scope shows the timecode.
    bool isTimecodeRow(const std::string& key) const;
    // Stores every row of the timecode as kept.
    void keepTimecode();
    void groupToggled(const QModelIndex& index, bool open);

    VideoMetadataEditorHost& host_;
    VideoMetadataFilter filter_;
    VideoMetadataIndex index_;
    VideoMetadata::TimecodeChoices timecode_;
    std::vector<std::size_t> filtered_;
    QStringList groups_;
    QSet<QString> expanded_{QStringLiteral("File")};

    // Rows whose check state follows the settings, by the key they store.
    std::vector<std::pair<QStandardItem*, std::string>> tagRows_;
    std::vector<std::pair<QStandardItem*, std::string>> trackRows_;
    QStandardItem* subtitleSwitch_ = nullptr;
    QStandardItem* subtitleNote_ = nullptr;
    std::vector<std::pair<QString, QStandardItem*>> groupRows_;
    bool refreshing_ = false;

    ElidedLabel* fileName_ = nullptr;
    QPushButton* done_ = nullptr;
    QLineEdit* search_ = nullptr;
    QButtonGroup* categories_ = nullptr;
    QWidget* controls_ = nullptr;
    TokenLabel* count_ = nullptr;
    QPushButton* expandAll_ = nullptr;
    QPushButton* collapseAll_ = nullptr;
    QStackedWidget* content_ = nullptr;
    Spinner* spinner_ = nullptr;
    TokenLabel* error_ = nullptr;
    QTreeView* list_ = nullptr;
    QStandardItemModel* rows_ = nullptr;
};

} // namespace corvane
