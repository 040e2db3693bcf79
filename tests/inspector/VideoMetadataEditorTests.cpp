/*
 * Tests for VideoMetadataEditor, driven through a FakeMetadataEditorHost. Each test fills the
 * host's entries, tracks and flags, then builds and shows the editor or presents it as a sheet. It
 * acts through real widgets (category buttons, the search field, clicks in the tree view, keys)
 * and checks the model rows, the host's recorded writes and its stored settings. The fixture's
 * helpers reduce the editor's QStandardItemModel to short strings and find group, tag and
 * top-level rows by their display text, so expectations read as the list looks. Host state must be
 * set before open(), since the editor reads it when built; later changes go through host.load,
 * host.changeSettings or an emitted host signal.
 */
#include "Corvane/inspector/VideoMetadataEditor.h"
#include "CorvaneKit/video/VideoMetadata.h"
#include "tests/inspector/FakeMetadataEditorHost.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <memory>

namespace corvane::inspectortest {
namespace {

using RowKind = VideoMetadataEditor::RowKind;
using Delegate = VideoMetadataRowDelegate;

// Tags across the file, four kinds of track and two chapters. The comment value holds markup, to
// check that it comes back verbatim. Audio 1 has both "Title" and "title", to check that letter
// case makes one choice. The tests expect 13 of these 15 entries under "All" and two, one File tag
// and audio 2's DURATION, under "Automatic".
std::vector<VideoMetadataEntry> sampleTags() {
    return {{"File", "title", "Holiday"},
            {"File", "encoder", "Lavf59.27.100"},
            {"File", "comment", "<b>bold</b> <img src=x>"},
            {"video 1", "language", "und"},
            {"video 1", "handler_name", "VideoHandler"},
            {"audio 1", "language", "eng"},
            {"audio 1", "Title", "Commentary"},
            {"audio 1", "title", "commentary (lower)"},
            {"audio 2", "language", "ger"},
            {"audio 2", "DURATION", "00:00:05.000000000"},
            {"data 1", "handler_name", "Timecode"},
            {"subtitle 1", "language", "fre"},
            {"subtitle 1", "title", "French"},
            {"Chapter 1", "title", "Intro"},
            {"Chapter 2", "title", "End"}};
}

// One codec entry per track scope. In the expected rows, video 2, data 1 and attachment 1 sit
// under "Additional tracks & attachments". Video 1 gets no switch row. Only the audio codecs
// appear upper-cased.
std::vector<VideoMetadataEntry> sampleTracks() {
    return {{"video 1", "codec", "h264"},    {"audio 1", "codec", "aac"},
            {"audio 2", "codec", "opus"},    {"subtitle 1", "codec", "subrip"},
            {"video 2", "codec", "hevc"},    {"data 1", "codec", "tmcd"},
            {"attachment 1", "codec", "ttf"}};
}

// The delegate stores the row kind as an int under its own role; this casts it back.
RowKind kindOf(const QModelIndex& index) {
    return static_cast<RowKind>(index.data(Delegate::rowKindRole).toInt());
}

// One top-level row as a short text: sections and empty states by their text, checkable
// rows with their box, notes as "note", groups with their count.
QString describe(const QModelIndex& index) {
    const QString text = index.data(Qt::DisplayRole).toString();
    const QVariant state = index.data(Qt::CheckStateRole);
    // "[?] " marks a row with no check state at all, so a kind that should have a box but lacks
    // one shows up in a failed comparison.
    const QString box = !state.isValid() ? "[?] " : state.toInt() == Qt::Checked ? "[x] " : "[ ] ";
    switch (kindOf(index)) {
    case RowKind::track:
    case RowKind::subtitleSwitch:
        return box + text;
    case RowKind::note:
        return QStringLiteral("note");
    case RowKind::group:
        return text + " · " + index.data(Delegate::detailRole).toString();
    default:
        return text;
    }
}

// Members are destroyed in reverse order, so the editor, which is built on a reference to host,
// goes before host.
class VideoMetadataEditorTest : public ::testing::Test {
protected:
    FakeMetadataEditorHost host;
    // Each call to open() replaces this, destroying the editor shown before.
    std::unique_ptr<VideoMetadataEditor> editor;

