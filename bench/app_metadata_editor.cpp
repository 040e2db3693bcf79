// Opens the metadata sheet on a video with 2,000 tags (a file with many chapters) and reports
// how long the list takes to show after the tags are loaded, typing in the search field,
// switching groups and opening every group. Each figure is the GUI thread's wall time up to a
// painted sheet. Usage: app_metadata_editor [tags]  (offscreen; run by hand)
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
#include <numeric>
#include <string>
#include <vector>

using namespace corvane;

namespace {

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

double millis(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Runs `step`, then paints the sheet, and returns the milliseconds both took.
template <typename Step> double timed(VideoMetadataEditor& editor, Step step) {
    QElapsedTimer timer;
    timer.start();
    step();
    QApplication::processEvents();
    (void)editor.grab();
    return millis(timer);
}

void report(const char* what, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const double mean = std::accumulate(times.begin(), times.end(), 0.0) / times.size();
    std::printf("%-44s n %3zu  mean %7.2f ms  max %7.2f ms\n", what, times.size(), mean,
                times.back());
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;

    inspectortest::FakeMetadataEditorHost host;
    host.loading = true;
    host.tracks = {{"video 1", "codec", "h264"},
                   {"audio 1", "codec", "aac"},
                   {"audio 2", "codec", "ac3"},
                   {"subtitle 1", "codec", "subrip"}};
    const std::vector<VideoMetadataEntry> tags = manyTags(count);

    std::vector<double> load;
    std::vector<double> open;
    for (int round = 0; round < 5; ++round) {
        host.loading = true;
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
    std::vector<double> typing;
    for (const QChar character : QStringLiteral("movement 12")) {
        typing.push_back(timed(editor, [&] { QTest::keyClicks(editor.searchField(), character); }));
    }
    report("each key typed in the search", typing);
    std::vector<double> clearing;
    for (int i = 0; i < 11; ++i) {
        clearing.push_back(
            timed(editor, [&] { QTest::keyClick(editor.searchField(), Qt::Key_Backspace); }));
    }
    report("each backspace back to empty", clearing);
    report("search matching every tag (\"e\")",
           {timed(editor, [&] { QTest::keyClicks(editor.searchField(), "e"); })});
    report("clearing it", {timed(editor, [&] { editor.searchField()->clear(); })});

    std::vector<double> groups;
    for (const QString& category : videoMetadataCategories()) {
        groups.push_back(timed(editor, [&] { editor.categoryButton(category)->click(); }));
    }
    groups.push_back(timed(editor, [&] { editor.categoryButton("All")->click(); }));
    report("each group switch", groups);
    report("expand all", {timed(editor, [&] { editor.expandAll(); })});
    report("collapse all", {timed(editor, [&] { editor.collapseAll(); })});
    return 0;
}
