// The metadata sheet inside the inspector: "Manage…" opens it over the selected video's
// loaded tags, its choices go into the model's settings, and the real exporter leaves out
// exactly what was unchecked.

#include "Corvane/inspector/VideoMetadataEditor.h"
#include "tests/ffshim/MediaFixtures.h"
#include "tests/inspector/InspectorTestWorld.h"

#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace corvane::inspectortest {
namespace {

using Path = std::filesystem::path;
using RowKind = VideoMetadataEditor::RowKind;

// The row of the sheet's list with this text: at the top level, or under a group.
QStandardItem* rowNamed(const VideoMetadataEditor& sheet, const QString& text,
                        const QString& group = QString()) {
    // Returns the first matching row, or nullptr. Without a group, only top-level texts are
    // compared. With a group, only children of top-level rows whose text equals the group are
    // compared, so a top-level row with the same text is skipped.
    const QStandardItemModel& rows = *sheet.listModel();
    for (int row = 0; row < rows.rowCount(); ++row) {
        QStandardItem* item = rows.item(row);
        if (group.isEmpty() && item->text() == text) {
            return item;
        }
        if (!group.isEmpty() && item->text() == group) {
            for (int child = 0; child < item->rowCount(); ++child) {
                if (item->child(child)->text() == text) {
                    return item->child(child);
                }
            }
        }
    }
    return nullptr;
}

// Clicking Manage presents the sheet; the view then hands back whatever editor it holds, which
// callers check for null.
VideoMetadataEditor* openSheet(InspectorView& view) {
    view.videoForm()->manageButton()->click();
    return view.metadataEditor();
}

TEST(VideoMetadataSheetTest, ManageOpensANewSheetOverTheLoadedTagsAndDoneClosesIt) {
    InspectorWorld world;
    world.model->setMediaSection(MediaSection::videos);
    const ImportedVideoAsset video = world.addVideo("trip.mov");
    world.view->show();

    VideoMetadataEditor* sheet = openSheet(*world.view);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->fileNameText(), "trip.mov");
    // Tags load asynchronously after the sheet opens, so the counts are read only once groups
    // appear.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->groups().isEmpty(); }));
    EXPECT_EQ(sheet->countText(), "1 tags · 1 groups");

    QStandardItem* title = rowNamed(*sheet, "title", "File");
    ASSERT_NE(title, nullptr);
    // Unchecking writes to the model's settings at once, with no Done needed. The key is the scope
    // and the tag key joined by a newline.
    title->setCheckState(Qt::Unchecked);
    EXPECT_EQ(world.model->videoExportSettings().excludedMetadata,
              std::set<std::string>{"File\ntitle"});

    // The QPointer turns null when the sheet is deleted; the wait lets a deferred deletion run.
    QPointer<VideoMetadataEditor> closed = sheet;
    sheet->doneButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed.isNull(); }));
    EXPECT_FALSE(world.view->videoForm()->showingVideoMetadata());

    // Each presentation starts at the defaults and shows the stored choice.
    VideoMetadataEditor* again = openSheet(*world.view);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, closed.data());
    // A new sheet rebuilds its rows from the model, so the stored exclusion shows as unchecked.
    EXPECT_EQ(rowNamed(*again, "title", "File")->checkState(), Qt::Unchecked);
    // Escape dismisses the sheet just as Done does.
    QTest::keyClick(again, Qt::Key_Escape);
    EXPECT_FALSE(world.view->videoForm()->showingVideoMetadata());
}

// Two audio tracks with titles and languages, a subtitle track, two chapters and file tags.
Path richSource() {
    using testing::cachedText;
    // The subtitle input has one cue. The FFMETADATA text gives file tags title=Trip and
    // comment=kept, plus two chapters on a millisecond timebase: 0–500 "Start" and 500–1000 "End".
    const Path cues = cachedText("cues.srt", "1\n00:00:00,100 --> 00:00:00,800\nBonjour\n");
    const Path tags = cachedText("tags.txt", ";FFMETADATA1\ntitle=Trip\ncomment=kept\n"
                                             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\n"
                                             "title=Start\n"
                                             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\n"
                                             "title=End\n");
    // Input 0 is video, inputs 1 and 2 are two sine tones, 3 is the subtitles and 4 is the
    // metadata text. Streams 0–3 are mapped, and file tags and chapters come from input 4. The
    // per-stream options set audio 0 to Commentary/eng, audio 1 to Music/ger and subtitle 0 to
    // fre.
    return testing::cachedFFmpegOutput("rich.mkv", {"-f",
                                                    "lavfi",
                                                    "-i",
                                                    "testsrc2=size=160x120:rate=25:duration=1",
                                                    "-f",
                                                    "lavfi",
                                                    "-i",
                                                    "sine=frequency=440:duration=1",
                                                    "-f",
                                                    "lavfi",
                                                    "-i",
                                                    "sine=frequency=660:duration=1",
                                                    "-i",
                                                    cues.string(),
                                                    "-i",
                                                    tags.string(),
                                                    "-map",
                                                    "0",
                                                    "-map",
                                                    "1",
                                                    "-map",
                                                    "2",
                                                    "-map",
                                                    "3",
                                                    "-map_metadata",
                                                    "4",
                                                    "-map_chapters",
                                                    "4",
                                                    "-c:v",
                                                    "libx264",
                                                    "-preset",
                                                    "ultrafast",
                                                    "-g",
                                                    "25",
                                                    "-pix_fmt",
                                                    "yuv420p",
                                                    "-c:a",
                                                    "aac",
                                                    "-c:s",
                                                    "srt",
                                                    "-metadata:s:a:0",
                                                    "title=Commentary",
                                                    "-metadata:s:a:0",
                                                    "language=eng",
                                                    "-metadata:s:a:1",
                                                    "title=Music",
                                                    "-metadata:s:a:1",
                                                    "language=ger",
                                                    "-metadata:s:s:0",
                                                    "language=fre",
                                                    "-f",
                                                    "matroska"});
}