    // With loaded false the host keeps whatever the test put in it before the call.
    void open(bool loaded = true) {
        if (loaded) {
            host.entries = sampleTags();
            host.tracks = sampleTracks();
        }
        // The editor takes its first entries, tracks and settings from host here, so they must
        // already be set.
        editor = std::make_unique<VideoMetadataEditor>(host);
        editor->show();
        // Waiting for exposure makes geometry, scroll bars and clicks at visual positions
        // meaningful in the checks that follow.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    }

    QStandardItemModel& rows() const { return *editor->listModel(); }

    // Only top-level rows are read; tag rows under a group are left out, which is why groups
    // appear as "Name · n tags".
    QStringList topRows() const {
        QStringList texts;
        for (int row = 0; row < rows().rowCount(); ++row) {
            texts << describe(rows().index(row, 0));
        }
        return texts;
    }

    // A real click goes through the same signal path as a user's choice, not a setter.
    void pick(const QString& category) const { editor->categoryButton(category)->click(); }

    // Matches by capitalizedScope, since the list shows "Audio 1" for scope "audio 1". The result
    // is an invalid index when the current category or search hides the group.
    QModelIndex group(const QString& scope) const {
        for (int row = 0; row < rows().rowCount(); ++row) {
            const QModelIndex index = rows().index(row, 0);
            if (kindOf(index) == RowKind::group &&
                index.data(Qt::DisplayRole).toString() == capitalizedScope(scope)) {
                return index;
            }
        }
        return {};
    }

    QModelIndex tag(const QString& scope, const QString& key) const {
        // If the group is absent, parent is invalid, and rowCount and index then address the
        // top-level rows, so the loop scans those instead.
        const QModelIndex parent = group(scope);
        for (int row = 0; row < rows().rowCount(parent); ++row) {
            const QModelIndex index = rows().index(row, 0, parent);
            if (index.data(Qt::DisplayRole).toString() == key) {
                return index;
            }
        }
        return {};
    }

    // The text must match in full, codec included, for example "Audio 2 · OPUS".
    QModelIndex topRow(const QString& text) const {
        for (int row = 0; row < rows().rowCount(); ++row) {
            const QModelIndex index = rows().index(row, 0);
            if (index.data(Qt::DisplayRole).toString() == text) {
                return index;
            }
        }
        return {};
    }

    // Scopes whose group the list shows open.
    QSet<QString> openGroups() const {
        QSet<QString> open;
        // Asks the view, not the editor's expanded() set. The two differ while a search forces
        // every group open.
        for (const QString& scope : editor->groups()) {
            if (editor->list()->isExpanded(group(scope))) {
                open.insert(scope);
            }
        }
        return open;
    }

    // Whether the row shows a ticked box; a row without a box fails the test.
    static bool checked(const QModelIndex& index) {
        const QVariant state = index.data(Qt::CheckStateRole);
        // EXPECT rather than ASSERT: the test goes on, and a row without a box counts as unticked.
        EXPECT_TRUE(state.isValid()) << index.data().toString().toStdString();
        return state.toInt() == Qt::Checked;
    }

    // A click in the checkbox of a tag row, as the user makes it.
    void clickTagBox(const QModelIndex& index) const {
        QTreeView& list = *editor->list();
        // Scrolling first puts the row inside the viewport, so its visualRect gives coordinates a
        // click can reach.
        list.scrollTo(index);
        const auto* delegate = static_cast<Delegate*>(list.itemDelegate());
        // The delegate's checkRect gives the box's place within the row rectangle. Item views take
        // mouse events on their viewport, so the click is sent there.
        const QPoint point = delegate->checkRect(list.visualRect(index)).center();
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, point);
    }

    // Space on a checkable row, as the keyboard toggles it.
    void pressSpaceOn(const QModelIndex& index) const {
        // Space toggles the current index, so the row is made current first.
        editor->list()->setCurrentIndex(index);
        QTest::keyClick(editor->list(), Qt::Key_Space);
    }
};

// The sheet opens at the top of its list once the tags arrive, and each
// notch of the wheel moves the list by the same distance over rows of
// different heights.
TEST_F(VideoMetadataEditorTest, OpensAtTheTopAndTheWheelScrollsSteadily) {
    host.entries = sampleTags();
    // Forty extra File tags with values of 0, 90, …, 540 characters (i % 7 * 90) give rows of
    // varying height.
    for (int i = 0; i < 40; ++i) {
        host.entries.push_back({"File", QStringLiteral("key%1").arg(i).toStdString(),
                                std::string(static_cast<std::size_t>(i % 7) * 90, 'w')});
    }
    host.tracks = sampleTracks();
    const auto loaded = host.entries;
    // The sheet opens while loading with an empty list, and the tags arrive afterwards through
    // host.load. This checks that the late fill leaves the list at the top.
    host.entries.clear();
    host.loading = true;
    auto parent = std::make_unique<QWidget>();
    parent->resize(900, 700);
    parent->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(parent.get()));
    QPointer<VideoMetadataEditor> sheet = VideoMetadataEditor::present(host, parent.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.data()));
    host.load(loaded, sampleTracks());
    QApplication::processEvents();
    QScrollBar& scroll = *sheet->list()->verticalScrollBar();
    ASSERT_GT(scroll.maximum(), 0);
    EXPECT_EQ(scroll.value(), 0);

