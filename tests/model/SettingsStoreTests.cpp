#include "Corvane/model/SettingsStore.h"
#include "tests/support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using testsupport::TempDir;

const QString imageKey = "conversion-settings-v1";
const QString videoKey = "video-export-settings-v1";

QByteArray bytes(const std::string& text) {
    return QByteArray::fromStdString(text);
}

std::string storedText(platform::UserDefaults& defaults, const QString& key) {
    const auto stored = defaults.data(key);
    return stored ? stored->toStdString() : std::string();
}

class SettingsStoreTest : public ::testing::Test {
protected:
    TempDir dir;
    std::shared_ptr<platform::UserDefaults> defaults =
        std::make_shared<platform::UserDefaults>(dir / "settings.conf");
    SettingsStore store{defaults};
};

TEST_F(SettingsStoreTest, AnEmptyStoreGivesTheDefaultsAndWritesNothing) {
    const ConversionSettings image = store.loadImageSettings();
    EXPECT_EQ(image.outputFormatID, "public.png");
    EXPECT_EQ(image.quality, 0.82);
    EXPECT_EQ(image.resizeRule, ResizeRule::original());
    EXPECT_FALSE(image.allowUpscaling);
    EXPECT_EQ(image.metadataPolicy, MetadataPolicy::preserveWhenSupported);
    EXPECT_EQ(image.colorPolicy, ColorPolicy::preserveAppearance);
    EXPECT_EQ(image.outputRule, OutputRule::sourceDirectory());
    EXPECT_EQ(store.loadVideoSettings(), VideoExportSettings());
    EXPECT_FALSE(defaults->value(imageKey).isValid());
    EXPECT_FALSE(defaults->value(videoKey).isValid());
}

// Whatever sits under the keys, the store answers with something usable and
// leaves an entry it cannot read in place for the next save to replace.
TEST_F(SettingsStoreTest, UnusableEntriesReadAsTheDefaultsAndStayInPlace) {
    struct Row {
        const char* what;
        QVariant stored;
    };
    const Row rows[] = {
        {"text", QVariant(QString("{\"outputFormatID\":\"public.jpeg\"}"))},
        {"number", QVariant(42)},
        {"dictionary", QVariant(QVariantMap{{"a", 1}})},
        {"garbage bytes", QVariant(QByteArray("\xff\x00{", 3))},
        {"wrong kind inside", QVariant(bytes(R"({"outputFormatID": 7})"))},
        {"an unknown case", QVariant(bytes(R"({"mode":"vp9","resolution":"original"})"))},
        {"a huge document", QVariant(QByteArray(256 << 10, '['))},
    };
    for (const Row& row : rows) {
        defaults->setValue(imageKey, row.stored);
        defaults->setValue(videoKey, row.stored);
        EXPECT_EQ(store.loadImageSettings(), SettingsStore::defaultImageSettings()) << row.what;
        EXPECT_EQ(store.loadVideoSettings(), VideoExportSettings()) << row.what;
        EXPECT_EQ(defaults->value(imageKey), row.stored) << row.what;
    }
}

TEST_F(SettingsStoreTest, AConvertedSubfolderRuleIsRewrittenOnceAndSaved) {
    ConversionSettings stored = SettingsStore::defaultImageSettings();
    stored.outputFormatID = "public.jpeg";
    stored.outputRule = OutputRule::convertedSubfolder();
    store.saveImageSettings(stored);

    const ConversionSettings loaded = store.loadImageSettings();
    EXPECT_EQ(loaded.outputRule, OutputRule::sourceDirectory());
    EXPECT_EQ(loaded.outputFormatID, "public.jpeg");
    const std::string rewritten = storedText(*defaults, imageKey);
    EXPECT_EQ(decodeConversionSettings(rewritten), loaded);

    defaults->setData(imageKey, bytes(rewritten)); // same bytes; a second load must not write
    defaults->remove(videoKey);
    EXPECT_EQ(store.loadImageSettings(), loaded);
    EXPECT_EQ(storedText(*defaults, imageKey), rewritten);
}

