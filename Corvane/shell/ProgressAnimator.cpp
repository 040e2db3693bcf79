#include "Corvane/shell/ProgressAnimator.h"

#include "Corvane/platform/ContinuousClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace corvane {

namespace {

constexpr double creepInterval = 0.12;
constexpr double springResponse = 0.35;

double continuousSeconds() {
    using namespace std::chrono;
    return duration<double>(platform::ContinuousClock::now().time_since_epoch()).count();
}

} // namespace

std::optional<double> creepStep(double displayed, double target, std::int64_t total) {
    if (total < 1) {
        return std::nullopt;
    }
    const double ceiling = std::min(target + 0.94 * (1.0 / static_cast<double>(total)), 0.94);
    if (displayed >= ceiling) {
        return std::nullopt;
    }
    return std::min(displayed + std::max((ceiling - displayed) * 0.08, 0.002), ceiling);
}

double clampedFraction(double fraction) {
    if (std::isnan(fraction) || fraction < 0) {
        return 0;
    }
    return std::min(fraction, 1.0);
}

ProgressAnimator::ProgressAnimator(Clock clock, QObject* parent)
    : QObject(parent), clock_(clock ? std::move(clock) : Clock(continuousSeconds)) {
    creepTimer_.setInterval(static_cast<int>(creepInterval * 1000));
    connect(&creepTimer_, &QTimer::timeout, this, &ProgressAnimator::creepOnce);
    frameTimer_.setInterval(16);
    connect(&frameTimer_, &QTimer::timeout, this, [this] {
        Q_EMIT frame();
        const double elapsed = clock_() - startedAt_;
        const double settleTime = curve_ == Curve::spring ? springResponse * 3 : creepInterval;
        if (curve_ == Curve::none || elapsed >= settleTime) {
            curve_ = Curve::none;
            frameTimer_.stop();
            Q_EMIT frame();
        }
    });
}

void ProgressAnimator::start(const ProgressAnimationID& id, double target, bool reduceMotion) {
    stop();
    target_ = target;
    total_ = id.total;
    busy_ = id.isProcessing;
    if (!id.isProcessing) {
        setDisplayed(target, reduceMotion ? Curve::none : Curve::spring);
        return;
    }
    // A finished bar restarts from empty when the next batch begins; a
    // leftover value below that stays. While busy the bar never goes back.
    if (id.settledCount == 0 && displayed_ >= 0.99) {
        setDisplayed(0, Curve::none);
    }
    setDisplayed(std::max(displayed_, target), Curve::none);
    if (reduceMotion || id.total < 1) {
        return;
    }
    creepOnce();
}

void ProgressAnimator::creepOnce() {
    const std::optional<double> next = creepStep(displayed_, target_, total_);
    if (!next) {
        creepTimer_.stop();
        return;
    }
    setDisplayed(*next, Curve::linear);
    if (!creepTimer_.isActive()) {
        creepTimer_.start();
    }
}

void ProgressAnimator::followJob(double fraction) {
    if (!busy_ || total_ < 1) {
        return;
    }
    const double jobEnd = std::min(target_ + 0.99 / static_cast<double>(total_), 0.99);
    const double value = std::min(clampedFraction(fraction), jobEnd);
    if (value <= displayed_) {
        return;
    }
    setDisplayed(value, Curve::linear);
}

void ProgressAnimator::stop() {
    creepTimer_.stop();
}

void ProgressAnimator::reset() {
    stop();
    frameTimer_.stop();
    curve_ = Curve::none;
    displayed_ = 0;
    from_ = 0;
    Q_EMIT frame();
}

void ProgressAnimator::setDisplayed(double value, Curve curve) {
    from_ = renderedFraction();
    displayed_ = value;
    curve_ = curve;
    startedAt_ = clock_();
    if (curve == Curve::none) {
        frameTimer_.stop();
    } else if (!frameTimer_.isActive()) {
        frameTimer_.start();
    }
    Q_EMIT frame();
}

double ProgressAnimator::renderedFraction() const {
    const double elapsed = std::max(0.0, clock_() - startedAt_);
    switch (curve_) {
    case Curve::none:
        return displayed_;
    case Curve::linear: {
        const double progress = std::min(1.0, elapsed / creepInterval);
        return from_ + (displayed_ - from_) * progress;
    }
    case Curve::spring: {
        // Critically damped: x(t) = T + (x0 - T)(1 + wt)e^(-wt).
        const double omega = 2 * std::numbers::pi / springResponse;
        const double decay = (1 + omega * elapsed) * std::exp(-omega * elapsed);
        return displayed_ + (from_ - displayed_) * decay;
    }
    }
    return displayed_;
}

} // namespace corvane
