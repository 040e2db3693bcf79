/*
 * Tests the import-panel option builders, the panel runners, the updater controller's eligibility
 * check and the update feed evaluator. A fake panel stands in for the platform dialog: it records
 * each options value it receives and hands back a copy of a preset answer, so the runners can be
 * checked for the order they pass through and for an empty result on cancel. The updater test
 * builds a bundle from one JSON dictionary per case and checks whether a controller exists. The
 * feed test calls the static evaluator directly with feed text and a current version.
 */
#include "Corvane/platform/Bundle.h"
#include "Corvane/shell/ImportPanels.h"
#include "Corvane/shell/UpdaterController.h"

#include <QJsonObject>
#include <gtest/gtest.h>

namespace corvane {
namespace {

// Answers like a panel without a window and records what it was shown.
class FakeImportPanel final : public platform::ImportPanel {
public:
    // Returned on each choose call; an empty vector stands for a cancelled panel.
    std::vector<std::filesystem::path> answer;
    // Gets one entry per choose call, in call order, so a test can count the panels shown and read
    // each one's title.
    std::vector<platform::ImportPanelOptions> shown;

    QCoro::Task<std::vector<std::filesystem::path>>
    choose(platform::ImportPanelOptions options) override {
        shown.push_back(options);
        // Returns a copy, so the test can still compare the result with answer afterwards.
        co_return std::vector(answer);
    }
};

// Returns the space-separated patterns between the parentheses of the single filter, taking the
// closing parenthesis to be the last character. For "Images (*.jpg *.png)", size 20, open is 7,
// and mid(8, 20 - 7 - 2 = 11) gives "*.jpg *.png".
QStringList patternsOf(const platform::ImportPanelOptions& options) {
    // Fails the calling test but still returns; if there is no filter, value(0) yields an empty
    // QString instead of reading out of range.
    EXPECT_EQ(options.nameFilters.size(), 1);
    const QString filter = options.nameFilters.value(0);
    const auto open = filter.indexOf(QLatin1Char('('));
    return filter.mid(open + 1, filter.size() - open - 2).split(QLatin1Char(' '));
}

TEST(ImportPanels, OfferVideosOrImagesInBothLetterCases) {
    const auto videos = importVideosPanelOptions();
    EXPECT_EQ(videos.title, QStringLiteral("Import videos"));
    EXPECT_EQ(videos.prompt, QStringLiteral("Import"));
    const QStringList videoPatterns = patternsOf(videos);
    // Both letter cases are required, so files with upper-case extensions are offered as well.
    for (const char* pattern : {"*.mkv", "*.MKV", "*.mov", "*.MOV", "*.mp4", "*.m4v"}) {
        EXPECT_TRUE(videoPatterns.contains(QString::fromLatin1(pattern))) << pattern;
    }
    // Image and document patterns must not appear in the video filter.
    EXPECT_FALSE(videoPatterns.contains(QStringLiteral("*.jpg")));
    EXPECT_FALSE(videoPatterns.contains(QStringLiteral("*.pdf")));

    const auto images = importImagesPanelOptions();
    EXPECT_EQ(images.title, QStringLiteral("Import images"));
    EXPECT_EQ(images.prompt, QStringLiteral("Import"));
    const QStringList imagePatterns = patternsOf(images);
    for (const char* pattern : {"*.jpg", "*.JPG", "*.png", "*.heic", "*.pdf", "*.PDF"}) {
        EXPECT_TRUE(imagePatterns.contains(QString::fromLatin1(pattern))) << pattern;
    }
    EXPECT_FALSE(imagePatterns.contains(QStringLiteral("*.mov")));
}

TEST(ImportPanels, ReturnThePanelsFilesInOrderAndNothingWhenCancelled) {
    FakeImportPanel panel;
    panel.answer = {"/photos/b.jpg", "/photos/a.jpg"};
    // The answer lists b before a and comes back unchanged, so the runner does not sort the paths.
    EXPECT_EQ(QCoro::waitFor(runImportImagesPanel(panel)), panel.answer);
    ASSERT_EQ(panel.shown.size(), 1u);
    EXPECT_EQ(panel.shown[0].title, QStringLiteral("Import images"));

    panel.answer.clear();
    // An empty answer, as from a cancelled panel, gives an empty result, and the videos panel is
    // still recorded as shown.
    EXPECT_TRUE(QCoro::waitFor(runImportVideosPanel(panel)).empty());
    EXPECT_EQ(panel.shown.back().title, QStringLiteral("Import videos"));
}

TEST(UpdaterController, ExistsOnlyWithAnHttpsFeedAndANonBlankKey) {
    struct Case {
        const char* name;
        QJsonObject info;
        bool present;
    };
    // Reading the keys from the controller's constants keeps the cases in step with the keys it
    // looks up.
    const QString feed = QString::fromLatin1(UpdaterController::feedURLKey);
    const QString key = QString::fromLatin1(UpdaterController::publicKeyKey);
    const QString good = QStringLiteral("https://updates.example.org/feed.json");
    // Together the cases state the rules: both values must be strings, and the key is trimmed of
    // whitespace before the blank check. The feed must be an https URL exactly as given, with no
    // trimming.
    const Case cases[] = {
        {"neither", {}, false},
        {"no key", {{feed, good}}, false},
        {"no feed", {{key, "abc"}}, false},
        {"key not a string", {{feed, good}, {key, 42}}, false},
        {"feed not a string", {{feed, true}, {key, "abc"}}, false},
        {"blank key", {{feed, good}, {key, "  \n\t "}}, false},
        {"empty feed", {{feed, ""}, {key, "abc"}}, false},
        {"plain http feed", {{feed, "http://updates.example.org/f"}, {key, "abc"}}, false},
        {"file feed", {{feed, "file:///tmp/feed.json"}, {key, "abc"}}, false},
        {"padded feed is not trimmed", {{feed, " " + good}, {key, "abc"}}, false},
        {"padded key is trimmed", {{feed, good}, {key, "\n  abc  \n"}}, true},
        {"both usable", {{feed, good}, {key, "abc"}}, true},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh bundle built from its own dictionary; only a usable pair yields a
        // non-null controller.
        const UpdaterController updater{platform::Bundle(c.info)};
        EXPECT_EQ(updater.controller() != nullptr, c.present) << c.name;
    }
}

TEST(UpdaterController, ShippedDictionaryHasNoUpdater) {
    // The main bundle must carry no usable feed and key. Its name entry shows that the real
    // dictionary was read and not an empty one.
    EXPECT_EQ(UpdaterController(platform::Bundle::main()).controller(), nullptr);
    EXPECT_EQ(platform::Bundle::main().string(QStringLiteral("name")),
              QStringLiteral("PlumoxEdit"));
}

TEST(UpdateChecker, ComparesTheFeedsVersionAndOffersOnlyHttpsPages) {
    using Kind = platform::UpdateChecker::Outcome::Kind;
    using platform::UpdateChecker;
    // 1.10.0 is newer than 1.9.2 only when versions are compared part by part as numbers; a plain
    // text comparison would rank it lower.
    const auto newer =
        UpdateChecker::evaluateFeed(R"({"version":"1.10.0","url":"https://x.org/dl"})", "1.9.2");
    EXPECT_EQ(newer.kind, Kind::updateAvailable);
    EXPECT_EQ(newer.version, QStringLiteral("1.10.0"));
    EXPECT_EQ(newer.downloadPage, QUrl(QStringLiteral("https://x.org/dl")));

    EXPECT_EQ(UpdateChecker::evaluateFeed(R"({"version":"1.9.2"})", "1.9.2").kind, Kind::upToDate);
    // An older feed version, 0.9 against 1.0, also counts as up to date, not as an update.
    EXPECT_EQ(UpdateChecker::evaluateFeed(R"({"version":"0.9"})", "1.0").kind, Kind::upToDate);
    // Feed text that is not JSON is reported as a failure, not as up to date.
    EXPECT_EQ(UpdateChecker::evaluateFeed("<html>", "1.0").kind, Kind::failed);
    // A plain http download page is not offered: downloadPage stays empty.
    EXPECT_TRUE(UpdateChecker::evaluateFeed(R"({"version":"2","url":"http://x.org/dl"})", "1.0")
                    .downloadPage.isEmpty());
}

} // namespace
} // namespace corvane