TEST_F(SettingsStoreTest, ImageEntriesKeepWhatTheyHold) {
    ConversionSettings custom = SettingsStore::defaultImageSettings();
    custom.outputRule = OutputRule::customDirectory({0, 1, 2, 255});
    store.saveImageSettings(custom);
    EXPECT_EQ(store.loadImageSettings(), custom);

    defaults->setData(imageKey,
                      bytes(R"({"outputFormatID":"public.tiff","resizeRule":{"original":{}},
        "allowUpscaling":false,"metadataPolicy":"stripPrivateData","colorPolicy":"convertToSRGB",
        "multipleImagePolicy":"askThenFirst","outputRule":{"sourceDirectory":{}},
        "existingFilePolicy":"keepBoth"})"));
    const ConversionSettings withoutQuality = store.loadImageSettings();
    EXPECT_EQ(withoutQuality.outputFormatID, "public.tiff");
    EXPECT_FALSE(withoutQuality.quality.has_value()) << "absent quality is none, not 0.82";
}

TEST_F(SettingsStoreTest, VideoEntriesAreNormalisedOnLoadAndSave) {
    struct Row {
        const char* stored;
        VideoExportSettings expected;
    };
    const Row rows[] = {
        {R"({"mode":"h264","resolution":"hd720"})",
         VideoExportSettings(VideoExportMode::h264, VideoExportResolution::hd720)},
        {R"({"mode":"h264","resolution":"original","videoBitrate":300000000})",
         VideoExportSettings(VideoExportMode::h264, VideoExportResolution::original, 200'000'000)},
        {R"({"resolution":"original"})", VideoExportSettings()},
    };
    for (const Row& row : rows) {
        defaults->setData(videoKey, bytes(row.stored));
        EXPECT_EQ(store.loadVideoSettings(), row.expected) << row.stored;
        EXPECT_TRUE(store.loadVideoSettings().preserveSubtitles) << row.stored;
    }

    VideoExportSettings passthroughWithBitrate;
    passthroughWithBitrate.videoBitrate = 5'000'000; // assigned directly, not normalised
    store.saveVideoSettings(passthroughWithBitrate);
    EXPECT_EQ(storedText(*defaults, videoKey).find("videoBitrate"), std::string::npos);
}

TEST(UserDefaultsTest, ValuesKeepTheirKindAcrossARestart) {
    TempDir dir;
    {
        platform::UserDefaults defaults(dir / "kinds.conf");
        defaults.setData("bytes", QByteArray("\x00\x01text", 6));
        defaults.setValue("text", QString("hello"));
        defaults.setDictionary("map", {{"/a/b", QByteArray("xy")}});
    }
    platform::UserDefaults reopened(dir / "kinds.conf");
    EXPECT_EQ(reopened.data("bytes"), QByteArray("\x00\x01text", 6));
    EXPECT_FALSE(reopened.data("text").has_value()) << "text is not bytes";
    EXPECT_EQ(reopened.value("text").toString(), "hello");
    ASSERT_TRUE(reopened.dictionary("map").has_value());
    EXPECT_EQ(reopened.dictionary("map")->value("/a/b").toByteArray(), QByteArray("xy"));
    EXPECT_FALSE(reopened.dictionary("bytes").has_value());
}

TEST(UserDefaultsTest, AGarbageFileReadsAsEmptyAndIsReplacedByTheNextWrite) {
    TempDir dir;
    {
        std::ofstream garbage(dir / "broken.conf", std::ios::binary);
        garbage << "\x01\x02[[[=\n@ByteArray(\nconversion-settings-v1=@Variant(\\0\\0)\n";
    }
    auto defaults = std::make_shared<platform::UserDefaults>(dir / "broken.conf");
    SettingsStore store(defaults);
    EXPECT_EQ(store.loadImageSettings(), SettingsStore::defaultImageSettings());
    store.saveImageSettings(SettingsStore::defaultImageSettings());
    defaults->sync();
    EXPECT_EQ(SettingsStore(std::make_shared<platform::UserDefaults>(dir / "broken.conf"))
                  .loadImageSettings(),
              SettingsStore::defaultImageSettings());
}

} // namespace
} // namespace corvane
