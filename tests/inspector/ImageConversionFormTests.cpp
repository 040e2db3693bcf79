/*
 * Drives the image conversion form through its widgets and checks what reaches the model, what is
 * saved and what is shown. Each test builds an InspectorWorld whose model, defaults store and view
 * are wired together. Widget changes flow to the model, and model changes are pushed back into the
 * widgets. choose imitates a user pick by setting the index and emitting activated by hand. saved
 * reads the settings back from the defaults store, as the next run would.
 */
#include "Corvane/inspector/DestinationSection.h"
#include "Corvane/inspector/FormSection.h"
#include "Corvane/inspector/InspectorNote.h"
#include "Corvane/inspector/MonoValue.h"
#include "Corvane/inspector/PreviewSummary.h"
#include "Corvane/inspector/ResizeEditor.h"
#include "Corvane/model/SettingsStore.h"
#include "tests/inspector/InspectorTestWorld.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <gtest/gtest.h>

namespace corvane::inspectortest {
namespace {

// Visibility is judged relative to top, so checks work even though the view itself is never shown.
bool shownIn(const QWidget* widget, const QWidget* top) {
    return widget->isVisibleTo(top);
}

void choose(QComboBox* combo, const QString& data) {
    const int index = combo->findData(data);
    // A failed ASSERT returns from this helper only. The calling test goes on after a missing
    // item.
    ASSERT_GE(index, 0) << data.toStdString();
    combo->setCurrentIndex(index);
    // The form reacts to activated, the user-pick signal, which setCurrentIndex alone does not
    // emit.
    Q_EMIT combo->activated(index);
}

// Looks items up by integer data, for pickers whose items carry enum values cast to int.
void choose(QComboBox* combo, int caseValue) {
    const int index = combo->findData(caseValue);
    combo->setCurrentIndex(index);
    Q_EMIT combo->activated(index);
}

class ImageConversionFormTest : public ::testing::Test {
protected:
    InspectorWorld world;
    ImageConversionForm& form = world.form();
    QWidget* top = world.view.get();