    std::vector<int> steps;
    // The cap of 12 notches ends the loop even if the maximum is never reached.
    while (scroll.value() < scroll.maximum() && steps.size() < 12) {
        const int before = scroll.value();
        // An angle delta of -120 is one notch of a standard wheel, turned downward.
        QWheelEvent notch(QPointF(50, 50), sheet->list()->viewport()->mapToGlobal(QPointF(50, 50)),
                          QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(sheet->list()->viewport(), &notch);
        // The last notch may be cut short by the maximum, so it is not recorded as a step.
        if (scroll.value() < scroll.maximum()) {
            steps.push_back(scroll.value() - before);
        }
    }
    ASSERT_GE(steps.size(), 3u);
    for (int step : steps) {
        EXPECT_EQ(step, steps.front());
    }
    // Each step must be larger than a few pixels as well as steady.
    EXPECT_GT(steps.front(), 20);
    sheet->close();
}

TEST_F(VideoMetadataEditorTest, EachGroupShowsItsSectionsThenItsTagGroups) {
    open();
    // Audio and subtitle sections appear both under "All" and under their own category, so they
    // are shared between cases.
    const QString audioTracks[] = {"Audio tracks", "[x] Audio 1 · AAC", "[x] Audio 2 · OPUS",
                                   "note"};
    const QString subtitleTracks[] = {"Subtitle tracks", "[x] Keep subtitles", "note"};
    struct Case {
        QString category;
        QStringList rows;
        QString count;
    };
    // Counts are not pluralised ("1 tags", "1 groups"). Under "All", File shows 2 tags and audio 2
    // shows 1, because one tag of each is counted under "Automatic" instead.
    const Case cases[] = {
        {"All",
         QStringList(std::begin(audioTracks), std::end(audioTracks))
             << "Additional tracks & attachments"
             << "[x] Video 2 · hevc"
             << "[x] Data 1 · tmcd"
             << "[x] Attachment 1 · ttf"
             << QStringList(std::begin(subtitleTracks), std::end(subtitleTracks)) << "File · 2 tags"
             << "Video 1 · 2 tags"
             << "Audio 1 · 3 tags"
             << "Audio 2 · 1 tags"
             << "Data 1 · 1 tags"
             << "Subtitle 1 · 2 tags"
             << "Chapter 1 · 1 tags"
             << "Chapter 2 · 1 tags",
         "13 tags · 8 groups"},
        {"File", {"File · 2 tags"}, "2 tags · 1 groups"},
        {"Track tags",
         {"Video 1 · 2 tags", "Audio 1 · 3 tags", "Audio 2 · 1 tags", "Data 1 · 1 tags"},
         "7 tags · 4 groups"},
        {"Audio",
         QStringList(std::begin(audioTracks), std::end(audioTracks)) << "Audio 1 · 3 tags"
                                                                     << "Audio 2 · 1 tags",
         "4 tags · 2 groups"},
        {"Subtitles",
         QStringList(std::begin(subtitleTracks), std::end(subtitleTracks)) << "Subtitle 1 · 2 tags",
         "2 tags · 1 groups"},
        {"Chapters", {"Chapter 1 · 1 tags", "Chapter 2 · 1 tags"}, "2 tags · 2 groups"},
        {"Automatic", {"File · 1 tags", "Audio 2 · 1 tags"}, "2 tags · 2 groups"},
    };
    // The button click must also set category(), and rows and count follow from it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.category.toStdString());
        pick(c.category);
        EXPECT_EQ(editor->category(), c.category);
        EXPECT_EQ(topRows(), c.rows);
        EXPECT_EQ(editor->countText(), c.count);
    }

