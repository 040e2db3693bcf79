#pragma once

#include "Corvane/model/MediaSection.h"

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>

namespace corvane {

// One run of the progress strip's animation: a new run starts whenever one
// of these changes.
struct ProgressAnimationID {
    bool isProcessing = false;
    std::int64_t settledCount = 0;
    std::int64_t total = 0;
    MediaSection section = MediaSection::images;

    friend bool operator==(const ProgressAnimationID&, const ProgressAnimationID&) = default;
};

// The next value of a creeping bar at `displayed` while the next job of
// `total` has not settled: 8% of the gap to the ceiling (target plus 94% of
// one job's share, never above 0.94), at least 0.002, never past the
// ceiling. Nothing when the bar is at or above the ceiling.
std::optional<double> creepStep(double displayed, double target, std::int64_t total);

// The fraction a progress bar draws: clamped into 0…1, NaN as 0.
double clampedFraction(double fraction);

// Animates the strip's bar. The logical value (`displayedFraction`) jumps
// at once and is what the rules read; the rendered value follows it with a
// 0.12 s linear step while creeping and a critically damped spring (response
// 0.35 s) when a batch ends. Time comes from an injectable clock in
// seconds; the creep advances on a 0.12 s timer. GUI thread only.
class ProgressAnimator final : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<double()>;

    explicit ProgressAnimator(Clock clock = {}, QObject* parent = nullptr);

    // Cancels the running run and starts one for `id` with the real
    // fraction `target`.
    void start(const ProgressAnimationID& id, double target, bool reduceMotion);
    // Cancels every step and tween, and forgets the bar (a strip inserted
    // anew starts at 0).
    void reset();
    // Cancels the run, keeping the value.
    void stop();
    // Moves the bar up to `fraction` of the batch, as reported by the job in
    // progress, so a long job does not leave the bar waiting at the creep's
    // ceiling. Never past the running job's share and never back; only while
    // a run is busy.
    void followJob(double fraction);

    double displayedFraction() const { return displayed_; }
    double renderedFraction() const;
    bool isCreeping() const { return creepTimer_.isActive(); }

    // One step of the creep loop (the timer calls it; tests may too).
    void creepOnce();

Q_SIGNALS:
    // The rendered value moved: repaint the bar.
    void frame();

private:
    enum class Curve { none, linear, spring };
    void setDisplayed(double value, Curve curve);

    Clock clock_;
    QTimer creepTimer_;
    QTimer frameTimer_;
    double displayed_ = 0;
    double target_ = 0;
    std::int64_t total_ = 0;
    bool busy_ = false;
    // The tween from `from_` towards `displayed_`, begun at `startedAt_`.
    Curve curve_ = Curve::none;
    double from_ = 0;
    double startedAt_ = 0;
};

} // namespace corvane
