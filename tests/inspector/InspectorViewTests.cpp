#include "Corvane/inspector/InspectorNote.h"
#include "Corvane/inspector/InspectorPanel.h"
#include "tests/inspector/InspectorTestWorld.h"

#include <QLabel>
#include <gtest/gtest.h>

namespace corvane::inspectortest {
namespace {

TEST(InspectorViewTest, TitleFollowsTheLibrarySection) {
    InspectorWorld world;
    EXPECT_EQ(world.view->title(), "Conversion");
    world.model->setMediaSection(MediaSection::videos);
    EXPECT_EQ(world.view->title(), "Video Export");
    EXPECT_EQ(world.view->currentPanel(), world.view->videoPanel());
    world.model->setMediaSection(MediaSection::images);
    EXPECT_EQ(world.view->title(), "Conversion");
}

TEST(InspectorViewTest, NotesKeepNoIconSpaceWithoutSymbolAndWrapInsteadOfCutting) {
    const QString text = QStringLiteral(
        "Leave blank to keep original names. Enter a name without the extension; batches add "
        "-1, -2, and so on.");
    InspectorNote plain(text, std::nullopt);
    InspectorNote withSymbol(text, QStringLiteral("info.circle"));
    EXPECT_EQ(plain.iconLabel(), nullptr);
    EXPECT_EQ(plain.findChildren<QLabel*>().size(), 1);
    ASSERT_NE(withSymbol.iconLabel(), nullptr);
    EXPECT_EQ(withSymbol.symbol(), "info.circle");

    const int oneLine = plain.textLabel()->fontMetrics().height();
    EXPECT_GT(plain.heightForWidth(280), oneLine * 2 - 2); // wraps at panel width
    EXPECT_EQ(plain.textLabel()->text(), text);            // nothing cut
}

TEST(InspectorViewTest, OutsideTextIsNeverReadAsMarkup) {
    InspectorNote note(QStringLiteral("<b>bold</b> & <img src=x>"), std::nullopt);
    EXPECT_EQ(note.textLabel()->textFormat(), Qt::PlainText);
}

} // namespace
} // namespace corvane::inspectortest
