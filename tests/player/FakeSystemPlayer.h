#pragma once

// A system player whose seeks complete only when the test says so, and
// which records what it was asked in order. Like the real one, a seek that
// a newer seek or a cancel ends is told so later, on the event loop, never
// inside that call.
#include "Corvane/platform/player/SystemPlayer.h"

#include <QTimer>

#include <map>
#include <string>
#include <vector>

namespace corvane::playertest {

class FakeSystemPlayer final : public platform::SystemPlayer {
public:
    bool hasCurrentItem() const override { return hasItem; }
    void play() override { rate_ = 1; }
    void pause() override {
        rate_ = 0;
        ++pauses;
    }
    double rate() const override { return rate_; }
    double currentSeconds() const override { return time; }
    void seek(double seconds, SeekCompletion completion) override {
        calls.push_back("seek " + text(seconds));
        endLater(std::exchange(pending, std::move(completion)));
    }
    void cancelPendingSeeks() override {
        calls.push_back("cancel");
        endLater(std::exchange(pending, nullptr));
    }
    void setPlaybackEndTimes(double reverse, double forward) override {
        calls.push_back("ends " + text(reverse) + " " + text(forward));
    }
    int addPeriodicTimeObserver(double /*interval*/, TimeObserver observer) override {
        observers[nextToken] = std::move(observer);
        return nextToken++;
    }
    void removeTimeObserver(int token) override { observers.erase(token); }
    void tearDown() override { ++tearDowns; }
    FFmpegPlaybackController* engine() override { return nullptr; }

    // Completes the seek in flight (finished).
    void completeSeek() {
        if (auto completion = std::exchange(pending, nullptr)) {
            completion(true);
        }
    }
    void tick(double seconds) {
        time = seconds;
        for (auto& [token, observer] : observers) {
            observer(seconds);
        }
    }
    std::vector<std::string> seeks() const {
        std::vector<std::string> found;
        for (const std::string& call : calls) {
            if (call.starts_with("seek")) {
                found.push_back(call);
            }
        }
        return found;
    }

    static void endLater(SeekCompletion completion) {
        if (completion) {
            QTimer::singleShot(0, [completion = std::move(completion)] { completion(false); });
        }
    }

    static std::string text(double value) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.3f", value);
        return buffer;
    }

    std::vector<std::string> calls;
    SeekCompletion pending;
    std::map<int, TimeObserver> observers;
    int nextToken = 1;
    int pauses = 0;
    int tearDowns = 0;
    double time = 0;
    double rate_ = 0;
    bool hasItem = true;
};

} // namespace corvane::playertest
