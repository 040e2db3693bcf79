/*
 * Exercises the video export form inside a full InspectorWorld: its pickers and bitrate field, its
 * disabled state during export, the metadata button, the batch counts, the selected video's
 * summary and the failure callout. Every pick and keystroke goes through the widgets. Results are
 * read back from the model's export settings or the summary's rows, so each test follows a user
 * action through the model and back to what the form shows. The fixture puts the model in the
 * video section first, and a QSignalSpy on the settings signal counts real writes.
 */
#include "Corvane/inspector/DecimalField.h"
#include "Corvane/inspector/DestinationSection.h"
#include "Corvane/inspector/FailureCallout.h"
#include "Corvane/inspector/FormSection.h"
#include "Corvane/inspector/MonoValue.h"
#include "Corvane/inspector/SelectedVideoSummary.h"
#include "Corvane/ui/TokenWidgets.h"
#include "tests/inspector/InspectorTestWorld.h"

#include <QAccessible>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <limits>

namespace corvane::inspectortest {
namespace {

// Named non-finite inputs for the duration, trim and estimate tables.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Collects a combo's item texts in order, so the offered choices can be compared whole.
QStringList itemsOf(const QComboBox* picker) {
    QStringList texts;
    for (int index = 0; index < picker->count(); ++index) {
        texts << picker->itemText(index);
    }
    return texts;
}

// Chooses the item as a user would (activated is what a click emits).
void pick(QComboBox* picker, const QString& text) {
    // A missing item fails the test here, before any index is set.
    const int index = picker->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    picker->setCurrentIndex(index);
    Q_EMIT picker->activated(index);
}

// Types into the field as a user would; `finish` presses Return.
void type(DecimalField* field, const QString& text, bool finish = true) {
    // Focus comes first so the keystrokes reach this field, and selecting all makes the text
    // replace the old value.
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
    if (finish) {
        QTest::keyClick(field, Qt::Key_Return);
    }
}

class VideoExportFormTest : public ::testing::Test {
protected:
    InspectorWorld world;
    // Bound after world is built, because members initialise in declaration order.
    VideoExportForm& form = *world.view->videoForm();

    // Every fixture test starts with the video section on show, so the video form is the live
    // panel.
    void SetUp() override { world.model->setMediaSection(MediaSection::videos); }

    const VideoExportSettings& settings() const { return world.model->videoExportSettings(); }
    // Judged against the view, so a widget counts as shown while the view itself has no window on
    // screen.
    bool shown(const QWidget* widget) const { return widget->isVisibleTo(world.view.get()); }
    SelectedVideoSummary& summary() const { return *form.selectedVideo(); }
};

TEST_F(VideoExportFormTest, ModesOfferTheirContainersAndRowsWithoutStoringAContainer) {
    struct Row {
        QString mode;
        QStringList containers;
        QString shownContainer;
        QStringList resolutions; // empty: no resolution or bitrate rows
    };
    // H.264 offers four resolutions and HEVC three, without 720p. Lossless adds an Original
    // container, hides resolution and bitrate, and shows a passthrough note instead.
    const Row rows[] = {
        {"H.264", {"MP4", "MOV", "MKV"}, "MP4", {"Original", "4K", "1080p", "720p"}},
        {"HEVC (H.265)", {"MP4", "MOV", "MKV"}, "MP4", {"Original", "4K", "1080p"}},
        {"Lossless", {"Original", "MP4", "MOV", "MKV"}, "Original", {}},
    };
    // Lossless is listed first among the modes.
    EXPECT_EQ(itemsOf(form.modePicker()), (QStringList{"Lossless", "H.264", "HEVC (H.265)"}));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode.toStdString());
        pick(form.modePicker(), row.mode);
        EXPECT_EQ(form.modePicker()->currentText(), row.mode);
        // Picking a mode never stores a container; the picker only shows that mode's first choice.
        EXPECT_FALSE(settings().outputContainer.has_value());
        EXPECT_EQ(itemsOf(form.containerPicker()), row.containers);
        EXPECT_EQ(form.containerPicker()->currentText(), row.shownContainer);
        const bool reencoding = !row.resolutions.isEmpty();
        EXPECT_EQ(shown(form.resolutionRow()), reencoding);
        EXPECT_EQ(shown(form.bitrateRow()), reencoding);
        // The custom target row stays hidden until Custom is picked.
        EXPECT_FALSE(shown(form.targetRow()));
        EXPECT_EQ(shown(form.passthroughNote()), !reencoding);
        if (reencoding) {
            EXPECT_EQ(itemsOf(form.resolutionPicker()), row.resolutions);
            EXPECT_EQ(itemsOf(form.bitratePicker()), (QStringList{"Automatic", "Custom"}));
        }
    }
}

