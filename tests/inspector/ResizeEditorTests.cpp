/*
 * Drives a ResizeEditor as a user would, through its mode picker, integer fields and upscaling
 * box, and checks what it writes and shows. The fixture stands in for the model: each edited
 * signal stores the new settings, counts a write and refreshes the editor with them, so every test
 * sees the round trip the form makes. Children are found by object name inside the owning
 * FormSection. Visibility is judged relative to that section, so only the focus tests need a shown
 * window.
 */
#include "Corvane/inspector/FormSection.h"
#include "Corvane/inspector/IntegerField.h"
#include "Corvane/inspector/MonoValue.h"
#include "Corvane/inspector/ResizeEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace corvane {
namespace {

// The editor over a stand-in for the model's settings field: every edit is
// stored, counted and shown again, as the form does with the model.
class ResizeEditorTest : public ::testing::Test {
protected:
    // The section owns the editor as its parent; section is declared before editor, so it already
    // exists when this initialiser runs.
    ResizeEditorTest() : editor(new ResizeEditor(section.get())) {
        stored.outputFormatID = "public.jpeg";
        // Refreshing with the stored settings, as the model would, makes the fields show clamped
        // values after each commit.
        QObject::connect(editor, &ResizeEditor::edited, [this](const ConversionSettings& s) {
            stored = s;
            ++writes;
            editor->refresh(stored, source);
        });
        // The first refresh fills the fields before any test touches them.
        editor->refresh(stored, source);
    }

    // Sets the rule, upscaling flag and source directly without counting a write, as when the
    // model changes from elsewhere.
    void show(ResizeRule rule, std::optional<PixelSize> size = std::nullopt,
              bool upscaling = false) {
        stored.resizeRule = std::move(rule);
        stored.allowUpscaling = upscaling;
        source = size;
        editor->refresh(stored, source);
    }

