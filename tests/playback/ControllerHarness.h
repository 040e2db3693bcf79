#pragma once

#include "CorvaneKit/video/playback/FFmpegPlaybackController.h"
#include "PlaybackFakes.h"

#include <QThreadPool>
#include <gtest/gtest.h>
#include <memory>

namespace corvane::playbacktest {

// A controller over a scripted file, recording renderers and a manual clock.
class ControllerHarness : public ::testing::Test {
public:
    void SetUp() override {
        log = std::make_shared<PlaybackLog>();
        video = std::make_shared<RecordingVideoRenderer>(log);
        audio = std::make_shared<RecordingAudioRenderer>(log);
        clock = std::make_shared<ManualClock>(log);
        files.opened.clear();
        files.releasedOn.clear();
        files.failure.reset();
        files.holdAt.reset();
        files.beforeOpen = nullptr;
    }

    void TearDown() override {
        if (controller) {
            controller->stop();
        }
        controller.reset();
        settleWorkers();
        // Readers are released on pool threads, and their deleters note the
        // release in `files`: none may outlive this fixture.
        EXPECT_TRUE(awaitReadersReleased(files));
    }

    FFmpegPlaybackController& make(MediaScript script, VideoTrimRange range = {0, 60}) {
        files.script = std::move(script);
        controller = std::make_unique<FFmpegPlaybackController>(
            "/media/clip.mkv", 60, range, FFmpegPlaybackController::Outputs{video, audio, clock},
            files.opener());
        return *controller;
    }

    // Until the frame for the latest load is on screen.
    bool waitLoaded() {
        return waitFor([&] { return !controller->isLoading(); });
    }

    std::shared_ptr<ScriptedReader> reader() { return files.last(); }

    // Lets suspended decode steps of stopped or deleted controllers end.
    void settleWorkers() {
        // A worker may still be adding a reader: read the list under its lock.
        for (const auto& reader : files.all()) {
            waitFor([&] { return reader->callsInFlight() == 0; });
        }
        spin(std::chrono::milliseconds(30));
    }

    std::shared_ptr<PlaybackLog> log;
    std::shared_ptr<RecordingVideoRenderer> video;
    std::shared_ptr<RecordingAudioRenderer> audio;
    std::shared_ptr<ManualClock> clock;
    ScriptedOpener files;
    std::unique_ptr<FFmpegPlaybackController> controller;
};

} // namespace corvane::playbacktest