// A pick of what is already shown writes nothing, so the last batch's
// record (a failed video here) survives it; a real change resets it.
TEST_F(VideoExportFormTest, PickersActOnlyOnARealChange) {
    const ImportedVideoAsset video = world.addVideo("clip.mov");
    world.model->setVideoItemState(video.id, LibraryItemState::failed("Could not open x: y."));
    QSignalSpy saved(world.model.get(), &AppModel::videoExportSettingsChanged);

    // Lossless and Original are what a fresh form already shows, so these picks write nothing and
    // the failed state is kept.
    pick(form.modePicker(), "Lossless");
    pick(form.containerPicker(), "Original");
    EXPECT_EQ(saved.count(), 0);
    EXPECT_TRUE(world.model->videoItemState(video.id).is<LibraryItemState::Failed>());

    // Only the mode pick is a change here, since MP4, Original and Automatic are already shown, so
    // one write in total.
    pick(form.modePicker(), "H.264");
    pick(form.containerPicker(), "MP4"); // shown already while none is stored
    pick(form.resolutionPicker(), "Original");
    pick(form.bitratePicker(), "Automatic");
    EXPECT_EQ(saved.count(), 1);
    EXPECT_FALSE(settings().outputContainer.has_value());

    // MKV and 720p are both real changes, bringing the count to three.
    pick(form.containerPicker(), "MKV");
    pick(form.resolutionPicker(), "720p");
    EXPECT_EQ(settings().outputContainer, VideoOutputContainer::mkv);
    EXPECT_EQ(settings().resolution, VideoExportResolution::hd720);
    EXPECT_EQ(saved.count(), 3);
}

