// Opens the metadata sheet on a video with 2,000 tags (a file with many chapters, one tag
// holding a 200,000-character value) and reports how long the list takes to show after the
// tags are loaded, typing in the search field, switching groups and opening every group.
// Each figure is the GUI thread's wall time up to a painted sheet.
// Usage: app_metadata_editor [tags]  (offscreen; run by hand)
#include "Corvane/inspector/VideoMetadataEditor.h"
#include "tests/inspector/FakeMetadataEditorHost.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numeric>
#include <string>
#include <vector>

using namespace corvane;

namespace {

// Builds eight fixed tags (File-level ones, one per stream group, and a comment holding 200,000
// 'x' characters), then adds one chapter title per loop pass until the list holds `count` entries.
// With the default 2000 that is 1,992 chapters, "Chapter 1" to "Chapter 1992"; any count of eight
// or less, including 0 from a bad argument, still yields all eight fixed tags.
std::vector<VideoMetadataEntry> manyTags(int count) {
    std::vector<VideoMetadataEntry> tags{{"File", "title", "Concert"},
                                         {"File", "encoder", "Lavf59.27.100"},
                                         {"File", "comment", std::string(200000, 'x')},
                                         {"video 1", "language", "und"},
                                         {"audio 1", "language", "eng"},
                                         {"audio 1", "title", "Stereo"},
                                         {"audio 2", "language", "ger"},
                                         {"subtitle 1", "language", "fre"}};
    for (int chapter = 1; static_cast<int>(tags.size()) < count; ++chapter) {
        tags.push_back({"Chapter " + std::to_string(chapter), "title",
                        "Movement " + std::to_string(chapter) + " of the long concert"});
    }
    return tags;
}

// CPU time of the calling (GUI) thread: what a step cost, apart from waiting for a
// processor on a loaded machine.
double threadMillis() {
    // CLOCK_THREAD_CPUTIME_ID counts only the calling thread's CPU time, so work done on other
    // threads is left out of the cpu figure.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Both fields are in milliseconds.
struct Cost {
    double wall = 0;
    double cpu = 0;
};

// Runs `step`, then paints the sheet, and returns what both took.
template <typename Step> Cost timed(VideoMetadataEditor& editor, Step step) {
    QElapsedTimer timer;
    timer.start();
    const double cpu = threadMillis();
    step();
    // Pending events are handled before grab() renders the sheet, so queued work posted by the
    // step is part of the measured cost.
    QApplication::processEvents();
    (void)editor.grab();
    // Wall time comes from the timer's nanoseconds; CPU time is the thread-time difference across
    // the step, the event processing and the paint.
    return {static_cast<double>(timer.nsecsElapsed()) / 1e6, threadMillis() - cpu};
}

void report(const char* what, const std::vector<Cost>& costs) {
    std::vector<double> wall;
    std::vector<double> cpu;
    for (const Cost& cost : costs) {
        wall.push_back(cost.wall);
        cpu.push_back(cost.cpu);
    }
    const auto mean = [](const std::vector<double>& values) {
        // The size_t count converts to double, so the mean is a true fraction.
        return std::accumulate(values.begin(), values.end(), 0.0) / values.size();
    };
    std::printf("%-40s n %3zu  wall mean %7.2f max %7.2f ms  cpu mean %7.2f max %7.2f ms\n", what,
                costs.size(), mean(wall), *std::max_element(wall.begin(), wall.end()), mean(cpu),
                *std::max_element(cpu.begin(), cpu.end()));
}

} // namespace

int main(int argc, char* argv[]) {
    // Set before QApplication exists, because the platform plugin is chosen when it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;

    inspectortest::FakeMetadataEditorHost host;
    // The editor starts out in its loading state, so each round can time the switch from loading
    // to a shown list.
    host.loading = true;
    host.tracks = {{"video 1", "codec", "h264"},
                   {"audio 1", "codec", "aac"},
                   {"audio 2", "codec", "ac3"},
                   {"subtitle 1", "codec", "subrip"}};
    const std::vector<VideoMetadataEntry> tags = manyTags(count);

    std::vector<Cost> load;
    std::vector<Cost> open;
    // Five rounds. Each round builds an editor while loading and paints it once outside the
    // timing, so `load` measures only the list appearing. `open` builds a second editor on the
    // tags that are now loaded; it is destroyed when the lambda ends, so its teardown falls inside
    // the timing.
    for (int round = 0; round < 5; ++round) {
        host.loading = true;
        // Emptied so each round's load starts from no entries, as the first round does.
        host.entries.clear();
        VideoMetadataEditor spinning(host);
        spinning.show();
        (void)spinning.grab();
        load.push_back(timed(spinning, [&] { host.load(tags, host.tracks); }));
        open.push_back(timed(spinning, [&] {
            VideoMetadataEditor fresh(host);
            fresh.show();
            (void)fresh.grab();
        }));
    }
    std::printf("%d tags\n", count);
    report("list shown after the load ends", load);
    report("sheet opened on loaded tags", open);

    VideoMetadataEditor editor(host);
    editor.show();
    (void)editor.grab();
    std::vector<Cost> typing;
    // Each of the 11 characters of "movement 12" is typed as its own timed step, filtering the
    // list one key at a time.
    for (const QChar character : QStringLiteral("movement 12")) {
        typing.push_back(timed(editor, [&] { QTest::keyClicks(editor.searchField(), character); }));
    }
    report("each key typed in the search", typing);
    std::vector<Cost> clearing;
    // Eleven backspaces, one per typed character, bring the field back to empty.
    for (int i = 0; i < 11; ++i) {
        clearing.push_back(
            timed(editor, [&] { QTest::keyClick(editor.searchField(), Qt::Key_Backspace); }));
    }
    report("each backspace back to empty", clearing);
    // Each of these reports gets a single measurement, so the mean and the max are the same.
    report("search matching every tag (\"e\")",
           {timed(editor, [&] { QTest::keyClicks(editor.searchField(), "e"); })});
    report("clearing it", {timed(editor, [&] { editor.searchField()->clear(); })});

    std::vector<Cost> groups;
    // Visits every group in videoMetadataCategories() order, then returns to "All", so the later
    // expand and collapse run over the full list.
    for (const QString& category : videoMetadataCategories()) {
        groups.push_back(timed(editor, [&] { editor.categoryButton(category)->click(); }));
    }
    groups.push_back(timed(editor, [&] { editor.categoryButton("All")->click(); }));
    report("each group switch", groups);
    report("expand all", {timed(editor, [&] { editor.expandAll(); })});
    report("collapse all", {timed(editor, [&] { editor.collapseAll(); })});
    return 0;
}
