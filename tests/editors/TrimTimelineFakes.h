/*
 * Test doubles for the trim timeline. FakeFrameNavigator models a constant-rate video, and it and
 * FakeSources queue every request they get instead of answering it. A test calls releaseWindow,
 * failWindow or releaseThumbnails to deliver the oldest answer, so it controls when and in what
 * order callbacks reach the timeline. TimelineHarness wires these fakes to a sized
 * VideoTrimTimeline, hands over the navigator before the test starts, and records each
 * seekRequested and rangeEdited signal.
 */
#pragma once

// A frame navigator and media sources for the trim timeline whose answers the
// test releases, one at a time, in the order it chooses.

#include "Corvane/editors/trim/VideoTrimTimeline.h"

#include <QApplication>
#include <cmath>
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <tuple>
#include <vector>

namespace corvane::testing {

// A video of `duration` seconds with a frame every 1/rate s from `firstStart`,
// every tenth frame a key frame.
class FakeFrameNavigator final : public TrimFrameNavigating {
public:
    struct WindowRequest {
        double time;
        std::size_t before;
        std::size_t after;
        std::stop_token token;
        std::function<void(FrameWindowAnswer)> done;
    };
    struct ThumbnailRequest {
        std::vector<VideoFrame> frames;
        std::stop_token token;
        std::function<void(FramePictures)> done;
    };

    // Frames are added until a start reaches the duration, with 1e-9 of slack, and the last
    // frame's end is clipped to the duration. At 25 fps over 10 s this gives 250 frames of 0.04 s,
    // with key frames at index 0, 10, 20 and so on.
    explicit FakeFrameNavigator(double duration, double rate = 25, double firstStart = 0)
        : duration_(duration) {
        for (int index = 0;; ++index) {
            const double start = firstStart + index / rate;
            if (start >= duration - 1e-9) {
                break;
            }
            const double end = std::min(firstStart + (index + 1) / rate, duration);
            frames_.push_back({start, end - start, index % 10 == 0});
        }
    }

    const std::vector<VideoFrame>& frames() const { return frames_; }

    VideoFrame firstFrame() const override { return frames_.front(); }
    VideoFrame lastFrame() const override { return frames_.back(); }
    double startTime(const VideoFrame& frame) const override {
        // The first frame maps to 0 even when firstStart is later, and every other frame starts at
        // its seconds clamped to between 0 and the duration.
        if (frame.seconds <= frames_.front().seconds + 0.000001) {
            return 0;
        }
        return std::min(std::max(frame.seconds, 0.0), duration_);
    }
    double endTime(const VideoFrame& frame) const override {
        // The last frame maps to the duration, and every other frame ends at its start plus its
        // duration, clamped.
        if (frame.seconds >= frames_.back().seconds - 0.000001) {
            return duration_;
        }
        return std::min(std::max(frame.seconds + frame.duration, 0.0), duration_);
    }

    void window(double time, std::size_t before, std::size_t after, std::stop_token token,
                std::function<void(FrameWindowAnswer)> done) override {
        // The request is stored with its stop token, so tests can check later whether the timeline
        // cancelled it.
        windows.push_back({time, before, after, std::move(token), std::move(done)});
    }
    void thumbnails(std::vector<VideoFrame> frames, int, std::stop_token token,
                    std::function<void(FramePictures)> done) override {
        thumbnailRequests.push_back({std::move(frames), std::move(token), std::move(done)});
    }

    // The window the real navigator would give.
    FrameWindowAnswer answer(const WindowRequest& request) const {
        // The holder is the last frame starting at or before the clamped time. The window runs
        // from `before` frames earlier, clamped at 0, to `after` frames later, clamped at the last
        // frame, and the anchor is the holder's place in it. For example, holder 50 with before 7
        // starts at frame 43 with anchor 7.
        const double time = std::min(std::max(request.time, 0.0), duration_);
        std::size_t holder = 0;
        for (std::size_t index = 0; index < frames_.size(); ++index) {
            if (frames_[index].seconds <= time + 1e-9) {
                holder = index;
            }
        }
        const std::size_t first = holder - std::min(holder, request.before);
        const std::size_t last = std::min(holder + request.after, frames_.size() - 1);
        VideoFrameWindow window;
        window.frames.assign(frames_.begin() + static_cast<std::ptrdiff_t>(first),
                             frames_.begin() + static_cast<std::ptrdiff_t>(last) + 1);
        window.anchor = holder - first;
        return {.failed = false, .window = std::move(window)};
    }

