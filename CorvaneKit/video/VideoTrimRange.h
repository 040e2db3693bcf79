#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>

namespace corvane {

// A part of a video on the source timeline, in seconds. Made directly from a start and an end
// the values are kept as given; `clamped` fits them into the source.
struct VideoTrimRange {
    // The tolerance every caller uses for the whole-file test.
    static constexpr double wholeSourceTolerance = 0.001;

    double startSeconds = 0;
    double endSeconds = 0;

    // The range fitted to a source of `sourceDurationSeconds`: 0 <= start <= end <= duration,
    // with a negative or NaN duration or start counting as 0 and a NaN end as the start.
    static VideoTrimRange clamped(double start, double end, double sourceDurationSeconds);

    // End minus start, or 0 when that is negative or NaN.
    [[nodiscard]] double length() const;

    // Whether the range is the whole source within the tolerance: start at most the tolerance
    // and end within the tolerance of the duration. Any NaN gives false.
    [[nodiscard]] bool coversWholeSource(double sourceDurationSeconds,
                                         double tolerance = wholeSourceTolerance) const;

    friend bool operator==(const VideoTrimRange&, const VideoTrimRange&) = default;
};

// {"startSeconds": s, "endSeconds": e}; both keys are required on reading and the values are
// not clamped. Writing a non-finite value fails with the JSON encoding error.
void to_json(nlohmann::json& json, const VideoTrimRange& range);
void from_json(const nlohmann::json& json, VideoTrimRange& range);

} // namespace corvane

template <> struct std::hash<corvane::VideoTrimRange> {
    std::size_t operator()(const corvane::VideoTrimRange& range) const noexcept;
};
