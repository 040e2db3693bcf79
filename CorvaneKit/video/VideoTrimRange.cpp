#include "CorvaneKit/video/VideoTrimRange.h"

#include "CorvaneKit/platform/foundation/Hashing.h"
#include "CorvaneKit/platform/foundation/JsonCoding.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace corvane {

// Every step compares so that NaN takes the fallback: `x >= 0` and `s <= e` are false for NaN.
VideoTrimRange VideoTrimRange::clamped(double start, double end, double sourceDurationSeconds) {
    const double d = sourceDurationSeconds >= 0 ? sourceDurationSeconds : 0;
    double s = start >= 0 ? start : 0;
    if (d < s) {
        s = d;
    }
    double e = s <= end ? end : s;
    if (d < e) {
        e = d;
    }
    return VideoTrimRange{s, e};
}

double VideoTrimRange::length() const {
    const double difference = endSeconds - startSeconds;
    return difference >= 0 ? difference : 0;
}

bool VideoTrimRange::coversWholeSource(double sourceDurationSeconds, double tolerance) const {
    return std::abs(endSeconds - sourceDurationSeconds) <= tolerance && startSeconds <= tolerance;
}

void to_json(nlohmann::json& json, const VideoTrimRange& range) {
    namespace coding = platform::json;
    json = nlohmann::json::object();
    json["startSeconds"] = coding::finiteNumber(range.startSeconds, "startSeconds");
    json["endSeconds"] = coding::finiteNumber(range.endSeconds, "endSeconds");
}

void from_json(const nlohmann::json& json, VideoTrimRange& range) {
    namespace coding = platform::json;
    const auto& object = coding::requireObject(json, {});
    const double start = coding::requireDouble(object, "startSeconds");
    const double end = coding::requireDouble(object, "endSeconds");
    range = VideoTrimRange{start, end};
}

} // namespace corvane

std::size_t std::hash<corvane::VideoTrimRange>::operator()(
    const corvane::VideoTrimRange& range) const noexcept {
    std::size_t seed = corvane::platform::hashDouble(range.startSeconds);
    corvane::platform::hashCombine(seed, corvane::platform::hashDouble(range.endSeconds));
    return seed;
}