TEST_F(VideoExportFormTest, CustomBitrateIsTypedInMegabitsAndCommittedOnlyOnAnEditedReturn) {
    pick(form.modePicker(), "H.264");
    pick(form.bitratePicker(), "Custom");
    // Custom starts at 10,000,000 bits per second, shown as 10 megabits.
    EXPECT_EQ(settings().videoBitrate, 10'000'000);
    EXPECT_TRUE(shown(form.targetRow()));
    EXPECT_EQ(form.bitrateField()->text(), "10");
    EXPECT_EQ(form.bitrateField()->accessibleName(), "Target video bitrate in Mbps");

    struct Row {
        QString typed;
        std::optional<std::int64_t> stored; // none: what was stored stays
        QString shownAfter;
    };
    // Typed megabits are multiplied by a million and clamped to 100,000 through 200,000,000: 0,
    // 0.05 and -3 store 100,000, shown as 0.1, while 250, 1e9 and 1e13 store 200,000,000, shown as
    // 200. Text that is not a plain finite number, including the comma form "1,5", keeps the
    // stored value. 0.123456 stores 123,456 but shows two decimals, 0.12.
    const Row rows[] = {
        {"7.5", 7'500'000, "7.5"},    {"0", 100'000, "0.1"},         {"12", 12'000'000, "12"},
        {"0.05", 100'000, "0.1"},     {"250", 200'000'000, "200"},   {"abc", std::nullopt, "200"},
        {"inf", std::nullopt, "200"}, {"-3", 100'000, "0.1"},        {"1e9", 200'000'000, "200"},
        {"1,5", std::nullopt, "200"}, {"0.123456", 123'456, "0.12"}, {"2.01", 2'010'000, "2.01"},
        {"1e13", 200'000'000, "200"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed.toStdString());
        const auto before = settings().videoBitrate;
        type(form.bitrateField(), row.typed);
        // Rows run in order, so a refused entry keeps whatever the row before it stored.
        EXPECT_EQ(settings().videoBitrate, row.stored.value_or(*before));
        EXPECT_EQ(form.bitrateField()->text(), row.shownAfter);
    }

    // Keystrokes alone, and a Return without an edit, store nothing.
    QSignalSpy saved(world.model.get(), &AppModel::videoExportSettingsChanged);
    // Typing without Return leaves the text in the field but writes nothing.
    type(form.bitrateField(), "42", false);
    EXPECT_EQ(saved.count(), 0);
    EXPECT_EQ(form.bitrateField()->text(), "42");
    QTest::keyClick(form.bitrateField(), Qt::Key_Return);
    EXPECT_EQ(settings().videoBitrate, 42'000'000);
    // A second Return with no further edit must not write again, so the spy sees one change.
    QTest::keyClick(form.bitrateField(), Qt::Key_Return);
    EXPECT_EQ(saved.count(), 1);

    pick(form.bitratePicker(), "Automatic");
    EXPECT_FALSE(settings().videoBitrate.has_value());
    EXPECT_FALSE(shown(form.targetRow()));
    pick(form.bitratePicker(), "Custom");
    pick(form.modePicker(), "Lossless"); // a copy keeps no bitrate
    // Re-encoding again starts from Automatic, not from the Custom picked before Lossless.
    pick(form.modePicker(), "HEVC (H.265)");
    EXPECT_EQ(form.bitratePicker()->currentText(), "Automatic");
    EXPECT_FALSE(shown(form.targetRow()));
}

TEST_F(VideoExportFormTest, AnEditedFieldCommitsWhenItLosesFocus) {
    pick(form.modePicker(), "H.264");
    pick(form.bitratePicker(), "Custom");
    // Focus moves only in an active window, so the view is shown and awaited.
    world.view->show();
    world.view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(world.view.get()));

    type(form.bitrateField(), "25", false);
    ASSERT_TRUE(form.bitrateField()->hasFocus());
    // Moving focus away commits the typed 25 as 25,000,000 bits per second.
    form.containerPicker()->setFocus();
    EXPECT_EQ(settings().videoBitrate, 25'000'000);

    QSignalSpy saved(world.model.get(), &AppModel::videoExportSettingsChanged);
    // Only an edited field commits on losing focus, so entering and leaving unchanged writes
    // nothing.
    form.bitrateField()->setFocus();
    form.containerPicker()->setFocus(); // in and out without an edit
    EXPECT_EQ(saved.count(), 0);
}

TEST_F(VideoExportFormTest, SameFolderNoteNamesTheContainerInForce) {
    struct Row {
        QString mode;
        std::optional<QString> container; // picked after the mode
        QString format;
    };
    // Lossless with no container, or with Original, names the source format. A re-encode with none
    // stored names MP4, the first container it shows, and any picked container is named as is.
    const Row rows[] = {
        {"Lossless", std::nullopt, "the source format"},
        {"Lossless", "Original", "the source format"},
        {"Lossless", "MOV", "MOV"},
        {"H.264", std::nullopt, "MP4"},
        {"HEVC (H.265)", "MKV", "MKV"},
        {"Lossless", "MKV", "MKV"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE((row.mode + " " + row.container.value_or("-")).toStdString());
        // Settings are reset for each row so an earlier container pick cannot carry over.
        world.model->setVideoExportSettings(VideoExportSettings());
        pick(form.modePicker(), row.mode);
        if (row.container) {
            pick(form.containerPicker(), *row.container);
        }
        EXPECT_EQ(form.destination()->sameFolderNote(),
                  "Exports use " + row.format +
                      " and a safe filename suffix without touching the original.");
    }
}

TEST_F(VideoExportFormTest, EveryExportControlIsDisabledWhileVideosExport) {
    // Custom is picked first so the bitrate field is in use and checked with the others.
    pick(form.modePicker(), "H.264");
    pick(form.bitratePicker(), "Custom");
    const std::vector<QWidget*> controls = {form.modePicker(),    form.containerPicker(),
                                            form.manageButton(),  form.resolutionPicker(),
                                            form.bitratePicker(), form.bitrateField()};
    world.model->setIsExportingVideos(true);
    for (QWidget* control : controls) {
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    }
    // The destination's folder buttons stay usable.
    EXPECT_TRUE(form.destination()->findChild<QPushButton*>("chooseFolder")->isEnabled());
    world.model->setIsExportingVideos(false);
    for (QWidget* control : controls) {
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
    }
}

TEST_F(VideoExportFormTest, ManageAsksForTheMetadataSheet) {
    // The row's title shows its "&" instead of making it a mnemonic.
    const auto* row = qobject_cast<LabeledRow*>(form.manageButton()->parentWidget());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->title(), "Metadata & tracks");
    // The row's first label is its title; finding no mnemonic shows the "&" is printed rather than
    // underlining a letter.
    const QLabel* title = row->findChild<QLabel*>();
    EXPECT_TRUE(QKeySequence::mnemonic(title->text()).isEmpty());

    // Clicking sets the flag and setting it back clears it, and each change signals once, so two
    // signals in all.
    QSignalSpy asked(&form, &VideoExportForm::showingVideoMetadataChanged);
    form.manageButton()->click();
    EXPECT_TRUE(form.showingVideoMetadata());
    form.setShowingVideoMetadata(false);
    EXPECT_EQ(asked.count(), 2);
}

TEST_F(VideoExportFormTest, BatchCountsVideosAndStoredTrims) {
    const ImportedVideoAsset first = world.addVideo("a.mov");
    world.addVideo("b.mkv");
    EXPECT_EQ(form.videoCount()->text(), "2");
    EXPECT_EQ(form.trimmedCount()->text(), "0");
    // A stored trim counts however its start and end compare, here 5 then 2.
    world.model->setTrimRange(first.id, 5, 2); // whatever its values
    EXPECT_EQ(form.trimmedCount()->text(), "1");
}

// ---- The selected video's summary -------------------------------------

TEST_F(VideoExportFormTest, SummaryIsShownOnlyWithAVideoAndListsItsRowsPerMode) {
    // With no video there is nothing to summarise, so the summary is hidden.
    EXPECT_FALSE(shown(&summary()));
    world.addVideo("clip.mkv", {1920, 1080}, 60, 23.976, "HEVC", false);
    ASSERT_TRUE(shown(&summary()));

    // The rows grow with the mode: a copy adds Container, a re-encode adds Output before it, and a
    // custom bitrate adds the size estimate.
    const QStringList facts{"Resolution", "Codec", "Export engine", "Explanation",
                            "Frame rate", "Audio", "Original",      "After trim"};
    const QStringList copyRows = facts + QStringList{"Container"};
    const QStringList encodeRows = facts + QStringList{"Output", "Container"};
    const QStringList estimateRows = encodeRows + QStringList{"Estimated video size"};
    EXPECT_EQ(summary().shownRows(), copyRows);
    pick(form.modePicker(), "H.264");
    EXPECT_EQ(summary().shownRows(), encodeRows);
    pick(form.bitratePicker(), "Custom");
    EXPECT_EQ(summary().shownRows(), estimateRows);

    EXPECT_EQ(summary().valueOf("Resolution"), "1920 × 1080");
    EXPECT_EQ(summary().valueOf("Codec"), "HEVC");
    // 23.976 is shown to two decimals as 23.98.
    EXPECT_EQ(summary().valueOf("Frame rate"), "23.98");
    EXPECT_EQ(summary().valueOf("Audio"), "None");
    // No container is stored and H.264 is picked, so MP4 is shown.
    EXPECT_EQ(summary().valueOf("Container"), "MP4");
    EXPECT_EQ(summary().valueOf("Export engine"), "FFmpeg + media engine");
    // An MKV source is read by FFmpeg while the media engine encodes.
    EXPECT_EQ(summary().engineExplanation(),
              "FFmpeg reads the MKV. The media engine encodes the video and audio.");
    // The Custom default of 10,000,000 bits per second over 60 seconds is 75,000,000 bytes, shown
    // as about 75 MB.
    EXPECT_EQ(summary().valueOf("Estimated video size"), "≈ 75 MB");
}

TEST_F(VideoExportFormTest, SummaryFactsEngineAndContainerFollowTheVideoAndSettings) {
    struct Row {
        const char* name;
        double frameRate;
        bool audio;
        QString mode;
        std::optional<QString> container;
        QString frameRateText, audioText, containerText, engine;
    };
    // A copy into MOV stays on the media engine, a copy into MKV uses FFmpeg alone, and a
    // re-encode to MKV uses both. With Original, e.MKV exports as MKV. Frame rates drop trailing
    // zeros, so 30 and 0 show as whole numbers.
    const Row rows[] = {
        {"a.mov", 30, true, "Lossless", std::nullopt, "30", "Included", "MOV", "Media engine"},
        {"b.M4V", 29.97, true, "Lossless", "MKV", "29.97", "Included", "MKV", "FFmpeg"},
        {"c.mp4", 0, false, "HEVC (H.265)", "MOV", "0", "None", "MOV", "Media engine"},
        {"d.mp4", 59.94, false, "H.264", "MKV", "59.94", "None", "MKV", "FFmpeg + media engine"},
        {"e.MKV", 25, true, "Lossless", "Original", "25", "Included", "MKV", "FFmpeg"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Emptying the library and resetting settings keeps each row independent of the last.
        world.model->setVideoAssets({});
        world.model->setVideoExportSettings(VideoExportSettings());
        world.addVideo(row.name, {640, 360}, 10, row.frameRate, "H.264", row.audio);
        pick(form.modePicker(), row.mode);
        if (row.container) {
            pick(form.containerPicker(), *row.container);
        }
        EXPECT_EQ(summary().valueOf("Frame rate"), row.frameRateText);
        EXPECT_EQ(summary().valueOf("Audio"), row.audioText);
        EXPECT_EQ(summary().valueOf("Container"), row.containerText);
        EXPECT_EQ(summary().valueOf("Export engine"), row.engine);
    }

    // A copy leaving a track out goes through FFmpeg, and says so.
    world.model->setVideoAssets({});
    world.model->setVideoExportSettings(VideoExportSettings());
    world.addVideo("f.mov");
    EXPECT_EQ(summary().valueOf("Export engine"), "Media engine");
    // Leaving out the audio track turns a plain copy into an FFmpeg job.
    world.model->setTrackIncluded("audio 1", false);
    EXPECT_EQ(summary().valueOf("Export engine"), "FFmpeg");
}

TEST_F(VideoExportFormTest, SummaryDurationsBeforeAndAfterTheTrim) {
    struct Row {
        double duration, start, end;
        QString original, afterTrim;
    };
    // Times show as minutes and seconds with no hour field, so 3600 s is 60:00. 59.5 s shows 1:00,
    // while the trimmed 9.4 s shows 0:09. An end before the start or a NaN start gives 0:00. An
    // infinite duration shows --:-- and a NaN one 0:00.
    const Row rows[] = {
        {60, 0, 60, "1:00", "1:00"},       {59.5, 10, 19.4, "1:00", "0:09"},
        {600, 0, 600, "10:00", "10:00"},   {3600, 0, 3600, "60:00", "60:00"},
        {90, 30, 20, "1:30", "0:00"},      {5, nan, 4, "0:05", "0:00"},
        {infinity, 0, 2, "--:--", "0:02"}, {nan, 0, 0, "0:00", "0:00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.duration);
        world.model->setVideoAssets({});
        const ImportedVideoAsset video = world.addVideo("clip.mov", {640, 360}, row.duration);
        // Each row sets its own trim, replacing any earlier one.
        world.model->setVideoTrimRanges({{video.id, VideoTrimRange{row.start, row.end}}});
        EXPECT_EQ(summary().valueOf("Original"), row.original);
        EXPECT_EQ(summary().valueOf("After trim"), row.afterTrim);
    }
}

TEST_F(VideoExportFormTest, SummaryOutputSizeFitsTheResolutionWithoutUpscaling) {
    struct Row {
        PixelSize source;
        QString resolution;
        QString output;
    };
    // Output fits the preset's box turned to the source's orientation and is never enlarged. 3840
    // by 2160 at 720p is 1280 by 720, and a portrait 1080 by 1920 becomes 720 by 1280. 4000 by
    // 3000 at 1080p scales by 0.36 to 1440 by 1080. 5000 by 10 at 720p scales by 0.256 to 1280 by
    // 2.56, shown as 2.
    const Row rows[] = {
        {{1080, 1920}, "1080p", "1080 × 1920"},    {{1080, 1920}, "720p", "720 × 1280"},
        {{1280, 720}, "4K", "1280 × 720"},         {{3840, 2160}, "720p", "1280 × 720"},
        {{4000, 3000}, "1080p", "1440 × 1080"},    {{1000, 1000}, "720p", "720 × 720"},
        {{5000, 10}, "720p", "1280 × 2"},
        // The encoders write even sides, so an odd side shows one less.
        {{1917, 1080}, "Original", "1916 × 1080"}, {{175, 99}, "Original", "174 × 98"},
    };
    // H.264 is picked once, so the resolution picker and the Output row exist for every row.
    pick(form.modePicker(), "H.264");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.resolution.toStdString() + " " + row.output.toStdString());
        world.model->setVideoAssets({});
        world.addVideo("clip.mp4", row.source);
        pick(form.resolutionPicker(), row.resolution);
        EXPECT_EQ(summary().valueOf("Output"), row.output);
    }
}

TEST(EstimatedVideoByteCount, IsSecondsTimesBitrateOverEightCutTowardZero) {
    struct Row {
        double seconds;
        std::int64_t bitrate;
        std::optional<std::int64_t> bytes;
    };
    // Bytes are seconds times bits per second over eight, cut toward zero: 0.3 × 100,001 / 8 is
    // 3,750.0375, giving 3,750. Negative, NaN and zero durations give 0, and infinite or
    // overflowing results give none.
    const Row rows[] = {
        {60, 10'000'000, 75'000'000},
        {1.5, 100'000, 18'750},
        {0.3, 100'001, 3'750},
        {-4, 10'000'000, 0},
        {nan, 10'000'000, 0},
        {0, 200'000'000, 0},
        {infinity, 100'000, std::nullopt},
        {1e300, 200'000'000, std::nullopt},
        {549'755'813'888, 134'217'728, std::nullopt}, // exactly 2^63 bytes
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.seconds);
        EXPECT_EQ(estimatedVideoByteCount(row.seconds, row.bitrate), row.bytes);
    }
}

TEST_F(VideoExportFormTest, SummaryEstimateFollowsTheTrimAndTheBitrate) {
    const ImportedVideoAsset video = world.addVideo("clip.mov", {1920, 1080}, 120);
    pick(form.modePicker(), "HEVC (H.265)");
    pick(form.bitratePicker(), "Custom");
    // 120 s at the 10,000,000 default is 150,000,000 bytes; trimming to 60 s halves it.
    EXPECT_EQ(summary().valueOf("Estimated video size"), "≈ 150 MB");
    world.model->setTrimRange(video.id, 0, 60);
    EXPECT_EQ(summary().valueOf("Estimated video size"), "≈ 75 MB");
    // An end before the start leaves no duration, so the estimate is zero.
    world.model->setVideoTrimRanges({{video.id, VideoTrimRange{50, 10}}});
    EXPECT_EQ(summary().valueOf("Estimated video size"), "≈ Zero KB");
    EXPECT_EQ(summary().valueOf("After trim"), "0:00");
    // At 0.1 Mbps, 1.5 s is 18,750 bytes, shown as about 19 KB.
    type(form.bitrateField(), "0.1");
    world.model->setVideoTrimRanges({{video.id, VideoTrimRange{0, 1.5}}});
    EXPECT_EQ(summary().valueOf("Estimated video size"), "≈ 19 KB");
}

// ---- The failure callout --------------------------------------------------

TEST_F(VideoExportFormTest, AFailedVideoShowsTheCalloutFirstUntilAnySettingChanges) {
    const ImportedVideoAsset video = world.addVideo("turned.mov");
    // MKV is picked before the failure is recorded, so the callout can name the container in
    // force.
    pick(form.containerPicker(), "MKV");
    const std::string raw = "Could not copy source tracks into the selected container: MKV cannot "
                            "store the video’s rotation.";
    world.model->setVideoItemState(video.id, LibraryItemState::failed(raw));

    // While the failure stands the callout is the summary's first row.
    ASSERT_EQ(summary().shownRows().value(0), "FailureCallout");
    const FailureCallout& callout = *summary().failureCallout();
    // The known raw message becomes a headline naming the file and container plus a suggestion,
    // and is kept word for word as the detail.
    EXPECT_EQ(callout.messageLabel()->text(), "turned.mov couldn’t be exported to MKV");
    EXPECT_EQ(callout.suggestionLabel()->text(),
              "One of its tracks can’t be copied into MKV. Choose MP4 or MOV, or deselect the "
              "track in Metadata & tracks.");
    EXPECT_EQ(callout.detailLabel()->text(), QString::fromStdString(raw));
    EXPECT_TRUE(callout.accessibleName().startsWith("turned.mov couldn’t be exported to MKV"));
    EXPECT_EQ(callout.symbol()->symbol(), "exclamationmark.circle.fill");
    // Assistive technology reads the callout as one element, not its parts.
    QAccessibleInterface* read =
        QAccessible::queryAccessibleInterface(const_cast<FailureCallout*>(&callout));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->childCount(), 0);
    EXPECT_EQ(read->text(QAccessible::Name), callout.accessibleName());

    // Changing any setting resets the failed record to Ready, which also removes the callout.
    pick(form.modePicker(), "H.264");
    EXPECT_NE(summary().shownRows().value(0), "FailureCallout");
    EXPECT_TRUE(world.model->videoItemState(video.id).is<LibraryItemState::Ready>());
}

TEST_F(VideoExportFormTest, CalloutShowsUnknownTextsAsTheyCameAndNeverAsMarkup) {
    const ImportedVideoAsset video = world.addVideo("<i>clip.mov");
    world.model->setVideoItemState(video.id, LibraryItemState::failed("<img src=x> went wrong."));
    const FailureCallout& callout = *summary().failureCallout();
    // An unknown message is shown as it came, with no suggestion or detail.
    EXPECT_EQ(callout.messageLabel()->text(), "<img src=x> went wrong.");
    EXPECT_FALSE(callout.suggestionLabel()->isVisibleTo(&callout));
    EXPECT_FALSE(callout.detailLabel()->isVisibleTo(&callout));
    // Every label with text is plain text, so the markup in the name and message shows literally.
    for (const QLabel* label : callout.findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
    // A recognised metadata failure gets a headline with the file name as given, and the raw text
    // moves into the now visible detail.
    world.model->setVideoItemState(
        video.id, LibraryItemState::failed("Could not read metadata: <b>boom</b>."));
    EXPECT_EQ(callout.messageLabel()->text(), "The metadata in <i>clip.mov couldn’t be read");
    EXPECT_TRUE(callout.detailLabel()->isVisibleTo(&callout));
}

} // namespace
} // namespace corvane::inspectortest
