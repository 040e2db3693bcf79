// Scrolls the image grid through a library of 10,000 images and reports
// how long the model, the first layout and each scrolled frame take.
// Usage: app_grid_scroll [items]  (offscreen; run by hand)
#include "Corvane/shell/ImageGridView.h"
#include "Corvane/shell/LibraryGridView.h"
#include "Corvane/shell/ThumbnailLoader.h"
#include "tests/shell/ShellWorld.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <numeric>
#include <vector>

using namespace corvane;

namespace {

// Draws a 480x360 picture whose hue steps 37 degrees per index (index 2 gets hue 74), with a
// translucent dark circle, and returns it as PNG bytes.
platform::Data picture(int index) {
    QImage image(480, 360, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((index * 37) % 360, 160, 220));
    QPainter painter(&image);
    painter.setBrush(QColor(0, 0, 0, 60));
    painter.drawEllipse(QPointF(300, 120), 60, 60);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return platform::Data(bytes.begin(), bytes.end());
}

double millis(QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// CPU time of the calling (GUI) thread: what a frame cost, apart from
// waiting for a processor on a loaded machine.
double threadMillis() {
    // Reads only this thread's CPU clock, so time spent waiting for a processor is left out.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void report(const char* what, std::vector<double> frames) {
    std::sort(frames.begin(), frames.end());
    // The p95 below is the element at size*95/100 of the sorted times; 111 frames give index 105.
    // 16.7 ms is one frame at 60 Hz.
    const double mean = std::accumulate(frames.begin(), frames.end(), 0.0) / frames.size();
    const auto slow =
        std::count_if(frames.begin(), frames.end(), [](double f) { return f > 16.7; });
    std::printf("%-34s frames %5zu  mean %6.2f ms  p95 %6.2f ms  max %6.2f ms  over 16.7 ms: %ld\n",
                what, frames.size(), mean, frames[frames.size() * 95 / 100], frames.back(),
                static_cast<long>(slow));
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Default library size when no argument is given.
    const int count = argc > 1 ? std::atoi(argv[1]) : 10'000;

    shelltest::ShellWorld world;
    AppModel& model = *world.model;
    std::vector<platform::Data> pictures;
    // Only 24 distinct pictures are encoded; asset i reuses picture i % 24, so asset 25 gets
    // picture 1.
    for (int i = 0; i < 24; ++i) {
        pictures.push_back(picture(i));
    }
    std::vector<ImportedAsset> assets;
    assets.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        ImportedAsset asset = shelltest::ShellWorld::image("IMG_" + std::to_string(i) + ".JPG");
        asset.thumbnailData = pictures[static_cast<std::size_t>(i) % pictures.size()];
        assets.push_back(std::move(asset));
    }

    ThumbnailLoader thumbnails;
    ImageGridView view(model, thumbnails);
    view.resize(1200, 800);
    view.show();
    // Lets the window show and lay out before anything is timed.
    QApplication::processEvents();

    QElapsedTimer timer;
    timer.start();
    model.setAssets(assets);
    // Storing the assets in the model is timed apart from the grid's layout that follows.
    const double importMs = millis(timer);
    timer.restart();
    view.grid().doItemsLayout();
    // Processing pending events makes the layout finish inside the measured interval.
    QApplication::processEvents();
    const double layoutMs = millis(timer);
    std::printf("%d images: library store %.1f ms, first full layout %.1f ms, %d columns\n", count,
                importMs, layoutMs, view.grid().columnCount());

    QScrollBar* bar = view.grid().verticalScrollBar();
    const int step = 90; // a fast wheel or trackpad flick per frame
    std::vector<double> wall;
    std::vector<double> cpu;
    // Each frame moves the scroll bar 90 pixels, so a maximum of 900 gives 11 frames (0 through
    // 900).
    for (int value = 0; value <= bar->maximum(); value += step) {
        timer.restart();
        const double cpuStart = threadMillis();
        bar->setValue(value);
        // repaint() paints at once rather than queueing, so the measured interval includes drawing
        // the frame.
        view.grid().viewport()->repaint();
        cpu.push_back(threadMillis() - cpuStart);
        wall.push_back(millis(timer));
        // Events are processed after both clocks are read, so decoding work landing here is not
        // charged to the frame.
        QApplication::processEvents(); // decoded thumbnails land between frames
    }
    report("scroll frame, wall clock", wall);
    report("scroll frame, GUI thread CPU", cpu);

    // Whole-library changes while the grid is on screen.
    timer.restart();
    // Selecting every item, then repainting, measures a change that touches the whole library.
    model.selectAll();
    view.grid().viewport()->repaint();
    std::printf("select all and repaint: %.1f ms\n", millis(timer));
    timer.restart();
    // Changing one item's state measures what a single-item update costs the visible grid.
    model.setItemState(assets[5].id, LibraryItemState::queued());
    view.grid().viewport()->repaint();
    std::printf("one state change and repaint: %.1f ms\n", millis(timer));
    timer.restart();
    model.setItemState(assets[5].id, LibraryItemState::failed("A message that adds a line."));
    // The failure message adds a line to the item, so the grid is laid out again before the
    // repaint.
    view.grid().doItemsLayout();
    view.grid().viewport()->repaint();
    std::printf("one failure (relayout) and repaint: %.1f ms\n", millis(timer));
    return 0;
}
