/*
 * Checks that PreviewSummary shows exactly one row for each preview state, with that state's text.
 * The failure row carries a warning symbol and plain-text formatting. One summary is fed every
 * state in turn, so each row must also hide again when the next state arrives.
 */
#include "Corvane/inspector/PreviewSummary.h"
#include "Corvane/ui/SymbolLabel.h"

#include <QLabel>
#include <gtest/gtest.h>

namespace corvane {
namespace {

// Builds a ready state whose only set fact is the encoded size in bytes.
PreviewState readyWith(std::int64_t bytes) {
    PreviewState::Ready ready;
    ready.result.fileSize = bytes;
    return {ready};
}

TEST(PreviewSummaryTest, ShowsOneLinePerState) {
    struct Row {
        const char* name;
        PreviewState state;
        QWidget* (PreviewSummary::*row)() const;
        const char* text;
    };
    // 1,234,567 bytes reads as 1.2 MB, and a single byte uses the singular "byte"; the failure
    // text keeps its markup characters exactly as given.
    const Row rows[] = {
        {"ready", readyWith(1234567), &PreviewSummary::readyRow, "Encoded preview: 1.2 MB"},
        {"ready, tiny", readyWith(1), &PreviewSummary::readyRow, "Encoded preview: 1 byte"},
        {"failed", PreviewState::failed("Could not decode <b>a.png</b>: bad data."),
         &PreviewSummary::failedRow, "Could not decode <b>a.png</b>: bad data."},
        {"unavailable", PreviewState::unavailable(), &PreviewSummary::unavailableRow,
         "Select an image to create a preview."},
        {"loading", PreviewState::loading(), &PreviewSummary::loadingRow, "Encoding preview…"},
    };
    PreviewSummary summary;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        summary.setState(row.state);
        EXPECT_EQ(summary.shownText(), QString::fromUtf8(row.text));
        int shown = 0;
        // Each row getter is checked, so only the row for the current state is visible, and the
        // count confirms exactly one is shown.
        for (auto line : {&PreviewSummary::readyRow, &PreviewSummary::failedRow,
                          &PreviewSummary::unavailableRow, &PreviewSummary::loadingRow}) {
            const bool visible = (summary.*line)()->isVisibleTo(&summary);
            shown += visible ? 1 : 0;
            EXPECT_EQ(visible, line == row.row);
        }
        EXPECT_EQ(shown, 1);
    }
    // The failure row must be a SymbolLabel whose text label is plain, so the tags in the failure
    // message stay visible as characters.
    auto* failed = qobject_cast<SymbolLabel*>(summary.failedRow());
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->symbol(), "exclamationmark.circle");
    EXPECT_EQ(failed->textLabel()->textFormat(), Qt::PlainText);
}

} // namespace
} // namespace corvane
