#include "Corvane/inspector/VideoMetadataEditor.h"

#include "Corvane/inspector/VideoMetadataEditorHost.h"
#include "Corvane/ui/DesignTokens.h"
#include "Corvane/ui/TokenWidgets.h"
#include "CorvaneKit/video/VideoMetadata.h"

#include <QButtonGroup>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

namespace corvane {
namespace {

// The key a checkable row stores (a tag's identity, a track's scope) or a group's scope.
constexpr int keyRole = Qt::UserRole + 20;
// A tag row's place in the entries.
constexpr int entryRole = Qt::UserRole + 21;

// The longest value a row shows: a tag holding a whole document (lyrics, a cue sheet, an
// embedded file as text) would otherwise take seconds to lay out and fill screens; the
// search still looks at all of it.
constexpr qsizetype longestListedValue = 2000;

constexpr int sheetWidth = 680;
constexpr int sheetHeight = 600;

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString listedValue(const QString& value) {
    if (value.size() <= longestListedValue) {
        return value;
    }
    return value.left(longestListedValue) + QChar(0x2026);
}

QFont captionFont() {
    return systemFont(bodyPixelSize() * 10.0 / 13.0, QFont::Normal);
}

Qt::CheckState checkState(bool on) {
    return on ? Qt::Checked : Qt::Unchecked;
}

void setCheck(QStandardItem& item, bool on) {
    if (item.checkState() != checkState(on)) {
        item.setCheckState(checkState(on));
    }
}

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.starts_with(prefix);
}

QString subtitleNote(const VideoExportSettings& settings) {
    if (!settings.preserveSubtitles) {
        return VideoMetadataEditor::tr("Removes all subtitle tracks from the exported file.");
    }
    if (settings.mode == VideoExportMode::passthrough) {
        return VideoMetadataEditor::tr("Copies original subtitle tracks. Choose a compatible "
                                       "output format to keep them without conversion.");
    }
    return VideoMetadataEditor::tr("Keeps subtitle tracks. MP4 and MOV convert text subtitles; "
                                   "choose MKV to retain bitmap subtitles and original styling.");
}

} // namespace