    // An empty result says why, except under "Subtitles", whose switch is the content.
    editor->searchField()->setText(QStringLiteral("nothing like this"));
    // The search text stays set while the category changes.
    pick(QStringLiteral("Subtitles"));
    EXPECT_EQ(topRows(), QStringList(std::begin(subtitleTracks), std::end(subtitleTracks)));
    pick(QStringLiteral("Chapters"));
    EXPECT_EQ(topRows(), QStringList{"No matching metadata."});
    editor->searchField()->clear();
    // With "Chapters" still picked, a load holding no chapter tag gives the empty-group text
    // instead of the no-match text.
    host.load({{"File", "encoder", "Lavf"}}, {});
    EXPECT_EQ(topRows(), QStringList{"No tags in this group."});
}

TEST_F(VideoMetadataEditorTest, TagRowsShowTheirValueAsTextAndTechnicalTagsHaveNoCheckbox) {
    open();
    const QModelIndex comment = tag("File", "comment");
    // valueRole carries the raw string, markup included; how it is drawn is up to the delegate.
    EXPECT_EQ(comment.data(Delegate::valueRole).toString(), "<b>bold</b> <img src=x>");
    EXPECT_EQ(comment.data(Qt::AccessibleTextRole).toString(), "Keep File comment");
    EXPECT_TRUE(rows().flags(comment) & Qt::ItemIsUserCheckable);
    // A language code is shown with its name, for example "eng" as "English (eng)". Audio 2's
    // group repeats its language as trailing text, and data 1, with no language tag, has none.
    EXPECT_EQ(tag("audio 1", "language").data(Delegate::valueRole).toString(), "English (eng)");
    EXPECT_EQ(group("audio 2").data(Delegate::trailingRole).toString(), "German (ger)");
    EXPECT_FALSE(group("data 1").data(Delegate::trailingRole).isValid());

    // A value holding a whole document shows its beginning; the search sees all of it, and
    // copying the row copies all of it.
    const std::string lyrics = std::string(5000, 'x') + "needle";
    // host.load replaces the whole list with one 5006-character value.
    host.load({{"File", "lyrics", lyrics}}, {});
    QTest::keyClicks(editor->searchField(), "needle");
    const QModelIndex row = tag("File", "lyrics");
    // The shown value is cut to 2000 characters plus an ellipsis (U+2026), yet the search for
    // "needle", past that cut, still finds the row.
    EXPECT_EQ(row.data(Delegate::valueRole).toString(), QString(2000, 'x') + QChar(0x2026));
    editor->list()->setCurrentIndex(row);
    // The copy shortcut on the current row puts the full, uncut value on the clipboard.
    QTest::keySequence(editor->list(), QKeySequence::Copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(lyrics));
    editor->searchField()->clear();

    host.load(sampleTags(), sampleTracks());
    // DURATION is only listed under "Automatic", so that category is picked before looking it up.
    pick(QStringLiteral("Automatic"));
    const QModelIndex duration = tag("audio 2", "DURATION");
    ASSERT_TRUE(duration.isValid());
    EXPECT_TRUE(duration.data(Delegate::technicalRole).toBool());
    // Technical tags are neither checkable nor carry a check state, so they cannot be left out
    // from this list.
    EXPECT_FALSE(rows().flags(duration) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(duration.data(Qt::CheckStateRole).isValid());
}

TEST_F(VideoMetadataEditorTest, SearchOpensEveryGroupAndTheButtonsChangeTheOpenSet) {
    open();
    // On opening, only the File group is open.
    EXPECT_EQ(openGroups(), QSet<QString>{"File"});
    editor->list()->expand(group("audio 1"));
    // Expanding in the view adds the scope to the editor's stored set.
    EXPECT_EQ(editor->expanded(), (QSet<QString>{"File", "audio 1"}));

    QTest::keyClicks(editor->searchField(), "e");
    EXPECT_EQ(editor->search(), "e");
    // Any search text opens every group in the view, whatever the stored set holds.
    EXPECT_EQ(openGroups(), QSet<QString>(editor->groups().begin(), editor->groups().end()));
    // Closing a group while searching takes it out of the set; it shows open until the
    // search is cleared.
    editor->list()->collapse(group("File"));
    EXPECT_TRUE(editor->list()->isExpanded(group("File")));
    EXPECT_EQ(editor->expanded(), QSet<QString>{"audio 1"});

    editor->searchField()->clear();
    // Clearing the search puts the view back to the stored set, which has lost "File".
    EXPECT_EQ(openGroups(), QSet<QString>{"audio 1"});

    pick(QStringLiteral("Audio"));
    // Expand-all acts on the groups of the current category, so the set becomes exactly the two
    // audio scopes.
    editor->expandAllButton()->click();
    EXPECT_EQ(editor->expanded(), (QSet<QString>{"audio 1", "audio 2"}));
    pick(QStringLiteral("All"));
    // The set survives a category change.
    EXPECT_EQ(openGroups(), (QSet<QString>{"audio 1", "audio 2"}));

    QTest::keyClicks(editor->searchField(), "title");
    // Collapse-all during a search also clears the search, so the list returns to the full count
    // with every group closed.
    editor->collapseAllButton()->click();
    EXPECT_TRUE(editor->searchField()->text().isEmpty());
    EXPECT_TRUE(editor->search().isEmpty());
    EXPECT_TRUE(editor->expanded().isEmpty());
    EXPECT_TRUE(openGroups().isEmpty());
    EXPECT_EQ(editor->countText(), "13 tags · 8 groups");
}

TEST_F(VideoMetadataEditorTest, UncheckingATagStoresItsIdentityAndKeepsTheListAsItWas) {
    host.entries = sampleTags();
    // Fifty-eight more chapters make the list long enough to scroll, so the kept position can be
    // checked.
    for (int chapter = 3; chapter <= 60; ++chapter) {
        host.entries.push_back({"Chapter " + std::to_string(chapter), "title", "Part"});
    }
    host.tracks = sampleTracks();
    open(false);
    editor->expandAllButton()->click();
    const QModelIndex title = tag("audio 1", "Title");
    // Centring the row gives a nonzero scroll value, so a list that was rebuilt and reset to the
    // top would fail the check below.
    editor->list()->scrollTo(title, QAbstractItemView::PositionAtCenter);
    QScrollBar& scroll = *editor->list()->verticalScrollBar();
    ASSERT_GT(scroll.value(), 0);
    const int position = scroll.value();
    const QSet<QString> open = openGroups();
    // The item pointer is kept to show that the row is updated in place, not replaced.
    const QStandardItem* row = rows().itemFromIndex(title);

    clickTagBox(title);

    // A write names the scope and the lower-cased key, "tag <scope>\n<key> off". The stored
    // exclusion is "<scope>\n<key>".
    EXPECT_EQ(host.writes, std::vector<std::string>{"tag audio 1\ntitle off"});
    EXPECT_EQ(host.settings.excludedMetadata, std::set<std::string>{"audio 1\ntitle"});
    EXPECT_FALSE(checked(title));
    // The same tag in another letter case is the same choice.
    EXPECT_FALSE(checked(tag("audio 1", "title")));
    EXPECT_TRUE(checked(tag("audio 1", "language")));
    EXPECT_EQ(rows().itemFromIndex(title), row);
    EXPECT_EQ(scroll.value(), position);
    EXPECT_EQ(openGroups(), open);

    // A second click on the same box removes the stored key again.
    clickTagBox(title);
    EXPECT_TRUE(host.settings.excludedMetadata.empty());
    EXPECT_TRUE(checked(tag("audio 1", "title")));
}

// A track's name and title are one tag, which the export leaves out together: their rows
// check and uncheck together. The file's "name" and "title" are two tags.
TEST_F(VideoMetadataEditorTest, TrackNameAndTitleAreOneChoiceAndTheFilesAreTwo) {
    // The key pair "title"/"NAME" appears both as file tags and as track tags, so the two rules
    // can be compared.
    host.entries = {{"File", "title", "Film"},
                    {"File", "NAME", "Other"},
                    {"audio 1", "title", "Commentary"},
                    {"audio 1", "NAME", "Commentary"}};
    host.tracks = sampleTracks();
    open(false);
    editor->expandAllButton()->click();

    // Unchecking the file's title leaves its NAME row checked.
    clickTagBox(tag("File", "title"));
    EXPECT_EQ(host.writes, std::vector<std::string>{"tag File\ntitle off"});
    EXPECT_TRUE(checked(tag("File", "NAME")));

    host.writes.clear();
    clickTagBox(tag("audio 1", "NAME"));
    // For a track, the single click writes both keys, name first.
    EXPECT_EQ(host.writes,
              (std::vector<std::string>{"tag audio 1\nname off", "tag audio 1\ntitle off"}));
    EXPECT_FALSE(checked(tag("audio 1", "title")));
    EXPECT_FALSE(checked(tag("audio 1", "NAME")));

    // Either row brings both back, whichever of the two was stored.
    host.changeSettings([&] {
        VideoExportSettings only = host.settings;
        only.excludedMetadata = {"File\ntitle", "audio 1\ntitle"};
        return only;
    }());
    EXPECT_FALSE(checked(tag("audio 1", "NAME")));
    clickTagBox(tag("audio 1", "NAME"));
    // Checking NAME removes the track's key and leaves the file's key alone.
    EXPECT_EQ(host.settings.excludedMetadata, std::set<std::string>{"File\ntitle"});
    EXPECT_TRUE(checked(tag("audio 1", "title")));
}

// A camera's timecode shows as its track, the track's own tag, the picture's tag and the
// file's. The export leaves out the whole timecode when any of them is left out, so each of
// its rows shows unchecked, and checking any one brings all of it back. Only the choice made
// is stored (another video's "data 1" may be no timecode); a data track without a timecode
// stays apart.
TEST_F(VideoMetadataEditorTest, TheTimecodesRowsShowOneChoice) {
    host.entries = {{"File", "TIMECODE", "01:00:00:00"},
                    {"video 1", "timecode", "01:00:00:00"},
                    {"data 1", "timecode", "01:00:00:00"},
                    {"data 2", "handler_name", "Meta"}};
    // Data 1 and data 2 share codec "none". Only data 1 carries a timecode tag, and that tag joins
    // it to the timecode's rows.
    host.tracks = {{"video 1", "codec", "h264"}, {"data 1", "codec", "none"},
                   {"data 2", "codec", "none"}};
    open(false);
    editor->expandAllButton()->click();
    // Reads the four timecode rows in a fixed order: file tag, picture tag, track tag, track
    // switch.
    const auto timecodeRows = [this] {
        return std::vector<bool>{checked(tag("File", "TIMECODE")),
                                 checked(tag("video 1", "timecode")),
                                 checked(tag("data 1", "timecode")),
                                 checked(topRow(QStringLiteral("Data 1 · none")))};
    };
    const std::vector<bool> kept(4, true);
    const std::vector<bool> leftOut(4, false);
    ASSERT_EQ(timecodeRows(), kept);

    // One unchecked tag is stored alone, yet all four rows show unchecked, while data 2 keeps its
    // box ticked.
    clickTagBox(tag("data 1", "timecode"));
    EXPECT_EQ(host.writes, std::vector<std::string>{"tag data 1\ntimecode off"});
    EXPECT_EQ(timecodeRows(), leftOut);
    EXPECT_TRUE(checked(topRow(QStringLiteral("Data 2 · none"))));

    // Checking a different timecode row clears the key stored by the first click.
    clickTagBox(tag("video 1", "timecode"));
    EXPECT_TRUE(host.settings.excludedMetadata.empty());
    EXPECT_EQ(timecodeRows(), kept);

    // Leaving out the track through its switch also shows every timecode row unchecked.
    pressSpaceOn(topRow(QStringLiteral("Data 1 · none")));
    EXPECT_EQ(host.settings.excludedTracks, std::set<std::string>{"data 1"});
    EXPECT_EQ(timecodeRows(), leftOut);
    // Checking the file's tag brings the timecode back by clearing the track exclusion as well as
    // any tag key.
    clickTagBox(tag("File", "TIMECODE"));
    EXPECT_TRUE(host.settings.excludedTracks.empty());
    EXPECT_TRUE(host.settings.excludedMetadata.empty());
    EXPECT_EQ(timecodeRows(), kept);
}

// A file whose only timecode is the file's own tag (as FFmpeg writes one
// into Matroska) has no timecode track to leave out: its row shows checked,
// and nothing is left out until the user unchecks it.
TEST_F(VideoMetadataEditorTest, AFileTagThatIsTheOnlyTimecodeShowsChecked) {
    host.entries = {{"File", "TIMECODE", "01:00:00:00"}, {"video 1", "language", "und"}};
    host.tracks = {{"video 1", "codec", "h264"}};
    open(false);
    editor->expandAllButton()->click();
    EXPECT_TRUE(checked(tag("File", "TIMECODE")));
    // Showing the editor writes nothing, so the checked state comes from the settings alone.
    EXPECT_TRUE(host.writes.empty());
    // The same check through VideoMetadata's own functions: the stored settings do not leave out
    // the timecode.
    EXPECT_FALSE(VideoMetadata::leavesOutTimecode(
        VideoMetadata::timecodeChoices(host.entries, host.tracks), host.settings));
}

TEST_F(VideoMetadataEditorTest, TrackAndSubtitleSwitchesStoreScopesAndTheSubtitleChoice) {
    open();
    pressSpaceOn(topRow(QStringLiteral("Audio 2 · OPUS")));
    pressSpaceOn(topRow(QStringLiteral("Video 2 · hevc")));
    // Track exclusions are stored by scope, one per switched-off track.
    EXPECT_EQ(host.settings.excludedTracks, (std::set<std::string>{"audio 2", "video 2"}));
    EXPECT_FALSE(checked(topRow(QStringLiteral("Audio 2 · OPUS"))));

    // The note is the row directly below the "Keep subtitles" switch.
    const auto subtitleNote = [this] {
        const QModelIndex keep = topRow(QStringLiteral("Keep subtitles"));
        return rows().index(keep.row() + 1, 0).data().toString();
    };
    EXPECT_EQ(subtitleNote(), "Copies original subtitle tracks. Choose a compatible output format "
                              "to keep them without conversion.");
    pressSpaceOn(topRow(QStringLiteral("Keep subtitles")));
    EXPECT_FALSE(host.settings.preserveSubtitles);
    EXPECT_EQ(subtitleNote(), "Removes all subtitle tracks from the exported file.");
    // A new settings value re-renders the rows. With only an h264 mode given, the switch shows
    // ticked and the note changes to one naming conversion.
    host.changeSettings(VideoExportSettings(VideoExportMode::h264));
    EXPECT_TRUE(checked(topRow(QStringLiteral("Keep subtitles"))));
    EXPECT_EQ(subtitleNote(), "Keeps subtitle tracks. MP4 and MOV convert text subtitles; choose "
                              "MKV to retain bitmap subtitles and original styling.");
    // The final false argument turns the subtitle switch off, and the note follows it whatever the
    // mode.
    host.changeSettings(VideoExportSettings(VideoExportMode::hevc, {}, {}, {}, {}, {}, false));
    EXPECT_EQ(subtitleNote(), "Removes all subtitle tracks from the exported file.");

    // Another video with the same keys shows the stored choices.
    host.changeSettings(VideoExportSettings(VideoExportMode::passthrough, {}, {}, {},
                                            {"audio 1\ntitle"}, {"audio 2"}, false));
    // The stored choices apply by scope and key to a newly loaded video: "TITLE" matches the
    // stored "audio 1\ntitle", and audio 2 matches by scope even with another codec.
    host.load({{"audio 1", "TITLE", "Other"}},
              {{"audio 1", "codec", "mp3"}, {"audio 2", "codec", "ac3"}});
    editor->expandAllButton()->click();
    EXPECT_FALSE(checked(tag("audio 1", "TITLE")));
    EXPECT_TRUE(checked(topRow(QStringLiteral("Audio 1 · MP3"))));
    EXPECT_FALSE(checked(topRow(QStringLiteral("Audio 2 · AC3"))));
    EXPECT_FALSE(checked(topRow(QStringLiteral("Keep subtitles"))));
}

TEST_F(VideoMetadataEditorTest, WithoutAVideoTheSheetSaysSoAndListsOnlyTheEmptySections) {
    // With no video name, the sheet lists its section headers, notes and switch with no track
    // rows, and the empty-group text.
    host.videoName.reset();
    open(false);
    EXPECT_EQ(editor->fileNameText(), "Select a video");
    EXPECT_EQ(editor->countText(), "0 tags · 0 groups");
    EXPECT_EQ(topRows(), (QStringList{"Audio tracks", "note", "Additional tracks & attachments",
                                      "Subtitle tracks", "[x] Keep subtitles", "note",
                                      "No tags in this group."}));
    host.videoName = QStringLiteral("<b>trip</b>.mkv");
    // The name is updated only when the host signals a change of selection. It is returned as
    // given, markup and all.
    Q_EMIT host.selectedVideoChanged();
    EXPECT_EQ(editor->fileNameText(), "<b>trip</b>.mkv");
}

TEST_F(VideoMetadataEditorTest, LoadingAndFailedLoadsReplaceTheListUntilTagsArrive) {
    host.loading = true;
    open(false);
    // The list lives in a QStackedWidget that switches between the spinner's page, the list and
    // the error label.
    const auto* content = qobject_cast<QStackedWidget*>(editor->list()->parentWidget());
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->currentWidget(), editor->spinner()->parentWidget());
    EXPECT_EQ(editor->countText(), "0 tags · 0 groups");

    // Once entries arrive, the stack shows the list and the count reflects them.
    host.load(sampleTags(), sampleTracks());
    EXPECT_EQ(content->currentWidget(), editor->list());
    EXPECT_EQ(editor->countText(), "13 tags · 8 groups");

    host.entries.clear();
    host.tracks.clear();
    host.error = QStringLiteral("Could not read metadata: <img src=x> Invalid data.");
    // A set error with no entries switches to the error label on the state signal. Plain-text
    // format keeps the message's markup from being rendered.
    Q_EMIT host.metadataStateChanged();
    EXPECT_EQ(content->currentWidget(), editor->errorLabel());
    EXPECT_EQ(editor->errorLabel()->text(), *host.error);
    EXPECT_EQ(editor->errorLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(editor->countText(), "0 tags · 0 groups");
}

TEST_F(VideoMetadataEditorTest, WhileExportingOnlyDoneEscapeAndReturnWork) {
    open();
    host.exporting = true;
    Q_EMIT host.isExportingVideosChanged();
    // While exporting, every control that could change choices is disabled, and Done stays
    // enabled.
    for (QWidget* control : std::initializer_list<QWidget*>{
             editor->searchField(), editor->categoryButton("File"), editor->expandAllButton(),
             editor->collapseAllButton(), editor->list()}) {
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    }
    EXPECT_TRUE(editor->doneButton()->isEnabled());
    // A change that reaches the rows anyway is refused by the host and shows as before.
    rows().itemFromIndex(tag("File", "title"))->setCheckState(Qt::Unchecked);
    EXPECT_EQ(host.writes, std::vector<std::string>{"tag File\ntitle off"});
    EXPECT_TRUE(host.settings.excludedMetadata.empty());
    EXPECT_TRUE(checked(tag("File", "title")));

    // Escape still closes the dialog, as a rejection.
    QTest::keyClick(editor.get(), Qt::Key_Escape);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(editor->result(), QDialog::Rejected);

    host.exporting = false;
    // open() builds a fresh editor after exporting ends. Done then closes it.
    open();
    editor->doneButton()->click();
    EXPECT_FALSE(editor->isVisible());
    // Return is "Done", also from the search field after focus went through the button.
    open();
    editor->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor.get()));
    // Focus passes through Done before reaching the search field, so Return in that field must
    // still trigger Done and accept.
    editor->doneButton()->setFocus();
    editor->searchField()->setFocus();
    QTest::keyClicks(editor->searchField(), "title");
    QTest::keyClick(editor->searchField(), Qt::Key_Return);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(editor->result(), QDialog::Accepted);
}