    // Answers the oldest window request (it may queue another).
    void releaseWindow() {
        ASSERT_FALSE(windows.empty());
        // The request is popped before done runs, so a request that done queues, as a shift does,
        // joins a deque that no longer holds the answered one.
        WindowRequest request = std::move(windows.front());
        windows.pop_front();
        request.done(answer(request));
    }
    void failWindow() {
        ASSERT_FALSE(windows.empty());
        WindowRequest request = std::move(windows.front());
        windows.pop_front();
        // A failed answer carries no window.
        request.done({.failed = true, .window = std::nullopt});
    }
    // Answers the oldest thumbnail request with a small picture of each frame.
    void releaseThumbnails() {
        ASSERT_FALSE(thumbnailRequests.empty());
        ThumbnailRequest request = std::move(thumbnailRequests.front());
        thumbnailRequests.pop_front();
        std::map<double, QImage> pictures;
        for (const VideoFrame& frame : request.frames) {
            // Each picture is a 16×9 fill keyed by its frame's start in seconds.
            QImage image(16, 9, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            pictures[frame.seconds] = image;
        }
        request.done(std::move(pictures));
    }

    std::deque<WindowRequest> windows;
    std::deque<ThumbnailRequest> thumbnailRequests;

private:
    double duration_;
    std::vector<VideoFrame> frames_;
};

// Sources that keep every request for the test to answer.
struct FakeSources {
    struct NavigatorRequest {
        TrimTimelineVideo video;
        std::stop_token token;
        std::function<void(std::shared_ptr<TrimFrameNavigating>)> done;
    };
    struct StripRequest {
        TrimTimelineVideo video;
        std::vector<double> times;
        std::stop_token token;
        StripCellDone cell;
    };

    // Both callbacks capture this, so the FakeSources must outlive the timeline that keeps them.
    TrimTimelineSources sources() {
        TrimTimelineSources result;
        result.openNavigator = [this](const TrimTimelineVideo& video, std::stop_token token,
                                      std::function<void(std::shared_ptr<TrimFrameNavigating>)> done) {
            navigatorRequests.push_back({video, std::move(token), std::move(done)});
        };
        result.loadStrip = [this](const TrimTimelineVideo& video, std::vector<double> times,
                                  std::stop_token token, StripCellDone cell) {
            stripRequests.push_back({video, std::move(times), std::move(token), std::move(cell)});
        };
        return result;
    }

    std::vector<NavigatorRequest> navigatorRequests;
    std::vector<StripRequest> stripRequests;
};

// A timeline 724 points wide (a strip of 700) over a fake video of 10 s at
// 25 frames per second whose navigator is ready, recording every seek.
struct TimelineHarness {
    // Members are initialised in declaration order, so fakes exists before timeline takes its
    // sources, and timeline is destroyed before fakes.
    explicit TimelineHarness(double duration = 10, VideoTrimRange range = {0, 10},
                             double firstStart = 0)
        : navigator(std::make_shared<FakeFrameNavigator>(duration, 25, firstStart)),
          timeline(std::make_unique<VideoTrimTimeline>(fakes.sources())) {
        // A width of 724 leaves a 700-point strip, as trimStripWidth gives.
        timeline->resize(724, timeline->sizeHint().height());
        timeline->setVideo({.url = "/videos/clip.mp4",
                            .duration = duration,
                            .frameRate = 25,
                            .frameAspect = 16.0 / 9,
                            .showsKeyframes = true});
        timeline->setRange(range);
        // setVideo queued a navigator request, and answering it here hands over the fake, so the
        // timeline is ready when the test begins.
        fakes.navigatorRequests.back().done(navigator);
        // These are connected after setup, so only signals from the test's own actions are
        // recorded.
        QObject::connect(timeline.get(), &VideoTrimTimeline::seekRequested,
                         [this](double start, double end, double seconds) {
                             seeks.emplace_back(start, end, seconds);
                         });
        QObject::connect(timeline.get(), &VideoTrimTimeline::rangeEdited,
                         [this](VideoTrimRange edited) { edits.push_back(edited); });
    }

    FakeSources fakes;
    std::shared_ptr<FakeFrameNavigator> navigator;
    std::unique_ptr<VideoTrimTimeline> timeline;
    std::vector<std::tuple<double, double, double>> seeks;
    std::vector<VideoTrimRange> edits;
};

} // namespace corvane::testing
