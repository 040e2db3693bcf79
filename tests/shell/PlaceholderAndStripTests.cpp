/*
 * Tests the empty-library placeholder, the progress creep function and animator, and the progress
 * strip. The placeholder cases change section and import flag in turn on one shown view, then read
 * back its texts, symbol, button visibility and spinner state. The animator and the strip take an
 * injected clock, a value the test sets by hand, so spring and elapsed-time values can be read at
 * chosen instants. The strip sits on a ShellWorld model and follows that model's progress,
 * section, busy flags and batch timing.
 */
#include "Corvane/shell/EmptyLibraryView.h"
#include "Corvane/shell/ProgressAnimator.h"
#include "Corvane/shell/ProgressStrip.h"
#include "Corvane/ui/TokenWidgets.h"
#include "ShellWorld.h"

#include <QPushButton>
#include <QSignalSpy>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace corvane {
namespace {

using namespace shelltest;

TEST(EmptyLibraryView, FollowsTheSectionAndTheImportFlag) {
    struct Case {
        MediaSection section;
        bool importing;
        QStringList texts;
        const char* symbol;
    };
    const QString privacy =
        QStringLiteral("Everything stays on this computer. Originals are never modified.");
    const QString files = QStringLiteral("Import Files…");
    const QString folder = QStringLiteral("Import Folder…");
    // Idle cases list the heading, the privacy line and both button titles. Importing cases show
    // only the inspecting line and an empty symbol name.
    const Case cases[] = {
        {MediaSection::images,
         false,
         {QStringLiteral("Drop images to begin"), privacy, files, folder},
         "photo.on.rectangle.angled"},
        {MediaSection::videos,
         false,
         {QStringLiteral("Drop videos to begin"), privacy, files, folder},
         "video.badge.plus"},
        {MediaSection::images, true, {QStringLiteral("Inspecting images…")}, ""},
        {MediaSection::videos, true, {QStringLiteral("Inspecting videos…")}, ""},
    };
    EmptyLibraryView view;
    view.resize(600, 400);
    // The view is shown so isVisible reports the widget's own choice; inside a hidden view the
    // button would read invisible whatever the flag.
    view.show();
    // One view runs through every case in order, so each setter must replace whatever the previous
    // case left.
    for (const Case& c : cases) {
        view.setSection(c.section);
        view.setImporting(c.importing);
        EXPECT_EQ(view.visibleTexts(), c.texts);
        EXPECT_EQ(view.symbolName(), QString::fromLatin1(c.symbol));
        EXPECT_EQ(view.importFilesButton()->isVisible(), !c.importing);
        EXPECT_EQ(view.spinner()->isAnimating(), c.importing);
    }
    view.hide();
    // Hiding the view stops the spinner even though the last case left the importing flag set.
    EXPECT_FALSE(view.spinner()->isAnimating());
}

TEST(EmptyLibraryView, EachButtonAsksForItsImportOnce) {
    EmptyLibraryView view;
    QSignalSpy files(&view, &EmptyLibraryView::importFilesRequested);
    QSignalSpy folder(&view, &EmptyLibraryView::importFolderRequested);
    // Each spy counts one signal, so the counts show that a click emits its own request once and
    // never the other.
    view.importFilesButton()->click();
    EXPECT_EQ(files.count(), 1);
    EXPECT_EQ(folder.count(), 0);
    view.importFolderButton()->click();
    EXPECT_EQ(files.count(), 1);
    EXPECT_EQ(folder.count(), 1);
}

TEST(ProgressCreep, ClosesEightPercentOfTheGapAndStopsShortOfTheNextJob) {
    struct Case {
        double displayed;
        double target;
        std::int64_t total;
        std::optional<double> next;
    };
    // The expected values follow one rule. The ceiling is min(0.94, target + 0.94 / total), the
    // next value is displayed + max(0.08 × gap, 0.002) capped at the ceiling, and there is no step
    // once the ceiling is reached. In row two the gap is 0.01, and 8% of it is 0.0008, so the
    // 0.002 minimum gives 0.932. In row three, 0.9395 + 0.002 would pass 0.94, so the value is
    // capped there.
    const Case cases[] = {
        {0, 0, 1, 0.94 * 0.08},             // one job: the ceiling is 0.94
        {0.93, 0, 1, 0.93 + 0.002},         // the 0.002 minimum
        {0.9395, 0, 1, 0.94},               // never past the ceiling
        {0.94, 0, 1, std::nullopt},         // at the ceiling: stop
        {0.99, 0.99, 100, std::nullopt},    // the ceiling never exceeds 0.94
        {0, 0, 0, std::nullopt},            // no jobs: no creep
        {0.5, 0.5, 10, 0.5 + 0.094 * 0.08}, // ceiling: target + 0.94 of one job
    };
    for (const Case& c : cases) {
        const auto next = creepStep(c.displayed, c.target, c.total);
        ASSERT_EQ(next.has_value(), c.next.has_value()) << c.displayed << " " << c.total;
        if (next) {
            EXPECT_NEAR(*next, *c.next, 1e-12);
        }
    }
    // Every run ends at the ceiling.
    double value = 0;
    int steps = 0;
    // Steps shrink with the gap until the 0.002 minimum and the cap land exactly on the ceiling.
    // The 1000-step bound turns an endless loop into a failure instead of a hang.
    while (const auto next = creepStep(value, 0.25, 4)) {
        value = *next;
        ASSERT_LT(++steps, 1000);
    }
    // 0.25 + 0.94 / 4 = 0.485, the target plus 94% of one job's share.
    EXPECT_NEAR(value, 0.25 + 0.94 / 4, 1e-12);
    // Fractions are clamped into 0…1, and NaN maps to 0.
    EXPECT_EQ(clampedFraction(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(clampedFraction(-1), 0);
    EXPECT_EQ(clampedFraction(3), 1);
}

TEST(ProgressAnimator, JumpsForwardWhileBusyAndSpringsWhenIdle) {
    double now = 0;
    // The clock lambda captures now by reference, so assigning now later moves the animator's
    // time.
    ProgressAnimator animator([&] { return now; });
    const auto busy = [](std::int64_t settled, std::int64_t total) {
        return ProgressAnimationID{true, settled, total, MediaSection::images};
    };

    // A finished bar restarts from empty, without animation, for a new batch.
    animator.start({false, 1, 1, MediaSection::images}, 1.0, /*reduceMotion=*/true);
    EXPECT_EQ(animator.displayedFraction(), 1.0);
    // Busy at 0 of 4 right after a full bar: the bar drops to empty and the first creep step is
    // already taken.
    animator.start(busy(0, 4), 0, false);
    EXPECT_GT(animator.displayedFraction(), 0); // first creep step from 0
    EXPECT_LT(animator.displayedFraction(), 0.1);
    EXPECT_TRUE(animator.isCreeping());

    // A settled job jumps forward; the bar never goes back while busy.
    animator.start(busy(2, 4), 0.5, false);
    EXPECT_GE(animator.displayedFraction(), 0.5);
    const double crept = animator.displayedFraction();
    // A lower settled count with target 0.25 must not pull the bar below the value it already
    // reached.
    animator.start(busy(1, 4), 0.25, false);
    EXPECT_GE(animator.displayedFraction(), crept);

    // A long job's own progress moves the bar within its share only, and
    // never back.
    animator.start(busy(2, 4), 0.5, /*reduceMotion=*/true);
    const double before = animator.displayedFraction();
    // 0.5 + 0.8 / 4 = 0.7: the job is 80% through its quarter share, so the bar shows 0.7.
    animator.followJob(0.5 + 0.8 / 4);
    EXPECT_NEAR(animator.displayedFraction(), 0.7, 1e-12);
    // 0.6 is below the 0.7 already shown, so the bar holds at 0.7.
    animator.followJob(0.6);
    EXPECT_NEAR(animator.displayedFraction(), 0.7, 1e-12);
    // 0.95 is past this job's share, which ends at 0.75, so the bar moves forward but stays below
    // 0.75.
    animator.followJob(0.95);
    EXPECT_LT(animator.displayedFraction(), 0.75);
    EXPECT_GT(animator.displayedFraction(), before);

    // Idle: the logical value is the target; the drawn one springs to it.
    animator.start({false, 4, 4, MediaSection::images}, 1.0, false);
    EXPECT_FALSE(animator.isCreeping());
    EXPECT_EQ(animator.displayedFraction(), 1.0);
    // At now = 0 the spring has not advanced, so the drawn value starts below 1.0. By now = 2 it
    // is within 1e-6 of 1.0.
    const double start = animator.renderedFraction();
    EXPECT_LT(start, 1.0);
    now = 0.1;
    const double partway = animator.renderedFraction();
    EXPECT_GT(partway, start);
    EXPECT_LT(partway, 1.0);
    now = 2.0;
    EXPECT_NEAR(animator.renderedFraction(), 1.0, 1e-6);

    animator.followJob(0.2);
    EXPECT_EQ(animator.displayedFraction(), 1.0) << "an idle bar ignores job progress";

    // A leftover value below 0.99 stays when the next batch begins.
    animator.start({false, 1, 2, MediaSection::images}, 0.5, true);
    animator.start(busy(0, 2), 0, /*reduceMotion=*/true);
    EXPECT_EQ(animator.displayedFraction(), 0.5);
    EXPECT_FALSE(animator.isCreeping()); // reduce motion never creeps
}

// Members are built in declaration order, so world and seconds exist before strip binds to the
// model and to the clock lambda that reads seconds.
struct StripFixture {
    ShellWorld world;
    double seconds = 0;
    ProgressStrip strip{*world.model, [this] { return seconds; }};

    StripFixture() {
        // Shown so the visibility of its children, such as the cancel button, reflects the strip's
        // own choice.
        strip.resize(1100, 48);
        strip.show();
    }
    // Builds a BatchProgress from the counts and stores it in the model that the strip reads. file
    // defaults to none, so fileText should come back empty.
    void setProgress(std::int64_t completed, std::int64_t failed, std::int64_t skipped,
                     std::int64_t total, std::optional<std::string> file = std::nullopt) {
        BatchProgress progress;
        progress.completed = completed;
        progress.failed = failed;
        progress.skipped = skipped;
        progress.total = total;
        progress.currentFilename = std::move(file);
        world.model->setProgress(progress);
    }
};

TEST(ProgressStrip, ReadsTheBatchOfTheSectionOnScreen) {
    StripFixture f;
    AppModel& model = *f.world.model;
    // With the converting flag set, the strip on the model's starting section reads Converting and
    // offers to cancel the conversion.
    model.setIsConverting(true);
    f.setProgress(2, 1, 0, 10, "beach.png");
    EXPECT_EQ(f.strip.titleText(), QStringLiteral("Converting"));
    // 3 of 10 is the settled count, 2 completed + 1 failed. Remaining is 10 - 3 = 7.
    EXPECT_EQ(f.strip.countText(), QStringLiteral("3 of 10"));
    EXPECT_EQ(f.strip.countsText(),
              QStringLiteral("2 completed · 1 failed · 0 skipped · 7 remaining"));
    EXPECT_TRUE(f.strip.failedIsEmphasised());
    EXPECT_EQ(f.strip.fileText(), QStringLiteral("beach.png"));
    EXPECT_EQ(f.strip.cancelButton()->accessibleName(), QStringLiteral("Cancel conversion"));
    EXPECT_TRUE(f.strip.cancelButton()->isVisible());

    f.setProgress(4, 1, 0, 10);
    EXPECT_EQ(f.strip.countsText(),
              QStringLiteral("4 completed · 1 failed · 0 skipped · 5 remaining"));
    EXPECT_TRUE(f.strip.fileText().isEmpty());
    f.setProgress(4, 0, 0, 10);
    EXPECT_FALSE(f.strip.failedIsEmphasised());

    f.setProgress(0, 0, 0, 0);
    EXPECT_EQ(f.strip.countText(), QStringLiteral("0 of 0"));
    EXPECT_EQ(f.strip.countsText(),
              QStringLiteral("0 completed · 0 failed · 0 skipped · 0 remaining"));
    // 7 + 3 + 2 = 12 exceeds the total of 10, and remaining is clamped to 0 instead of going
    // negative.
    f.setProgress(7, 3, 2, 10); // more settled than total
    EXPECT_EQ(f.strip.countsText(),
              QStringLiteral("7 completed · 3 failed · 2 skipped · 0 remaining"));

    // The videos section has its own state; with no export running there, the strip reads Batch
    // complete and hides cancel.
    model.setMediaSection(MediaSection::videos);
    EXPECT_EQ(f.strip.titleText(), QStringLiteral("Batch complete"));
    EXPECT_EQ(f.strip.statusSymbol(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_FALSE(f.strip.cancelButton()->isVisible());
    model.setIsExportingVideos(true);
    EXPECT_EQ(f.strip.titleText(), QStringLiteral("Exporting"));
    EXPECT_EQ(f.strip.cancelButton()->accessibleName(), QStringLiteral("Cancel export"));
}

TEST(ProgressStrip, ElapsedTimeTicksOnlyWhileBusy) {
    StripFixture f;
    AppModel& model = *f.world.model;
    EXPECT_TRUE(f.strip.elapsedText().isEmpty()); // not started: absent

    // Timing starts at second 1000, the clock's current value, so elapsed reads 00:00.
    model.setImageBatchTiming(BatchTiming::startingAt(f.world.at(1000)));
    model.setIsConverting(true);
    EXPECT_EQ(f.strip.elapsedText(), QStringLiteral("Elapsed 00:00"));
    EXPECT_TRUE(f.strip.isElapsedTicking());
    // Storing into the clock does not redraw the strip; the new text only appears on the strip's
    // next tick.
    f.world.clockSeconds->store(1007);
    // The next one-second tick shows it; the bound only catches a tick that
    // never comes, so it leaves room for a busy machine.
    ASSERT_TRUE(
        waitUntil([&] { return f.strip.elapsedText() == QStringLiteral("Elapsed 00:07"); }, 10000));

    // Finishing at second 1009 fixes elapsed at 9 seconds; later clock moves must not change it.
    BatchTiming finished = model.imageBatchTiming();
    finished.finish(f.world.at(1009));
    model.setImageBatchTiming(finished);
    model.setIsConverting(false);
    EXPECT_FALSE(f.strip.isElapsedTicking());
    EXPECT_EQ(f.strip.elapsedText(), QStringLiteral("Elapsed 00:09"));
    f.world.clockSeconds->store(1100);
    // Waits longer than one tick interval, so a timer that kept running would have rewritten the
    // text.
    QTest::qWait(1200);
    EXPECT_EQ(f.strip.elapsedText(), QStringLiteral("Elapsed 00:09"));
}

TEST(ProgressStrip, StartsFromAnEmptyBarEachTimeItIsShown) {
    StripFixture f;
    // 4 of 4 while idle puts the animator at a full bar.
    f.setProgress(4, 0, 0, 4);
    EXPECT_EQ(f.strip.animator().displayedFraction(), 1.0);
    f.strip.hide();
    f.world.model->setIsConverting(true);
    f.setProgress(0, 0, 0, 4);
    f.strip.setReduceMotion(true);
    // Shown again with a busy batch at 0 of 4 and reduce motion set, so the bar should start fresh
    // with no creep.
    f.strip.show();
    // Shown anew for a busy batch: the real fraction at once, no carry-over.
    EXPECT_EQ(f.strip.animator().displayedFraction(), 0.0);
    EXPECT_FALSE(f.strip.animator().isCreeping());
}

} // namespace
} // namespace corvane