TEST_F(VideoMetadataEditorTest, EachPresentationIsANewWindowModalSheetAtItsFixedSize) {
    QWidget window;
    window.show();
    host.load(sampleTags(), sampleTracks());
    // present opens a window-modal sheet on the given parent at a fixed 680×600.
    VideoMetadataEditor* presented = VideoMetadataEditor::present(host, &window);
    ASSERT_NE(presented, nullptr);
    QPointer<VideoMetadataEditor> first = presented;
    EXPECT_EQ(presented->windowModality(), Qt::WindowModal);
    EXPECT_EQ(presented->size(), QSize(680, 600));
    EXPECT_TRUE(presented->isVisible());
    QTest::keyClicks(presented->searchField(), "title");
    presented->categoryButton("Audio")->click();
    presented->doneButton()->click();
    // Done ends the sheet, and the QPointer becomes null only once it has been deleted, so the
    // test waits for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }));

    VideoMetadataEditor* second = VideoMetadataEditor::present(host, &window);
    ASSERT_NE(second, nullptr);
    // A new presentation is a new editor: the search, the category and the open groups from the
    // first are not carried over.
    EXPECT_TRUE(second->search().isEmpty());
    EXPECT_EQ(second->category(), "All");
    EXPECT_EQ(second->expanded(), QSet<QString>{"File"});
    second->close();
}

} // namespace
} // namespace corvane::inspectortest