VideoMetadataEditor::VideoMetadataEditor(VideoMetadataEditorHost& host, QWidget* parent)
    : QDialog(parent), host_(host) {
    setObjectName(QStringLiteral("videoMetadataEditor"));
    setWindowTitle(tr("Metadata & tracks"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(sheetWidth, sheetHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(buildHeader());
    // Made the default only once it is in the dialog, so that the dialog keeps it the
    // default while focus moves through other buttons: Return is "Done" everywhere.
    done_->setDefault(true);
    auto* intro = new TokenLabel(tr("Tracks and tags are kept by default. Uncheck them to remove "
                                    "them. Choices apply to matching track numbers and tags "
                                    "across the batch."),
                                 fontCallout(), tokens::colorTextSecondary);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    layout->addWidget(buildSearchAndGroups());
    layout->addWidget(buildSummary());
    layout->addWidget(buildContent(), 1);
    auto* footer = new TokenLabel(
        tr("Everything is kept by default where supported. Automatic fields are regenerated. If "
           "a retained tag cannot be written, choose a compatible format or remove that tag."),
        captionFont(), tokens::colorTextSecondary);
    footer->setWordWrap(true);
    layout->addWidget(footer);

    connect(&host_, &VideoMetadataEditorHost::metadataStateChanged, this,
            &VideoMetadataEditor::showMetadata);
    connect(&host_, &VideoMetadataEditorHost::selectedVideoChanged, this, [this] {
        fileName_->setText(host_.selectedVideoName().value_or(tr("Select a video")));
    });
    connect(&host_, &VideoMetadataEditorHost::videoExportSettingsChanged, this,
            &VideoMetadataEditor::refreshChecks);
    connect(&host_, &VideoMetadataEditorHost::isExportingVideosChanged, this,
            &VideoMetadataEditor::refreshEnabled);
    showMetadata();
    refreshEnabled();
}

VideoMetadataEditor* VideoMetadataEditor::present(VideoMetadataEditorHost& host, QWidget* parent) {
    auto* sheet = new VideoMetadataEditor(host, parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

QWidget* VideoMetadataEditor::buildHeader() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    QFont titleFont = fontTitle2Semibold();
    titleFont.setWeight(QFont::Bold);
    titles->addWidget(new TokenLabel(tr("Metadata & tracks"), titleFont, tokens::colorTextPrimary));
    fileName_ = new ElidedLabel(fontBody(), tokens::colorTextSecondary);
    fileName_->setObjectName(QStringLiteral("fileName"));
    fileName_->setText(host_.selectedVideoName().value_or(tr("Select a video")));
    titles->addWidget(fileName_);
    row->addLayout(titles, 1);
    done_ = new QPushButton(tr("Done"));
    done_->setObjectName(QStringLiteral("done"));
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(done_);
    return header;
}

QWidget* VideoMetadataEditor::buildSearchAndGroups() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("search"));
    search_->setPlaceholderText(tr("Search titles, languages, chapters or values"));
    search_->setAccessibleName(tr("Search metadata"));
    search_->setClearButtonEnabled(true);
    connect(search_, &QLineEdit::textChanged, this, &VideoMetadataEditor::setSearch);
    column->addWidget(search_);

    auto* picker = new QWidget;
    picker->setObjectName(QStringLiteral("metadataGroup"));
    picker->setAccessibleName(tr("Metadata group"));
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    categories_ = new QButtonGroup(this);
    categories_->setExclusive(true);
    const QStringList& names = videoMetadataCategories();
    for (int i = 0; i < names.size(); ++i) {
        auto* button = new QToolButton;
        button->setText(names[i]);
        button->setCheckable(true);
        button->setChecked(names[i] == filter_.category());
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        categories_->addButton(button, i);
        segments->addWidget(button);
    }
    connect(categories_, &QButtonGroup::idClicked, this, &VideoMetadataEditor::pickCategory);
    column->addWidget(picker);
    controls_ = picker;
    return box;
}

QWidget* VideoMetadataEditor::buildSummary() {
    auto* summary = new QWidget;
    auto* row = new QHBoxLayout(summary);
    row->setContentsMargins(0, 0, 0, 0);
    count_ = new TokenLabel(QString(), captionFont(), tokens::colorTextSecondary);
    count_->setObjectName(QStringLiteral("count"));
    row->addWidget(count_);
    row->addStretch(1);
    expandAll_ = new QPushButton(tr("Expand all"));
    collapseAll_ = new QPushButton(tr("Collapse all"));
    for (QPushButton* button : {expandAll_, collapseAll_}) {
        button->setFont(captionFont());
        button->setAutoDefault(false);
        row->addWidget(button);
    }
    connect(expandAll_, &QPushButton::clicked, this, &VideoMetadataEditor::expandAll);
    connect(collapseAll_, &QPushButton::clicked, this, &VideoMetadataEditor::collapseAll);
    return summary;
}

QWidget* VideoMetadataEditor::buildContent() {
    content_ = new QStackedWidget;
    auto* waiting = new QWidget;
    auto* waitingLayout = new QVBoxLayout(waiting);
    spinner_ = new Spinner(24);
    spinner_->setObjectName(QStringLiteral("loading"));
    waitingLayout->addWidget(spinner_, 0, Qt::AlignCenter);
    content_->addWidget(waiting);

    error_ = new TokenLabel(QString(), fontBody(), tokens::colorError);
    error_->setObjectName(QStringLiteral("error"));
    error_->setAlignment(Qt::AlignCenter);
    error_->setWordWrap(true);
    content_->addWidget(error_);

    rows_ = new QStandardItemModel(this);
    list_ = new QTreeView;
    list_->setObjectName(QStringLiteral("tags"));
    list_->setModel(rows_);
    list_->setHeaderHidden(true);
    list_->setItemDelegate(new VideoMetadataRowDelegate(*list_));
    list_->setUniformRowHeights(false);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A steady width: rows wrap their texts to it, so it must not change when the list
    // grows past the view.
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setExpandsOnDoubleClick(true);
    connect(rows_, &QStandardItemModel::itemChanged, this, &VideoMetadataEditor::rowChanged);
    // The list's own copy would take the key; a tag row copies its whole value instead,
    // however much of it the row shows.
    list_->installEventFilter(this);
    connect(list_, &QTreeView::expanded, this,
            [this](const QModelIndex& index) { groupToggled(index, true); });
    connect(list_, &QTreeView::collapsed, this,
            [this](const QModelIndex& index) { groupToggled(index, false); });
    content_->addWidget(list_);
    return content_;
}

QAbstractButton* VideoMetadataEditor::categoryButton(const QString& category) const {
    return categories_->button(static_cast<int>(videoMetadataCategories().indexOf(category)));
}

QWidget* VideoMetadataEditor::spinner() const {
    return spinner_;
}

QLabel* VideoMetadataEditor::errorLabel() const {
    return error_;
}

QString VideoMetadataEditor::fileNameText() const {
    return fileName_->text();
}

std::vector<VideoMetadataEntry> VideoMetadataEditor::filteredEntries() const {
    std::vector<VideoMetadataEntry> entries;
    entries.reserve(filtered_.size());
    for (const std::size_t index : filtered_) {
        entries.push_back(index_.entries()[index]);
    }
    return entries;
}

bool VideoMetadataEditor::isGroupExpanded(const QString& scope) const {
    return !filter_.search().isEmpty() || expanded_.contains(scope);
}

QString VideoMetadataEditor::countText() const {
    return QString::number(filtered_.size()) + tr(" tags · ") + QString::number(groups_.size()) +
           tr(" groups");
}

void VideoMetadataEditor::expandAll() {
    for (const QString& scope : groups_) {
        expanded_.insert(scope);
    }
    applyExpansion();
}

void VideoMetadataEditor::collapseAll() {
    search_->clear();
    expanded_.clear();
    applyExpansion();
}

void VideoMetadataEditor::setSearch(const QString& text) {
    if (text == filter_.search()) {
        return;
    }
    filter_ = VideoMetadataFilter(filter_.category(), text);
    rebuild();
}

void VideoMetadataEditor::pickCategory(int id) {
    const QString category = videoMetadataCategories().value(id);
    if (category.isEmpty() || category == filter_.category()) {
        return;
    }
    filter_ = VideoMetadataFilter(category, filter_.search());
    rebuild();
}

void VideoMetadataEditor::showMetadata() {
    index_ = VideoMetadataIndex(host_.metadataEntries());
    timecode_ = VideoMetadata::timecodeChoices(host_.metadataEntries(), host_.mediaTracks());
    if (host_.metadataLoading()) {
        content_->setCurrentIndex(0);
    } else if (const auto error = host_.metadataError()) {
        error_->setText(*error);
        content_->setCurrentIndex(1);
    } else {
        content_->setCurrentIndex(2);
    }
    rebuild();
}

// Everything below the summary, made again for new entries, a new group or a new search.
void VideoMetadataEditor::rebuild() {
    refreshing_ = true;
    rows_->clear();
    tagRows_.clear();
    trackRows_.clear();
    groupRows_.clear();
    subtitleSwitch_ = nullptr;
    subtitleNote_ = nullptr;

    filtered_ = index_.filtered(filter_);
    groups_ = index_.groups(filtered_);
    count_->setText(countText());
    addTrackSections();
    if (filter_.category() != QLatin1String("Subtitles") && filtered_.empty()) {
        addRow(RowKind::emptyState, filter_.search().isEmpty() ? tr("No tags in this group.")
                                                               : tr("No matching metadata."));
    }
    addGroups(filtered_);
    refreshing_ = false;
    refreshChecks();
    applyExpansion();
}

QStandardItem* VideoMetadataEditor::addRow(RowKind kind, const QString& text) {
    auto* item = new QStandardItem(text);
    item->setData(static_cast<int>(kind), VideoMetadataRowDelegate::rowKindRole);
    item->setFlags(Qt::ItemIsEnabled);
    rows_->appendRow(item);
    return item;
}

void VideoMetadataEditor::addTrackSections() {
    const QString& category = filter_.category();
    const bool all = category == QLatin1String("All");
    const auto addTrack = [this](const VideoMetadataEntry& track, bool upperCaseCodec) {
        const QString codec = fromUtf8(track.value);
        QStandardItem* row =
            addRow(RowKind::track, capitalizedScope(fromUtf8(track.scope)) + QStringLiteral(" · ") +
                                       (upperCaseCodec ? codec.toUpper() : codec));
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        row->setCheckState(Qt::Checked);
        row->setData(fromUtf8(track.scope), keyRole);
        trackRows_.emplace_back(row, track.scope);
    };
    if (all || category == QLatin1String("Audio")) {
        addRow(RowKind::section, tr("Audio tracks"));
        for (const VideoMetadataEntry& track : host_.mediaTracks()) {
            if (startsWith(track.scope, "audio ")) {
                addTrack(track, true);
            }
        }
        addRow(RowKind::note,
               tr("Keeps each original audio track, codec, and channel layout. Deselect a track "
                  "to remove it. Incompatible containers report an error; choose MKV to retain "
                  "more codecs."));
    }
    if (all) {
        addRow(RowKind::section, tr("Additional tracks & attachments"));
        for (const VideoMetadataEntry& track : host_.mediaTracks()) {
            if (!startsWith(track.scope, "audio ") && !startsWith(track.scope, "subtitle ") &&
                track.scope != "video 1") {
                addTrack(track, false);
            }
        }
    }
    if (all || category == QLatin1String("Subtitles")) {
        addRow(RowKind::section, tr("Subtitle tracks"));
        subtitleSwitch_ = addRow(RowKind::subtitleSwitch, tr("Keep subtitles"));
        subtitleSwitch_->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable |
                                  Qt::ItemIsUserCheckable);
        subtitleSwitch_->setCheckState(Qt::Checked);
        subtitleNote_ = addRow(RowKind::note, subtitleNote(host_.videoExportSettings()));
    }
}

void VideoMetadataEditor::addGroups(const std::vector<std::size_t>& indices) {
    QHash<QString, QList<QStandardItem*>> children;
    QHash<QString, QString> languages;
    for (const std::size_t index : indices) {
        const VideoMetadataIndex::Row& entry = index_.row(index);
        if (!languages.contains(entry.scope) &&
            entry.key.compare(QLatin1String("language"), Qt::CaseInsensitive) == 0) {
            languages.insert(entry.scope, entry.shownValue);
        }
        auto* row = new QStandardItem(entry.key);
        row->setData(static_cast<int>(RowKind::tag), VideoMetadataRowDelegate::rowKindRole);
        row->setData(static_cast<qulonglong>(index), entryRole);
        row->setData(listedValue(entry.shownValue), VideoMetadataRowDelegate::valueRole);
        row->setData(entry.technical, VideoMetadataRowDelegate::technicalRole);
        if (entry.technical) {
            row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        } else {
            row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            row->setData(tr("Keep ") + entry.scope + QLatin1Char(' ') + entry.key,
                         Qt::AccessibleTextRole);
            row->setData(fromUtf8(entry.id), keyRole);
            row->setCheckState(Qt::Checked);
            tagRows_.emplace_back(row, entry.id);
        }
        children[entry.scope].push_back(row);
    }
    QList<QStandardItem*> groupRows;
    for (const QString& scope : groups_) {
        auto* group = new QStandardItem(capitalizedScope(scope));
        group->setData(static_cast<int>(RowKind::group), VideoMetadataRowDelegate::rowKindRole);
        group->setData(scope, keyRole);
        group->setData(QString::number(children[scope].size()) + tr(" tags"),
                       VideoMetadataRowDelegate::detailRole);
        if (const auto language = languages.constFind(scope); language != languages.cend()) {
            group->setData(*language, VideoMetadataRowDelegate::trailingRole);
        }
        group->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        groupRows_.emplace_back(scope, group);
        groupRows.push_back(group);
    }
    // Rows put under a group before the group is in the model report no check changes, so
    // the groups go in first.
    rows_->invisibleRootItem()->appendRows(groupRows);
    for (const auto& [scope, group] : groupRows_) {
        group->appendRows(children[scope]);
    }
}

void VideoMetadataEditor::applyExpansion() {
    refreshing_ = true;
    for (const auto& [scope, row] : groupRows_) {
        list_->setExpanded(row->index(), isGroupExpanded(scope));
    }
    refreshing_ = false;
}

// The stored settings into the checkboxes, in place: the rows, their order, the open groups
// and the scroll position stay as they are.
void VideoMetadataEditor::refreshChecks() {
    const VideoExportSettings& settings = host_.videoExportSettings();
    std::set<std::string> excluded;
    for (const std::string& id : settings.excludedMetadata) {
        excluded.insert(VideoMetadata::identityOf(id));
    }
    // Leaving out any row of the timecode leaves out all of it: every one of its rows says so.
    const bool timecodeLeftOut = VideoMetadata::leavesOutTimecode(timecode_, settings);
    refreshing_ = true;
    for (const auto& [row, key] : tagRows_) {
        setCheck(*row, !excluded.contains(VideoMetadata::identityOf(key)) &&
                           !(timecodeLeftOut && isTimecodeRow(key)));
    }
    for (const auto& [row, scope] : trackRows_) {
        setCheck(*row, !settings.excludedTracks.contains(scope) &&
                           !(timecodeLeftOut && isTimecodeRow(scope)));
    }
    if (subtitleSwitch_ != nullptr) {
        setCheck(*subtitleSwitch_, settings.preserveSubtitles);
        subtitleNote_->setText(subtitleNote(settings));
    }
    refreshing_ = false;
}

void VideoMetadataEditor::refreshEnabled() {
    const bool enabled = !host_.isExportingVideos();
    for (QWidget* control :
         std::initializer_list<QWidget*>{search_, controls_, expandAll_, collapseAll_, list_}) {
        control->setEnabled(enabled);
    }
}

void VideoMetadataEditor::rowChanged(QStandardItem* item) {
    if (refreshing_) {
        return;
    }
    const bool on = item->checkState() == Qt::Checked;
    const auto kind =
        static_cast<RowKind>(item->data(VideoMetadataRowDelegate::rowKindRole).toInt());
    const std::string key = item->data(keyRole).toString().toStdString();
    if (on && isTimecodeRow(key)) {
        // Whichever row left it out, checking any row brings the whole timecode back.
        keepTimecode();
        refreshChecks();
        return;
    }
    switch (kind) {
    case RowKind::tag:
        for (const std::string& twin : sameTag(key)) {
            host_.setMetadataKeyIncluded(twin, on);
        }
        break;
    case RowKind::track:
        host_.setTrackIncluded(key, on);
        break;
    case RowKind::subtitleSwitch:
        host_.setPreserveSubtitles(on);
        break;
    default:
        return;
    }
    // A call the host ignored (an export started) must not leave the box as clicked.
    refreshChecks();
}

bool VideoMetadataEditor::isTimecodeRow(const std::string& key) const {
    const auto has = [&key](const std::vector<std::string>& keys) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    return has(timecode_.tags) || has(timecode_.tracks);
}

void VideoMetadataEditor::keepTimecode() {
    const VideoExportSettings settings = host_.videoExportSettings();
    for (const std::string& id : timecode_.tags) {
        if (settings.excludedMetadata.contains(VideoMetadata::identityOf(id))) {
            host_.setMetadataKeyIncluded(id, true);
        }
    }
    for (const std::string& scope : timecode_.tracks) {
        if (settings.excludedTracks.contains(scope)) {
            host_.setTrackIncluded(scope, true);
        }
    }
}

// The ids of every listed tag that is one choice with `id` (a track's name and title, any
// letter case), `id` first: a row stands for all of them, as the export leaves out all of
// them.
std::vector<std::string> VideoMetadataEditor::sameTag(const std::string& id) const {
    std::vector<std::string> ids{id};
    const std::string identity = VideoMetadata::identityOf(id);
    for (const VideoMetadataEntry& entry : host_.metadataEntries()) {
        const std::string other = entry.id();
        if (VideoMetadata::identityOf(other) == identity &&
            std::find(ids.begin(), ids.end(), other) == ids.end()) {
            ids.push_back(other);
        }
    }
    return ids;
}

bool VideoMetadataEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched != list_ || event->type() != QEvent::KeyPress ||
        !static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        return QDialog::eventFilter(watched, event);
    }
    const QVariant entry = list_->currentIndex().data(entryRole);
    if (!entry.isValid()) {
        return QDialog::eventFilter(watched, event);
    }
    QGuiApplication::clipboard()->setText(
        index_.row(static_cast<std::size_t>(entry.toULongLong())).shownValue);
    return true;
}

void VideoMetadataEditor::groupToggled(const QModelIndex& index, bool open) {
    if (refreshing_) {
        return;
    }
    const QString scope = index.data(keyRole).toString();
    if (open) {
        expanded_.insert(scope);
        return;
    }
    expanded_.remove(scope);
    if (!filter_.search().isEmpty()) {
        // While searching every group stays open; the choice shows once the search is gone.
        refreshing_ = true;
        list_->expand(index);
        refreshing_ = false;
    }
}

} // namespace corvane