    // The settings as the next run will read them back.
    ConversionSettings saved() const {
        // sync flushes pending writes, so data() returns what a new run would load.
        world.defaults->sync();
        return decodeConversionSettings(
            world.defaults->data(QString::fromLatin1(conversionSettingsDefaultsKey))
                ->toStdString());
    }
};

TEST_F(ImageConversionFormTest, FormatPickShowsQualityAndTheFormatsNote) {
    struct Row {
        const char* identifier;
        bool quality;
        const char* note; // empty: none
    };
    const Row rows[] = {
        {"public.png", false, ""},
        {"public.jpeg", true, ""},
        {"org.webmproject.webp", true,
         "WebP preserves the color profile, but EXIF and XMP may not be carried across."},
        {"public.tiff", false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.identifier);
        choose(form.formatPicker(), QString::fromLatin1(row.identifier));
        EXPECT_EQ(world.model->settings().outputFormatID, row.identifier);
        EXPECT_EQ(shownIn(form.qualitySection(), top), row.quality);
        // An empty note string in a row means no note is expected.
        EXPECT_EQ(shownIn(form.metadataNote(), top), row.note[0] != '\0');
        if (row.note[0] != '\0') {
            EXPECT_EQ(form.metadataNote()->text(), row.note);
            EXPECT_EQ(form.metadataNote()->symbol(), "info.circle");
        }
    }
    // A stored format the catalog does not know: no quality, no note.
    world.model->mutateSettings([](ConversionSettings& s) { s.outputFormatID = "public.heic"; });
    EXPECT_FALSE(shownIn(form.qualitySection(), top));
    EXPECT_FALSE(shownIn(form.metadataNote(), top));
    EXPECT_EQ(form.formatPicker()->currentIndex(), -1);
}

TEST_F(ImageConversionFormTest, FormatMenuGroupsCommonAndMoreWithUnselectableHeaders) {
    QComboBox* picker = form.formatPicker();
    std::vector<QString> items;
    for (int i = 0; i < picker->count(); ++i) {
        items.push_back(picker->itemText(i));
    }
    EXPECT_EQ(items, (std::vector<QString>{"Common", "PNG", "JPEG", "TIFF", "More", "WebP"}));
    const auto* model = picker->model();
    // The "Common" and "More" headers sit in the list but are neither enabled nor selectable, so
    // picks land only on formats.
    EXPECT_FALSE(model->flags(model->index(0, 0)) & Qt::ItemIsEnabled);
    EXPECT_FALSE(model->flags(model->index(4, 0)) & Qt::ItemIsSelectable);
}

TEST_F(ImageConversionFormTest, QualitySliderStoresHundredthsAndTextTruncates) {
    choose(form.formatPicker(), QStringLiteral("public.jpeg"));
    world.model->mutateSettings([](ConversionSettings& s) { s.quality.reset(); });
    // With quality reset, the slider shows 8200 in steps of 1/10000, which is 0.82.
    EXPECT_EQ(form.qualitySlider()->value(), 8200);
    EXPECT_EQ(form.qualityText()->text(), "82%");

    form.qualitySlider()->setValue(8250);
    // 8250 stores 0.83 and 8249 stores 0.82: the slider value is rounded to hundredths before it
    // is stored.
    EXPECT_EQ(world.model->settings().quality, 0.83);
    EXPECT_EQ(form.qualityText()->text(), "83%");
    form.qualitySlider()->setValue(8249);
    EXPECT_EQ(world.model->settings().quality, 0.82);

    // In binary floating point, 0.29 * 100 is 28.999…, so the shown text must round to 29% rather
    // than cut it to 28%.
    for (double stored : {0.29, 0.57, 0.58}) {
        world.model->mutateSettings([stored](ConversionSettings& s) { s.quality = stored; });
        EXPECT_EQ(form.qualityText()->text(),
                  QString::number(static_cast<int>(std::lround(stored * 100))) + "%");
    }
}

TEST_F(ImageConversionFormTest, EachChangeSavesOnceAndRestartsThePreviewAndRepicksDoNothing) {
    // An image is added so each change has a selection whose preview it can restart.
    world.addImage();
    modeltest::ChangeSpies spies(*world.model);
    auto expectOneWrite = [&](const char* what) {
        SCOPED_TRACE(what);
        const auto fired = spies.take();
        // The count is checked before at(), which would throw if the signal never fired.
        EXPECT_EQ(fired.count("settingsChanged") ? fired.at("settingsChanged") : 0, 1);
        EXPECT_TRUE(world.model->previewState().is<PreviewState::Loading>());
        // Comparing saved() with the model shows the change was written to the store, not only
        // applied.
        EXPECT_EQ(saved(), world.model->settings());
        EXPECT_EQ(form.previewSummary()->shownText(), "Encoding preview…");
    };
    auto expectNothing = [&](const char* what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(spies.take().count("settingsChanged"), 0u);
    };

    choose(form.formatPicker(), QStringLiteral("public.jpeg"));
    expectOneWrite("format");
    choose(form.formatPicker(), QStringLiteral("public.jpeg"));
    expectNothing("same format");

    form.qualitySlider()->setValue(6000);
    expectOneWrite("quality");
    // 6003 rounds to the same 0.60 as 6000, so nothing is written.
    form.qualitySlider()->setValue(6003); // the same hundredth
    expectNothing("same quality");

    choose(form.metadataPicker(), static_cast<int>(MetadataPolicy::stripPrivateData));
    expectOneWrite("metadata");
    choose(form.metadataPicker(), static_cast<int>(MetadataPolicy::stripPrivateData));
    expectNothing("same metadata");

    choose(form.colorPicker(), static_cast<int>(ColorPolicy::toneMapToSDR));
    expectOneWrite("colour");
    EXPECT_EQ(saved().colorPolicy, ColorPolicy::toneMapToSDR);

    auto* resize = top->findChild<QComboBox*>(QStringLiteral("resizePicker"));
    choose(resize, QStringLiteral("percentage"));
    expectOneWrite("resize mode");
    // Switching to percentage mode starts the rule at 50 percent.
    EXPECT_EQ(saved().resizeRule, ResizeRule::percentage(50));
    choose(resize, QStringLiteral("percentage"));
    expectNothing("same resize mode");

    auto* percent = top->findChild<QLineEdit*>(QStringLiteral("Percent"));
    // selectAll makes the typed "25" replace the old value, and Return commits it.
    percent->selectAll();
    QTest::keyClicks(percent, "25");
    QTest::keyClick(percent, Qt::Key_Return);
    expectOneWrite("percent");
    EXPECT_EQ(saved().resizeRule, ResizeRule::percentage(25));

    // Controls are found by the object names "resizePicker", "Percent" and "allowUpscaling", so
    // renaming them breaks these lookups.
    top->findChild<QCheckBox*>(QStringLiteral("allowUpscaling"))->click();
    expectOneWrite("upscaling");
}

TEST_F(ImageConversionFormTest, OutputResolutionUsesTheSelectedImagesCrop) {
    auto* output = top->findChild<MonoValue*>(QStringLiteral("outputResolution"));
    EXPECT_FALSE(shownIn(output, top)); // no image, no row
    const ImportedAsset image = world.addImage({4000, 3000});
    EXPECT_EQ(output->text(), "4,000 × 3,000 px");
    world.model->setCropRegion(image.id, CropRegion(0, 0, 0.5, 0.5));
    // A crop of half the width and half the height turns 4000 × 3000 into 2000 × 1500. Output is
    // shown with thousands separators.
    EXPECT_EQ(output->text(), "2,000 × 1,500 px");
}

TEST(ImageConversionFormAVIFTest, AVIFNoteShowsOnlyWithoutAnEncoderWhateverTheFormat) {
    for (bool supported : {true, false}) {
        SCOPED_TRACE(supported);
        // The world is built with or without an AVIF encoder. The note follows only that flag, for
        // either output format.
        InspectorWorld world(supported);
        for (const char* format : {"public.png", "org.webmproject.webp"}) {
            world.model->mutateSettings([&](ConversionSettings& s) { s.outputFormatID = format; });
            EXPECT_EQ(world.form().avifNote()->isVisibleTo(world.view.get()), !supported);
        }
        EXPECT_EQ(world.form().avifNote()->text(),
                  "AVIF is shown only when the installed image libraries include an AVIF "
                  "encoder.");
    }
}

TEST_F(ImageConversionFormTest, BatchSectionCountsImagesAndListsWarnings) {
    world.model->mutateSettings([](ConversionSettings& s) {
        s.outputFormatID = "org.webmproject.webp";
        s.metadataPolicy = MetadataPolicy::preserveWhenSupported;
    });
    // The format's warning is listed even with no images imported.
    EXPECT_EQ(form.imageCount()->text(), "0");
    EXPECT_EQ(form.shownWarnings(),
              std::vector<QString>{
                  "WebP preserves the color profile, but EXIF and XMP may not be carried across."});
    EXPECT_EQ(form.previewSummary()->shownText(), "Select an image to create a preview.");

    world.addImage();
    EXPECT_EQ(form.imageCount()->text(), "1");
    choose(form.metadataPicker(), static_cast<int>(MetadataPolicy::stripPrivateData));
    EXPECT_TRUE(form.shownWarnings().empty());
}

TEST_F(ImageConversionFormTest, ControlsStayEditableDuringABatchWhileTheNameFieldIsLocked) {
    world.addImage();
    world.model->setIsConverting(true);
    // While converting, the format, quality, metadata and colour controls stay enabled. A change
    // to one still saves and restarts the preview; only the name field is locked.
    for (QWidget* control :
         std::initializer_list<QWidget*>{form.formatPicker(), form.qualitySlider(),
                                         form.metadataPicker(), form.colorPicker()}) {
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
    }
    EXPECT_FALSE(form.destination()->nameField()->isEnabled());
    choose(form.colorPicker(), static_cast<int>(ColorPolicy::convertToSRGB));
    EXPECT_EQ(saved().colorPolicy, ColorPolicy::convertToSRGB);
    EXPECT_TRUE(world.model->previewState().is<PreviewState::Loading>());
}

} // namespace
} // namespace corvane::inspectortest
