// Shows the trim timeline on a real file in a window, as a user sees it, and
// saves two pictures of the screen: the whole-clip strip with a range and the
// playhead, then the single-frame zoom opened by holding the start handle.
// Run it on a (virtual) X display:
//   DISPLAY=:98 QT_QPA_PLATFORM=xcb app_trim_timeline_look FILE OUTPUT_FOLDER

#include "Corvane/editors/trim/TrimHandleView.h"
#include "Corvane/editors/trim/VideoTrimTimeline.h"
#include "CorvaneKit/video/FFmpegMediaReader.h"

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <cstdio>

using namespace corvane;

namespace {

void saveScreen(const QString& path) {
    // `grabWindow(0)` captures the whole primary screen, not just the window. That is why the
    // window is placed at a fixed spot near the corner.
    QApplication::primaryScreen()->grabWindow(0).save(path);
    std::printf("saved %s\n", qPrintable(path));
}

// Searches every descendant of the timeline for the view that carries the given handle. Returns
// nullptr when none does.
TrimHandleView* handleView(VideoTrimTimeline& timeline, TrimHandle handle) {
    for (TrimHandleView* view : timeline.findChildren<TrimHandleView*>()) {
        if (view->handle() == handle) {
            return view;
        }
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path file = argv[1];
    const QString output = QString::fromLocal8Bit(argv[2]);
    const auto reader = FFmpegMediaReader::open(
        file, {.decode = false, .decodeAudio = false, .decodeVideo = true}, {});
    const VideoDescriptor& facts = reader->descriptor();
    const double duration = facts.durationSeconds();

    QWidget window;
    window.setWindowTitle(QStringLiteral("Trim timeline"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* timeline = new VideoTrimTimeline;
    layout->addWidget(timeline);
    // A width of 780 minus the 20-pixel margins on both sides leaves 740 pixels for the timeline.
    // The extra 40 in height covers the top and bottom margins.
    window.resize(780, timeline->sizeHint().height() + 40);
    window.move(10, 10);
    timeline->setVideo({.url = file,
                        .duration = duration,
                        .frameRate = facts.nominalFrameRate(),
                        .frameAspect = static_cast<double>(facts.pixelSize().width) /
                                       static_cast<double>(facts.pixelSize().height),
                        .showsKeyframes = true});
    // The range covers 20% to 70% of the clip, and the playhead at 45% sits inside it, so both
    // show in the first picture.
    timeline->setRange({duration * 0.2, duration * 0.7});
    timeline->setPlayheadSeconds(duration * 0.45);
    window.show();
    // Waits until each of the 16 strip cells has either a picture or a failure and the navigator
    // exists. On timeout the screen is still saved after the message.
    if (!QTest::qWaitFor([&] { return timeline->stripImages().size() +
                                          timeline->failedCells().size() == 16 &&
                                      timeline->navigator() != nullptr; },
                         60000)) {
        std::fprintf(stderr, "the strip did not fill\n");
    }
    // The extra pause gives pending repaints time to reach the screen before the grab.
    QTest::qWait(300);
    saveScreen(output + QStringLiteral("/trim-timeline-strip.png"));

    TrimHandleView* start = handleView(*timeline, TrimHandle::start);
    const QPoint centre = start->rect().center();
    // Pressing and holding the start handle at its centre is what opens the single-frame zoom.
    QTest::mousePress(start, Qt::LeftButton, Qt::NoModifier, centre);
    if (!QTest::qWaitFor([&] { return timeline->zoom().has_value(); }, 10000)) {
        std::fprintf(stderr, "the zoom did not open\n");
    }
    // Drags right by 1.2 zoom cells. For example, a strip width of 720 with 40 zoom cells gives 18
    // × 1.2, which truncates to 21 pixels.
    QTest::mouseMove(start, centre + QPoint(static_cast<int>(timeline->stripWidth() /
                                                             timeline->zoomCellCount() * 1.2),
                                            0));
    // Waits until there is at least one picture per zoom frame, so the second picture shows the
    // zoom filled in.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            return timeline->zoom() &&
                   timeline->zoomImages().size() >= timeline->zoom()->frames.size();
        },
        10000));
    QTest::qWait(400);
    saveScreen(output + QStringLiteral("/trim-timeline-zoom.png"));
    // Releases at the press point while the zoom is open. The third picture records how the
    // timeline looks after release.
    QTest::mouseRelease(start, Qt::LeftButton, Qt::NoModifier, centre);
    QTest::qWait(300);
    saveScreen(output + QStringLiteral("/trim-timeline-released.png"));
    return 0;
}
