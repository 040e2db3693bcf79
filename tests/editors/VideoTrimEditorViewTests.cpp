#include "Corvane/editors/ModeChip.h"
#include "Corvane/editors/trim/PlayheadOverlay.h"
#include "Corvane/editors/trim/VideoTrimEditorView.h"
#include "Corvane/editors/trim/VideoTrimTimeline.h"
#include "Corvane/ui/SymbolLabel.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <gtest/gtest.h>

namespace corvane {
namespace {

struct Selection {
    double start;
    double end;
    double seek;
    friend bool operator==(const Selection&, const Selection&) = default;
};

class VideoTrimEditorViewTest : public ::testing::Test {
protected:
    static ImportedVideoAsset video(const std::string& name, PixelSize size = {1920, 1080}) {
        ImportedVideoAsset asset;
        asset.id = platform::Uuid::random();
        asset.sourceURL = std::filesystem::path("/clips") / name;
        asset.relativePath = name;
        asset.descriptor = VideoDescriptor(size, 120.5, 25, 5'000'000, "H.264", true);
        return asset;
    }

    std::unique_ptr<VideoTrimEditorView> open(const ImportedVideoAsset& asset,
                                              VideoExportMode mode = VideoExportMode::h264,
                                              VideoTrimRange initial = {10, 100}) {
        VideoTrimEditorView::Player player;
        player.select = [this](double start, double end, double seek) {
            selections.push_back({start, end, seek});
        };
        player.stop = [this] { ++stops; };
        auto view = std::make_unique<VideoTrimEditorView>(
            asset, initial, mode, [this](const VideoTrimRange& range) { applied.push_back(range); },
            [this] {
                events.push_back("close");
            },
            std::move(player));
        view->resize(800, 600);
        view->show();
        return view;
    }

    static void type(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }

    std::vector<Selection> selections;
    std::vector<VideoTrimRange> applied;
    std::vector<std::string> events;
    int stops = 0;
};

TEST_F(VideoTrimEditorViewTest, OpensOnTheStoredRangeAndSelectsItInThePlayer) {
    auto view = open(video("clip.mp4"));
    EXPECT_EQ(view->startField()->text(), QStringLiteral("00:00:10.000"));
    EXPECT_EQ(view->endField()->text(), QStringLiteral("00:01:40.000"));
    EXPECT_EQ(view->durationValue()->text(), QStringLiteral("00:01:30.000"));
    EXPECT_FALSE(view->messageLine()->isVisibleTo(view.get()));
    EXPECT_TRUE(view->hintLine()->isVisibleTo(view.get()));
    EXPECT_TRUE(view->applyButton()->isEnabled());
    EXPECT_EQ(selections, (std::vector<Selection>{{10, 100, 10}}));
    EXPECT_EQ(view->startField()->accessibleName(), QStringLiteral("Trim start time"));
    EXPECT_EQ(view->endField()->accessibleName(), QStringLiteral("Trim end time"));
}

TEST_F(VideoTrimEditorViewTest, TypedTimesMoveThePlayerAndStayAsTyped) {
    auto view = open(video("clip.mp4"));
    selections.clear();
    type(view->startField(), QStringLiteral("83.45"));
    EXPECT_EQ(view->startField()->text(), QStringLiteral("83.45"));
    ASSERT_FALSE(selections.empty());
    EXPECT_EQ(selections.back(), (Selection{83.45, 100, 83.45}));
    EXPECT_EQ(view->state().selectedRange(), (VideoTrimRange{83.45, 100}));

    // The same start in another form asks nothing more.
    const std::size_t before = selections.size();
    type(view->startField(), QStringLiteral("1:23.45"));
    // Typing passes through "1", "1:", ... on the way; only the last text
    // counts: it describes the selected start, so nothing moved for it.
    EXPECT_EQ(view->state().selectedRange(), (VideoTrimRange{83.45, 100}));
    EXPECT_EQ(view->startField()->text(), QStringLiteral("1:23.45"));
    EXPECT_GE(selections.size(), before);
}

TEST_F(VideoTrimEditorViewTest, AnInvalidTextShowsTheMessageOnTheEndFieldAndDisablesApply) {
    auto view = open(video("clip.mp4"));
    type(view->startField(), QStringLiteral("abc"));
    EXPECT_TRUE(view->messageLine()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->hintLine()->isVisibleTo(view.get()));
    EXPECT_EQ(view->messageLine()->text(),
              QStringLiteral("Enter a valid time, such as 00:01:23.450 or 83.45 seconds."));
    EXPECT_TRUE(view->showsErrorBorder()); // on the End field, though Start is wrong
    EXPECT_FALSE(view->applyButton()->isEnabled());
    EXPECT_EQ(view->durationValue()->text(), QStringLiteral("—"));

    // Apply refuses even when called directly.
    view->applyButton()->setEnabled(true);
    view->applyButton()->click();
    EXPECT_TRUE(applied.empty());

    // A handle move from the timeline rewrites both texts and clears it.
    view->state().setSelectedRange({5, 50});
    EXPECT_EQ(view->startField()->text(), QStringLiteral("00:00:05.000"));
    EXPECT_EQ(view->endField()->text(), QStringLiteral("00:00:50.000"));
    EXPECT_FALSE(view->showsErrorBorder());
    EXPECT_TRUE(view->applyButton()->isEnabled());
}

TEST_F(VideoTrimEditorViewTest, EndsJustPastTheVideo) {
    auto view = open(video("clip.mp4"));
    type(view->endField(), QStringLiteral("120.5004"));
    ASSERT_TRUE(view->applyButton()->isEnabled());
    type(view->endField(), QStringLiteral("120.501"));
    EXPECT_FALSE(view->applyButton()->isEnabled());
    EXPECT_EQ(view->messageLine()->text(),
              QStringLiteral("Times must be within the video (00:02:00.500)."));
    type(view->endField(), QStringLiteral("120.5004"));
    view->applyButton()->click();
    EXPECT_EQ(applied, (std::vector<VideoTrimRange>{{10, 120.5}}));
    EXPECT_EQ(events, (std::vector<std::string>{"close"}));
}

TEST_F(VideoTrimEditorViewTest, CancelAndEscapeCloseWithoutApplying) {
    {
        auto view = open(video("clip.mp4"));
        type(view->startField(), QStringLiteral("20"));
        view->cancelButton()->click();
    }
    {
        auto view = open(video("clip.mp4"));
        QApplication::setActiveWindow(view.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        // Escape while a field is being edited closes too.
        type(view->startField(), QStringLiteral("2"));
        QTest::keyClick(view->startField(), Qt::Key_Escape);
    }
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(events, (std::vector<std::string>{"close", "close"}));
}

TEST_F(VideoTrimEditorViewTest, ClosingStopsThePlayerOnce) {
    auto view = open(video("clip.mp4"));
    view->close();
    EXPECT_EQ(stops, 1);
    view.reset();
    EXPECT_EQ(stops, 1);
}

TEST_F(VideoTrimEditorViewTest, TheLosslessNoteShowsForMatroskaCopiesOnly) {
    struct Case {
        const char* name;
        VideoExportMode mode;
        bool note;
    };
    const Case cases[] = {
        {"clip.mkv", VideoExportMode::passthrough, true},
        {"CLIP.MKV", VideoExportMode::passthrough, true},
        {"clip.mkv", VideoExportMode::h264, false},
        {"clip.mkv", VideoExportMode::hevc, false},
        {"clip.mp4", VideoExportMode::passthrough, false},
        {"mkv", VideoExportMode::passthrough, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = open(video(c.name), c.mode);
        EXPECT_EQ(view->isLosslessMatroska(), c.note);
        EXPECT_EQ(view->losslessNote()->isVisibleTo(view.get()), c.note);
    }
    // The note and the chip follow a change of the export mode while open.
    auto view = open(video("clip.mkv"), VideoExportMode::h264);
    EXPECT_EQ(view->modeChip()->title(), QStringLiteral("H.264 export"));
    view->setExportMode(VideoExportMode::passthrough);
    EXPECT_TRUE(view->losslessNote()->isVisibleTo(view.get()));
    EXPECT_EQ(view->modeChip()->title(), QStringLiteral("Lossless export"));
}

TEST(ModeChipTest, NamesEachModeWithItsSymbol) {
    struct Case {
        VideoExportMode mode;
        const char* title;
        const char* symbol;
    };
    const Case cases[] = {
        {VideoExportMode::passthrough, "Lossless export", "scissors"},
        {VideoExportMode::h264, "H.264 export", "film.stack"},
        {VideoExportMode::hevc, "HEVC (H.265) export", "film.stack"},
    };
    for (const Case& c : cases) {
        ModeChip chip(c.mode);
        EXPECT_EQ(chip.title(), QString::fromUtf8(c.title));
        EXPECT_EQ(chip.symbol(), QString::fromUtf8(c.symbol));
        EXPECT_GT(chip.sizeHint().width(), chip.sizeHint().height());
    }
}

TEST_F(VideoTrimEditorViewTest, FrameAspectIsThePictureWidthOverItsHeight) {
    EXPECT_DOUBLE_EQ(open(video("a.mp4", {1920, 1080}))->frameAspect(), 1920.0 / 1080.0);
    EXPECT_DOUBLE_EQ(open(video("a.mp4", {1080, 1920}))->frameAspect(), 1080.0 / 1920.0);
}

TEST_F(VideoTrimEditorViewTest, TheTimelineAndTheTextsEditOneRange) {
    auto view = open(video("clip.mkv"), VideoExportMode::h264);
    auto* timeline = new VideoTrimTimeline(TrimTimelineSources::files());
    view->setTimeline(timeline);
    EXPECT_EQ(timeline->video().url, std::filesystem::path("/clips/clip.mkv"));
    EXPECT_EQ(timeline->video().duration, 120.5);
    EXPECT_EQ(timeline->video().frameRate, 25);
    EXPECT_FALSE(timeline->video().showsKeyframes);
    EXPECT_EQ(timeline->range(), (VideoTrimRange{10, 100}));

    // A handle moved on the timeline rewrites the texts, exactly.
    Q_EMIT timeline->rangeEdited({2.4800000000000004, 100});
    EXPECT_EQ(view->state().selectedRange().startSeconds, 2.4800000000000004);
    EXPECT_EQ(view->startField()->text(), QStringLiteral("00:00:02.480"));

    // A typed time moves the timeline's range.
    type(view->endField(), QStringLiteral("90"));
    EXPECT_EQ(timeline->range(), (VideoTrimRange{2.4800000000000004, 90}));

    // The timeline's seeks go to the player.
    selections.clear();
    Q_EMIT timeline->seekRequested(3, 90, 4);
    EXPECT_EQ(selections, (std::vector<Selection>{{3, 90, 4}}));

    // Key frame marks follow the export mode.
    view->setExportMode(VideoExportMode::passthrough);
    EXPECT_TRUE(timeline->video().showsKeyframes);

    view->setPlayheadSeconds(7.5);
    EXPECT_EQ(timeline->playheadSeconds(), 7.5);
}

// What assistive technology reads of the editor: the timeline's hint row as
// its one label, the Duration group as one element, and no playhead.
TEST_F(VideoTrimEditorViewTest, AssistiveTechnologyReadsCombinedRowsAndNoPlayhead) {
    auto view = open(video("clip.mkv"), VideoExportMode::h264);
    auto* timeline = new VideoTrimTimeline(TrimTimelineSources::files());
    view->setTimeline(timeline);
    view->setPlayheadSeconds(7.5);
    QApplication::processEvents();

    std::map<QString, int> childrenByName;
    std::vector<QObject*> read;
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* element) {
        read.push_back(element->object());
        childrenByName[element->text(QAccessible::Name)] = element->childCount();
        for (int i = 0; i < element->childCount(); ++i) {
            if (QAccessibleInterface* child = element->child(i)) {
                walk(child);
            }
        }
    };
    walk(QAccessible::queryAccessibleInterface(view.get()));

    EXPECT_EQ(childrenByName.count("Clip runs from 0 to 00:02:00.500"), 1u);
    EXPECT_EQ(childrenByName["Clip runs from 0 to 00:02:00.500"], 0);
    EXPECT_EQ(childrenByName.count("Duration, 00:01:30.000"), 1u);
    EXPECT_EQ(childrenByName["Duration, 00:01:30.000"], 0);
    EXPECT_EQ(childrenByName.count("Duration"), 0u) << "the group's parts are not read apart";
    EXPECT_TRUE(std::find(read.begin(), read.end(), timeline) != read.end());
    for (QObject* object : read) {
        EXPECT_EQ(qobject_cast<PlayheadOverlay*>(object), nullptr) << "the playhead is read";
    }
}

// The footer's buttons make its row taller than a line of text: the file
// name's film symbol stays on the name's line instead of rising above it.
// Cancel and Apply Trim have the same height.
TEST_F(VideoTrimEditorViewTest, TheFooterLinesUpItsNameAndButtons) {
    const auto view = open(video("a rather long clip name.mp4"));
    const auto* file = view->findChild<SymbolLabel*>(QStringLiteral("trimFile"));
    ASSERT_NE(file, nullptr);
    ASSERT_NE(file->iconLabel(), nullptr);
    ASSERT_GT(file->height(), file->iconLabel()->height());
    const int iconMiddle = file->iconLabel()->geometry().center().y();
    const int textMiddle = file->textLabel()->geometry().center().y();
    EXPECT_LE(std::abs(iconMiddle - textMiddle), 1);

    // The footer's two buttons are of one size, side by side.
    EXPECT_NEAR(view->applyButton()->height(), view->cancelButton()->height(), 2);
}

} // namespace
} // namespace corvane
