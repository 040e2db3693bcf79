/*
 * Tests the resize and quality helpers under the inspector's editors. ResizeEditing turns mode
 * picks, typed numbers and box sides into new settings, and gives the single integer a rule shows.
 * It also returns a refusal reason when a rule passes 65,535 pixels on a side or 1,000 percent.
 * QualityValue maps stored quality to the slider value and to percentage text. The editing helpers
 * return whole settings, so the tests compare resizeRule and confirm the output format survives
 * untouched.
 */
#include "Corvane/inspector/QualityValue.h"
#include "Corvane/inspector/ResizeMode.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace corvane {
namespace {

// Settings with a known output format, so each edit can be checked for leaving unrelated fields
// alone.
ConversionSettings withRule(ResizeRule rule, bool upscaling = false) {
    ConversionSettings settings;
    settings.outputFormatID = "public.jpeg";
    settings.resizeRule = std::move(rule);
    settings.allowUpscaling = upscaling;
    return settings;
}

TEST(ResizeModeTest, PickingAModeStoresItsDefaultWhateverWasThere) {
    struct Row {
        ResizeMode mode;
        const char* title;
        ResizeRule stored;
    };
    const Row rows[] = {
        {ResizeMode::original, "Original dimensions", ResizeRule::original()},
        {ResizeMode::percentage, "Percentage", ResizeRule::percentage(50)},
        {ResizeMode::maxWidth, "Maximum width", ResizeRule::maxWidth(1920)},
        {ResizeMode::maxHeight, "Maximum height", ResizeRule::maxHeight(1080)},
        {ResizeMode::maxLongEdge, "Maximum long edge", ResizeRule::maxLongEdge(1920)},
        {ResizeMode::maxShortEdge, "Maximum short edge", ResizeRule::maxShortEdge(1080)},
        {ResizeMode::fitWithin, "Fit within", ResizeRule::fitWithin({1920, 1080})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        // The title is the user-facing name, and the raw value must round-trip back to the same
        // mode.
        EXPECT_EQ(title(row.mode), row.title);
        EXPECT_EQ(resizeModeFromRawValue(rawValue(row.mode)), row.mode);
        // Re-picking the current mode, or any other, resets the value.
        for (const ResizeRule& before : {ResizeRule::percentage(13), ResizeRule::maxWidth(77),
                                         ResizeRule::fitWithin({5, 6})}) {
            const ConversionSettings after = ResizeEditing::pickMode(withRule(before), row.mode);
            EXPECT_EQ(after.resizeRule, row.stored);
            EXPECT_EQ(after.outputFormatID, "public.jpeg"); // nothing else touched
        }
        // Each stored default maps back to its own mode, so the picker shows what was just picked.
        EXPECT_EQ(resizeMode(row.stored), row.mode);
    }
    // Raw values are not the titles: the title "Percentage" is rejected, as is an empty string.
    EXPECT_EQ(resizeModeFromRawValue("Percentage"), std::nullopt);
    EXPECT_EQ(resizeModeFromRawValue(""), std::nullopt);
}

TEST(ResizeModeTest, TypedValuesBelowOneStoreOneAndKeepTheCase) {
    struct Row {
        ResizeRule before;
        std::int64_t typed;
        ResizeRule after;
    };
    // Zero, negatives and even the smallest int64 clamp up to 1 without overflow, and the rule's
    // kind never changes; an original rule has no value, so a typed 40 leaves it original.
    const Row rows[] = {
        {ResizeRule::percentage(50), 75, ResizeRule::percentage(75)},
        {ResizeRule::percentage(50), 0, ResizeRule::percentage(1)},
        {ResizeRule::maxWidth(1920), -5, ResizeRule::maxWidth(1)},
        {ResizeRule::maxHeight(1080), 2500, ResizeRule::maxHeight(2500)},
        {ResizeRule::maxLongEdge(1920), 0, ResizeRule::maxLongEdge(1)},
        {ResizeRule::maxShortEdge(1080), std::numeric_limits<std::int64_t>::min(),
         ResizeRule::maxShortEdge(1)},
        {ResizeRule::original(), 40, ResizeRule::original()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        EXPECT_EQ(ResizeEditing::setValue(withRule(row.before), row.typed).resizeRule, row.after);
    }
}

TEST(ResizeModeTest, EditingOneSideOfTheBoxKeepsTheOther) {
    ConversionSettings settings = withRule(ResizeRule::fitWithin({1920, 1080}));
    // Each side is set on its own, so the height call keeps the 800 width: the box becomes 800 by
    // 600.
    settings = ResizeEditing::setFitSide(settings, FitSide::width, 800);
    settings = ResizeEditing::setFitSide(settings, FitSide::height, 600);
    EXPECT_EQ(settings.resizeRule, ResizeRule::fitWithin({800, 600}));
    // A negative side clamps to 1 just as a single value does, and the other side stays 600.
    settings = ResizeEditing::setFitSide(settings, FitSide::width, -3);
    EXPECT_EQ(settings.resizeRule, ResizeRule::fitWithin({1, 600}));
}

TEST(ResizeModeTest, ShownValueTruncatesStoredPercentages) {
    // Stored percentages are cut toward zero: 66.9 shows 66 and -0.5 shows 0. 1e300 saturates at
    // the int64 maximum, while NaN and a two-sided box have no single shown value.
    EXPECT_EQ(ResizeEditing::shownValue(ResizeRule::percentage(66.9)), 66);
    EXPECT_EQ(ResizeEditing::shownValue(ResizeRule::percentage(-0.5)), 0);
    EXPECT_EQ(ResizeEditing::shownValue(ResizeRule::percentage(1e300)),
              std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(ResizeEditing::shownValue(ResizeRule::percentage(std::nan(""))), std::nullopt);
    EXPECT_EQ(ResizeEditing::shownValue(ResizeRule::maxWidth(640)), 640);
    EXPECT_EQ(ResizeEditing::shownValue(ResizeRule::fitWithin({2, 3})), std::nullopt);
}

TEST(ResizeModeTest, EntriesThatWouldAskForMoreThanTheEngineWritesAreRefused) {
    // With upscaling, 8000 at 1,000 percent becomes 80,000 wide, over the cap; without it the
    // image keeps 8000. A 100-wide image capped to width 1000 scales by 10 to 100,000 high, while
    // a long edge of 65,535 keeps it within bounds.
    const PixelSize landscape{8000, 6000};
    const PixelSize tall{100, 10000};
    struct Row {
        const char* name;
        ConversionSettings candidate;
        std::optional<PixelSize> source;
        bool refused;
    };
    // Without a source only the rule itself is judged: pixels and box sides may reach 65,535,
    // percentages 1,000, and NaN is refused outright.
    const Row rows[] = {
        {"pixels at the cap", withRule(ResizeRule::maxWidth(65535)), std::nullopt, false},
        {"pixels above the cap", withRule(ResizeRule::maxLongEdge(65536)), std::nullopt, true},
        {"box side above the cap", withRule(ResizeRule::fitWithin({1920, 70000})), std::nullopt,
         true},
        {"percent at its bound", withRule(ResizeRule::percentage(1000)), std::nullopt, false},
        {"percent above its bound", withRule(ResizeRule::percentage(1001)), std::nullopt, true},
        {"percent NaN", withRule(ResizeRule::percentage(std::nan(""))), std::nullopt, true},
        {"upscaled past the cap", withRule(ResizeRule::percentage(1000), true), landscape, true},
        {"same without upscaling", withRule(ResizeRule::percentage(1000), false), landscape, false},
        {"tall image, width rule", withRule(ResizeRule::maxWidth(1000), true), tall, true},
        {"tall image, long edge", withRule(ResizeRule::maxLongEdge(65535), true), tall, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Only the presence of a reason is compared here; the wording is checked through the
        // editor.
        const auto reason = ResizeEditing::refusal(row.candidate, row.source);
        EXPECT_EQ(reason.has_value(), row.refused);
    }
}

TEST(QualityValueTest, SliderStoresTwoDecimalsAndTheTextTruncates) {
    // With no stored quality the slider shows 0.82.
    EXPECT_DOUBLE_EQ(QualityValue::shown(std::nullopt), 0.82);
    EXPECT_DOUBLE_EQ(QualityValue::shown(0.4), 0.4);
    // Storing keeps two decimals: 0.825 becomes 0.83, 0.8249 becomes 0.82, and 0.05 stays 0.05.
    EXPECT_DOUBLE_EQ(QualityValue::stored(0.825), 0.83);
    EXPECT_DOUBLE_EQ(QualityValue::stored(0.8249), 0.82);
    EXPECT_DOUBLE_EQ(QualityValue::stored(0.05), 0.05);

    struct Row {
        double quality;
        const char* text;
    };
    // The text cuts toward zero rather than rounding, so 0.999 is 99% and 0.8249 is 82%. 0.29 and
    // 0.57 still read 29% and 57% although their doubles lie just below those values. NaN and
    // infinity show 0%.
    const Row rows[] = {
        {0.82, "82%"},        {0.29, "29%"},
        {0.57, "57%"},        {0.58, "58%"},
        {0.8249, "82%"},      {0.999, "99%"},
        {1.0, "100%"},        {0.05, "5%"},
        {std::nan(""), "0%"}, {std::numeric_limits<double>::infinity(), "0%"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.quality);
        EXPECT_EQ(QualityValue::percentText(row.quality), row.text);
    }
}

} // namespace
} // namespace corvane