// Runs ffprobe through the shell with the path in single quotes and collects all of its output.
// Parsing with exceptions off yields a discarded value on bad or empty output, for example when
// popen fails and pipe is null, which callers test with is_discarded.
nlohmann::json probe(const Path& file) {
    const std::string command = "ffprobe -v error -show_streams -show_chapters -show_format "
                                "-of json '" +
                                file.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string text;
    std::array<char, 4096> buffer{};
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) {
        text += buffer.data();
    }
    return nlohmann::json::parse(text, nullptr, false);
}

// Tag names are compared case-insensitively. An empty string comes back both when there is no tags
// object and when the key is absent, so "" stands for "no such tag" as well as an empty value.
std::string tagOf(const nlohmann::json& object, const std::string& key) {
    const auto tags = object.find("tags");
    if (tags == object.end()) {
        return {};
    }
    for (const auto& [name, value] : tags->items()) {
        if (QString::fromStdString(name).compare(QString::fromStdString(key),
                                                 Qt::CaseInsensitive) == 0) {
            return value.get<std::string>();
        }
    }
    return {};
}

// Uses production services and the real exporter, so the checks read the written file itself
// rather than the settings.
TEST(VideoMetadataSheetTest, ExportsLeaveOutExactlyTheTagTrackAndSubtitlesUncheckedInTheSheet) {
    modeltest::ModelWorld world;
    ModelServices services = world.productionServices();
    AppModel model(services);
    model.setMediaSection(MediaSection::videos);
    InspectorEnvironment environment = InspectorEnvironment::system();
    // The environment's home directory resolves to the world's temporary directory instead of the
    // user's.
    environment.destination.homeDirectory = [home = world.dir.path().string()] {
        return std::optional<std::string>(home);
    };
    InspectorView view(model, nullptr, environment);
    view.show();

    const Path source = world.media("trip.mkv");
    std::filesystem::copy_file(richSource(), source);
    model.importVideos({source});
    ASSERT_TRUE(modeltest::waitUntil([&] { return !model.isImportingVideos(); }));
    ASSERT_EQ(model.videoAssets().size(), 1u);

    VideoMetadataEditor* sheet = openSheet(view);
    ASSERT_NE(sheet, nullptr);
    // The groups list uses raw scopes like "audio 1", while rows show capitalised scopes such as
    // "Audio 1".
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->groups().contains("audio 1"); }, 10000));
    QStandardItem* title = rowNamed(*sheet, "title", "Audio 1");
    // Track rows and the subtitles switch sit at the top level, not under a group.
    QStandardItem* secondAudio = rowNamed(*sheet, "Audio 2 · AAC");
    QStandardItem* subtitles = rowNamed(*sheet, "Keep subtitles");
    ASSERT_TRUE(title != nullptr && secondAudio != nullptr && subtitles != nullptr);
    title->setCheckState(Qt::Unchecked);
    secondAudio->setCheckState(Qt::Unchecked);
    subtitles->setCheckState(Qt::Unchecked);
    sheet->doneButton()->click();
    const VideoExportSettings& settings = model.videoExportSettings();
    // One tag, one track and the subtitles are excluded; every other tag stays selected.
    EXPECT_EQ(settings.excludedMetadata, std::set<std::string>{"audio 1\ntitle"});
    EXPECT_EQ(settings.excludedTracks, std::set<std::string>{"audio 2"});
    EXPECT_FALSE(settings.preserveSubtitles);

    // Both passthrough and H.264 re-encoding must honour the same choices, each written to
    // Matroska.
    for (const VideoExportMode mode : {VideoExportMode::passthrough, VideoExportMode::h264}) {
        SCOPED_TRACE(static_cast<int>(mode));
        model.setVideoExportMode(mode);
        model.setVideoOutputContainer(VideoOutputContainer::mkv);
        QSignalSpy flag(&model, &AppModel::isExportingVideosChanged);
        model.exportVideos();
        // The spy is created afresh for each mode, so two signals mean this export's start and
        // end; the export gets up to 60 s.
        ASSERT_TRUE(
            modeltest::waitUntil([&] { return flag.count() == 2; }, std::chrono::seconds(60)));
        const auto* done =
            model.videoItemState(model.videoAssets()[0].id).get<LibraryItemState::Completed>();
        ASSERT_NE(done, nullptr);

        const nlohmann::json written = probe(done->outputURL);
        ASSERT_FALSE(written.is_discarded());
        std::vector<std::string> kinds;
        for (const auto& stream : written["streams"]) {
            kinds.push_back(stream["codec_type"].get<std::string>());
        }
        // The second audio track and the subtitle track are gone, leaving video and the first
        // audio.
        EXPECT_EQ(kinds, (std::vector<std::string>{"video", "audio"}));
        const auto& audio = written["streams"][1];
        // Only the unchecked title is removed: the track's language, the file tags and both
        // chapter titles survive.
        EXPECT_EQ(tagOf(audio, "title"), "");
        EXPECT_EQ(tagOf(audio, "language"), "eng");
        EXPECT_EQ(tagOf(written["format"], "title"), "Trip");
        EXPECT_EQ(tagOf(written["format"], "comment"), "kept");
        ASSERT_EQ(written["chapters"].size(), 2u);
        EXPECT_EQ(tagOf(written["chapters"][0], "title"), "Start");
        EXPECT_EQ(tagOf(written["chapters"][1], "title"), "End");
    }
}

} // namespace
} // namespace corvane::inspectortest
