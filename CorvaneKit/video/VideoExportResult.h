#pragma once

#include "CorvaneKit/core/PixelSize.h"
#include "CorvaneKit/platform/foundation/FileIdentity.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// A stretch of a file's moving picture, in seconds from the file's start.
struct VideoSpan {
    double start = 0;
    double end = 0;

    double length() const { return end - start; }
    friend bool operator==(const VideoSpan&, const VideoSpan&) = default;
};

// The source range, in seconds on the source timeline, that a stream copy really wrote; its
// cuts fall on key frames and so may differ from the requested trim.
struct VideoOutputTimeline {
    double start = 0;
    double end = 0;
    // The source's moving picture as the source announced it when the copy
    // opened it; none when it announced none.
    std::optional<VideoSpan> sourceVideo;

    friend bool operator==(const VideoOutputTimeline&, const VideoOutputTimeline&) = default;
};

// What one export produced. It has no equality.
struct VideoExportResult {
    std::filesystem::path outputURL; // the written file
    double durationSeconds = 0;      // of the written file
    std::int64_t fileSize = 0;       // bytes
    PixelSize pixelSize;             // display size of the written video
    std::string codecName;           // display name of the written video codec
    // Set only on the stream copy's internal result, for the metadata merge; absent on every
    // result the exporter hands back.
    std::optional<VideoOutputTimeline> outputTimeline;
    // Tracks of the source that the output's container cannot hold and that
    // a lossless copy left out (labels as the track list shows them, such as
    // "data 1" for a timecode track); empty when every track was kept.
    std::vector<std::string> droppedTracks;
    // Set on the internal result of a re-encode that begins with the first
    // picture starting at or after the trim's start (one begun before it is
    // left out), for the metadata merge: the timecode names that picture.
    bool startsOnWholePicture = false;
    // The written file as the exporter left it at outputURL, held open so
    // that what comes after (the commit, a late cancel) moves or removes that
    // file and nothing that has taken its name since; null when unknown.
    std::shared_ptr<const platform::HeldFile> outputFile;

    // Every result starts without an output timeline.
    VideoExportResult(std::filesystem::path outputURL_, double durationSeconds_,
                      std::int64_t fileSize_, PixelSize pixelSize_, std::string codecName_)
        : outputURL(std::move(outputURL_)), durationSeconds(durationSeconds_), fileSize(fileSize_),
          pixelSize(pixelSize_), codecName(std::move(codecName_)) {}
};

} // namespace corvane