    // A missing child is reported by name as a non-fatal failure.
    template <class W> W* child(const char* name) const {
        W* widget = section->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // The enum's value is used as the combo index, so the picker's items must be in ResizeMode
    // order; activated is emitted by hand because setCurrentIndex alone does not emit it.
    void pick(ResizeMode mode) {
        auto* picker = child<QComboBox>("resizePicker");
        const int index = static_cast<int>(mode);
        picker->setCurrentIndex(index);
        Q_EMIT picker->activated(index);
    }

    // Types into a field as a user would and presses Return.
    void type(const char* field, const QString& text) {
        // Selecting everything first makes the typed text replace the field's value rather than
        // add to it.
        auto* edit = child<IntegerField>(field);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    // Visibility relative to the section still works while the section itself is not shown.
    bool shown(const char* name) const { return child<QWidget>(name)->isVisibleTo(section.get()); }
    QString text(const char* field) const { return child<QLineEdit>(field)->text(); }

    std::unique_ptr<FormSection> section =
        std::make_unique<FormSection>(QStringLiteral("Dimensions"));
    ResizeEditor* editor;
    ConversionSettings stored;
    std::optional<PixelSize> source;
    int writes = 0;
};

TEST_F(ResizeEditorTest, PicksStoreTheModeDefaultAndShowItsRow) {
    pick(ResizeMode::percentage);
    EXPECT_EQ(stored.resizeRule, ResizeRule::percentage(50));
    EXPECT_TRUE(shown("Percent"));
    EXPECT_FALSE(shown("Pixels"));
    EXPECT_EQ(text("Percent"), "50");

    pick(ResizeMode::fitWithin);
    EXPECT_EQ(stored.resizeRule, ResizeRule::fitWithin({1920, 1080}));
    // Pixel values are shown with the locale's grouping, so 1920 reads "1,920" here.
    EXPECT_EQ(text("W"), "1,920");
    EXPECT_EQ(text("H"), "1,080");
    EXPECT_FALSE(shown("Percent"));

    pick(ResizeMode::maxShortEdge);
    EXPECT_EQ(stored.resizeRule, ResizeRule::maxShortEdge(1080));
    EXPECT_EQ(text("Pixels"), "1,080");
    // Each of the three picks changed the mode, so each wrote once.
    EXPECT_EQ(writes, 3);

    // The mode already chosen: nothing is written, the typed value stays.
    type("Pixels", "700");
    ASSERT_EQ(writes, 4);
    // Re-picking the current mode writes nothing here, so the typed 700 survives, even though
    // ResizeEditing::pickMode on its own would reset it.
    pick(ResizeMode::maxShortEdge);
    EXPECT_EQ(writes, 4);
    EXPECT_EQ(stored.resizeRule, ResizeRule::maxShortEdge(700));
}

TEST_F(ResizeEditorTest, TypedEntriesAreStoredClampedOrRefusedWithAReason) {
    struct Row {
        const char* typed;
        std::optional<ResizeRule> stored; // none: refused, nothing written
        const char* reason;
    };
    // Below one clamps to one, and 65,535 is the largest accepted; grouped text such as "2,500"
    // reads as 2500. Larger, non-numeric, empty, exponent or int64-overflowing text is refused
    // with a reason and writes nothing.
    const Row rows[] = {
        {"640", ResizeRule::maxWidth(640), ""},
        {"2,500", ResizeRule::maxWidth(2500), ""},
        {"0", ResizeRule::maxWidth(1), ""},
        {"-5", ResizeRule::maxWidth(1), ""},
        {"65535", ResizeRule::maxWidth(65535), ""},
        {"65536", std::nullopt, "Enter a size of at most 65,535 pixels."},
        {"abc", std::nullopt, "Enter a whole number."},
        {"", std::nullopt, "Enter a whole number."},
        {"1e309", std::nullopt, "Enter a whole number."},
        {"99999999999999999999", std::nullopt, "Enter a whole number."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed);
        // Each row starts from a stored 1234 with the count reset, so the rows do not depend on
        // one another.
        show(ResizeRule::maxWidth(1234));
        writes = 0;
        type("Pixels", QString::fromLatin1(row.typed));
        EXPECT_EQ(writes, row.stored ? 1 : 0);
        EXPECT_EQ(stored.resizeRule, row.stored.value_or(ResizeRule::maxWidth(1234)));
        // An accepted entry clears the refusal, so the message is empty for every stored row.
        EXPECT_EQ(editor->refusal(), QString::fromLatin1(row.reason));
        // A refused entry shows the stored value again.
        EXPECT_EQ(text("Pixels"), QLocale().toString(static_cast<qlonglong>(
                                      *ResizeEditing::shownValue(stored.resizeRule))));
    }

    // Percentages have their own bound of 1,000, and a later valid entry clears the earlier
    // refusal.
    show(ResizeRule::percentage(50));
    type("Percent", "1001");
    EXPECT_EQ(editor->refusal(), "Enter a percentage of at most 1,000.");
    EXPECT_EQ(stored.resizeRule, ResizeRule::percentage(50));
    type("Percent", "250");
    EXPECT_EQ(stored.resizeRule, ResizeRule::percentage(250));
    EXPECT_EQ(editor->refusal(), "");
}

TEST_F(ResizeEditorTest, OnlyAnEditedFieldCommits) {
    show(ResizeRule::maxHeight(1080));
    auto* field = child<IntegerField>("Pixels");
    // Return on an untouched field, and an editingFinished without an edit, must not write.
    QTest::keyClick(field, Qt::Key_Return);
    Q_EMIT field->editingFinished(); // leaving the field without an edit
    EXPECT_EQ(writes, 0);
    // Text that parses to the stored 1080 counts as no change.
    type("Pixels", "1,080"); // the stored value again
    EXPECT_EQ(writes, 0);
}

TEST_F(ResizeEditorTest, LeavingAnEditedFieldCommitsIt) {
    show(ResizeRule::fitWithin({1920, 1080}));
    // Focus only moves in an active window, so the section is shown and awaited.
    section->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(section.get()));
    auto* width = child<IntegerField>("W");
    width->setFocus();
    width->selectAll();
    QTest::keyClicks(width, "1280");
    EXPECT_EQ(writes, 0); // typing alone writes nothing
    // Moving focus to the height ends the width edit and commits 1280, keeping the height at 1080.
    child<IntegerField>("H")->setFocus();
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(stored.resizeRule, ResizeRule::fitWithin({1280, 1080}));
}

TEST_F(ResizeEditorTest, EditingWidthThenHeightKeepsBoth) {
    show(ResizeRule::fitWithin({1920, 1080}));
    type("W", "800");
    type("H", "600");
    EXPECT_EQ(stored.resizeRule, ResizeRule::fitWithin({800, 600}));
    // Zero on the width clamps to one while the height stays 600, making three commits in all.
    type("W", "0");
    EXPECT_EQ(stored.resizeRule, ResizeRule::fitWithin({1, 600}));
    EXPECT_EQ(writes, 3);
}

TEST_F(ResizeEditorTest, OutputResolutionFollowsRuleSourceAndUpscaling) {
    struct Row {
        ResizeRule rule;
        bool upscaling;
        std::optional<PixelSize> source;
        const char* text; // empty: no row
    };
    const PixelSize source4x3{4000, 3000};
    // With 4000 by 3000, 50 percent gives 2000 by 1500, and fitting 1920 by 1080 is limited by
    // height (scale 0.36), giving 1440 by 1080. A 6000 max width keeps 4000 by 3000 unless
    // upscaling scales it by 1.5 to 6000 by 4500. Original keeps the source size, and with no
    // source the row is hidden.
    const Row rows[] = {
        {ResizeRule::percentage(50), false, source4x3, "2,000 × 1,500 px"},
        {ResizeRule::fitWithin({1920, 1080}), false, source4x3, "1,440 × 1,080 px"},
        {ResizeRule::maxWidth(6000), false, source4x3, "4,000 × 3,000 px"},
        {ResizeRule::maxWidth(6000), true, source4x3, "6,000 × 4,500 px"},
        {ResizeRule::original(), true, PixelSize{1200, 800}, "1,200 × 800 px"},
        {ResizeRule::percentage(50), false, std::nullopt, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        show(row.rule, row.source, row.upscaling);
        EXPECT_EQ(shown("outputResolution"), row.source.has_value());
        if (row.source) {
            EXPECT_EQ(child<MonoValue>("outputResolution")->text(), QString::fromUtf8(row.text));
        }
    }
}

TEST_F(ResizeEditorTest, OriginalDisablesUpscalingWithoutChangingIt) {
    // Original disables the box without clearing its stored tick and shows a note instead.
    show(ResizeRule::original(), std::nullopt, true);
    auto* upscaling = child<QCheckBox>("allowUpscaling");
    EXPECT_FALSE(upscaling->isEnabled());
    EXPECT_TRUE(upscaling->isChecked());
    EXPECT_TRUE(shown("originalNote"));
    EXPECT_EQ(child<QLabel>("originalNote")->text(), "Pixels are not resampled.");

    // Back in a resizing mode the box is enabled again; one click writes once and stores the tick.
    show(ResizeRule::maxWidth(100));
    upscaling->click();
    EXPECT_TRUE(stored.allowUpscaling);
    EXPECT_EQ(writes, 1);
}

TEST_F(ResizeEditorTest, EntryThatWouldMakeTheSelectedImageTooLargeIsRefused) {
    // A 40000-wide image at 200 percent with upscaling would be 80,000 pixels, so nothing is
    // written; 150 percent gives 60,000 and is stored.
    show(ResizeRule::percentage(100), PixelSize{40000, 20000}, true);
    type("Percent", "200");
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(editor->refusal(),
              "The selected image would be larger than 65,535 pixels on a side.");
    type("Percent", "150");
    EXPECT_EQ(stored.resizeRule, ResizeRule::percentage(150));
}

// The cap holds wherever the target can grow: selecting a larger image and
// ticking "Allow upscaling" meet it with the entry's message.
TEST_F(ResizeEditorTest, ALargerImageOrUpscalingPastTheCapIsSaidTheSameWay) {
    const QString cap = "The selected image would be larger than 65,535 pixels on a side.";
    // 20000 at 200 percent is 40,000, within the cap; a 40000-wide source would reach 80,000, so a
    // refresh alone raises the refusal with no typing.
    show(ResizeRule::percentage(200), PixelSize{20000, 10000}, true);
    EXPECT_EQ(editor->refusal(), "");
    show(ResizeRule::percentage(200), PixelSize{40000, 20000}, true); // a larger image selected
    EXPECT_EQ(editor->refusal(), cap);
    show(ResizeRule::percentage(200), PixelSize{20000, 10000}, true); // a smaller one again
    EXPECT_EQ(editor->refusal(), "");

    // Without upscaling a 40000 source keeps its size, so nothing is refused until the box is
    // ticked.
    show(ResizeRule::percentage(200), PixelSize{40000, 20000});
    EXPECT_EQ(editor->refusal(), "") << "without upscaling the image keeps its size";
    auto* upscaling = child<QCheckBox>("allowUpscaling");
    // Ticking would make the image 80,000 pixels wide, so the editor writes nothing, leaves the
    // box unticked and shows the cap message.
    upscaling->click();
    EXPECT_EQ(writes, 0) << "80,000 pixels wide is refused";
    EXPECT_FALSE(upscaling->isChecked());
    EXPECT_EQ(editor->refusal(), cap);
}

} // namespace
} // namespace corvane
