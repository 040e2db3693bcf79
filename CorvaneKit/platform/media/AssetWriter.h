#pragma once

#include "CorvaneKit/platform/media/AffineTransform.h"
#include "CorvaneKit/platform/media/FormatDescription.h"
#include "CorvaneKit/platform/media/MediaTime.h"
#include "CorvaneKit/platform/media/SampleBuffer.h"
#include "CorvaneKit/platform/media/WriterSettings.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace corvane::platform {

class AssetWriter;
struct AssetWriterShared;

// The refusal of an input's settings; what() is the encoder's reason.
class WriterInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One track being written: decoded samples in, encoded packets out to the
// writer's file. Each input is fed from one thread at a time; the two inputs
// of a writer may be fed from two threads at once. Appended samples are
// encoded on the input's own thread while the caller fetches the next one;
// a failure there fails the writer, which later calls then report.
class AssetWriterInput {
public:
    ~AssetWriterInput();
    AssetWriterInput(const AssetWriterInput&) = delete;
    AssetWriterInput& operator=(const AssetWriterInput&) = delete;

    MediaType mediaType() const;

    // The display matrix stored with a video track (identity by default).
    // Before startWriting only.
    void setTransform(const AffineTransform& transform);
    AffineTransform transform() const;
    // Turns every picture upright by the transform's quarter turns before
    // encoding (for containers that cannot store a display matrix); the
    // settings' size is then the upright size. Before startWriting only.
    void setAppliesTransformToPixels(bool applies);
    void setExpectsMediaDataInRealTime(bool) {}

    // False while the writer is not writing, after markAsFinished, while a
    // few samples wait to be encoded, and while this track runs more than a
    // second ahead of an unfinished sibling (so the file interleaves without
    // unbounded buffering).
    bool isReadyForMoreMediaData() const;

    // Queues the sample for encoding (waiting for room when the input is not
    // ready). False when the writer is not writing, for example because
    // encoding or writing an earlier sample failed; the writer then holds the
    // error and has failed.
    bool append(const SampleBuffer& sample);

    // No more samples for this track.
    void markAsFinished();

    struct Impl;
    explicit AssetWriterInput(std::unique_ptr<Impl> impl);
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// Writes encoded tracks into a movie: MP4 or QuickTime directly into a file,
// or fragmented MPEG-4 (an initialisation segment, then one fragment per key
// frame interval) handed to a segment callback.
//
// Order: make inputs, add them, startWriting, startSession, feed the inputs,
// endSession, finishWriting; cancelWriting at any time instead of finishing.
// Status, error and cancelWriting may be called from any thread.
class AssetWriter {
public:
    enum class FileType { quickTimeMovie, mpeg4 };
    enum class Status { unknown, writing, completed, failed, cancelled };
    using SegmentHandler = std::function<void(std::span<const std::uint8_t>)>;

    // A writer for a new file at url (absolute); the file is created when
    // writing starts and never replaces an existing one.
    static std::unique_ptr<AssetWriter> create(std::filesystem::path url, FileType type);
    // A writer of fragmented MPEG-4 whose bytes go to handler, in order, one
    // call at a time, on the inputs' encoding threads. The handler must not
    // call back into the writer; while it blocks, encoding waits.
    static std::unique_ptr<AssetWriter> createSegmented(SegmentHandler handler);

    ~AssetWriter();
    AssetWriter(const AssetWriter&) = delete;
    AssetWriter& operator=(const AssetWriter&) = delete;

    // Puts a file's index before its media ("fast start"), at the price of
    // rewriting the file once at the end. Files only; before startWriting.
    void setShouldOptimizeForNetworkUse(bool optimize);
    // Fragment length of the segmented writer (default 1 second).
    void setPreferredOutputSegmentInterval(const MediaTime& interval);

    // Whether an input with these settings can be made here.
    bool canApply(const OutputSettings& settings, MediaType mediaType) const;
    // A new input, its encoder opened. Throws WriterInputError with the
    // encoder's reason when it refuses the settings or the source format.
    std::unique_ptr<AssetWriterInput> makeInput(MediaType mediaType, const OutputSettings& settings,
                                                const std::optional<FormatDescription>& hint);
    // At most one video and one audio input, before writing starts. An
    // input destroyed first stops its encoding and leaves the writer; do
    // that only while no other thread uses the writer.
    bool canAdd(const AssetWriterInput& input) const;
    void add(AssetWriterInput& input);

    // Creates the file (or starts the byte stream) and writes the header.
    // False on failure, with error() set.
    bool startWriting();
    // Output time 0 corresponds to sourceTime.
    void startSession(const MediaTime& sourceTime);
    // The movie ends at time (the tracks were cut to it by their samples).
    void endSession(const MediaTime& time);
    // Encodes what is queued, flushes the encoders and completes the file.
    // Blocks. A stop on token, from any thread, ends it at once as
    // cancelWriting would (status cancelled, a plain writer's partial file
    // removed), whether the encoders are draining, still encoding a picture,
    // or the file's index is being moved to its front.
    void finishWriting(std::stop_token token = {});
    // Stops writing and encoding; a plain writer's partial file is removed.
    // Any thread. Returns without waiting for a picture being encoded: the
    // inputs' encoding threads end on their own and are joined when the
    // writer (or an input) is freed.
    void cancelWriting();

    Status status() const;
    // Why the writer failed (std::system_error for file-system failures such
    // as a full disk, PlatformError otherwise); null while it has not.
    std::exception_ptr error() const;

private:
    explicit AssetWriter(std::shared_ptr<AssetWriterShared> shared);
    // Ends the inputs' encoding threads, dropping what they hold.
    void stopWorkers();
    std::shared_ptr<AssetWriterShared> shared_;
};

} // namespace corvane::platform
