#pragma once

#include "CorvaneKit/platform/foundation/RGBAImage.h"
#include "CorvaneKit/platform/media/PixelBuffer.h"
#include "CorvaneKit/video/FFmpegCancellation.h"
#include "CorvaneKit/video/PictureRequest.h"
#include "CorvaneKit/video/VideoExportResult.h"
#include "CorvaneKit/video/VideoFrame.h"
#include "CorvaneKit/video/VideoSampleReading.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

struct ffshim_media;

namespace corvane {

// Which parts of the bridge a reader opens. The clients' choices:
//   playback                 {.decode = true,  .decodeAudio = true,  .decodeVideo = true}
//   frame strip, thumbnails  {.decode = true,  .decodeAudio = false, .decodeVideo = true}
//   re-encoder, video        {.decode = true,  .decodeAudio = false, .decodeVideo = true}
//   re-encoder, audio        {.decode = true,  .decodeAudio = true,  .decodeVideo = false}
//   frame listing            {.decode = false, .decodeAudio = true,  .decodeVideo = true}
//   inspection               {.decode = false, .decodeAudio = false, .decodeVideo = true}
//   poster frame             {.decode = true,  .decodeAudio = false, .decodeVideo = true}
// Without decode only the description and frameTimes work.
struct FFmpegDecoding {
    bool decode = true;
    bool decodeAudio = false;
    bool decodeVideo = true;
};

// Reads a file through the FFmpeg bridge: its description, decoded samples,
// single frames and strips of thumbnails as upright pictures, and the list of
// its video frames. Used for every file the media engine cannot read
// (Matroska above all).
//
// Threads: every operation but the properties, transform and cancel blocks
// the calling thread and holds the reader's lock, so one bridge handle is
// never used by two threads at once. The properties, transform and cancel
// never wait. A stop requested on the token of a running call sets the
// reader's cancel flag, so the call gives up inside FFmpeg at once; like
// cancel(), that ends the reader for good.
//
// Errors: FFmpegMediaError with the texts below, CorvaneError unsupportedVideo
// for a file without a usable video stream, and platform::CancellationError
// whenever the call's token was stopped, never FFmpeg's text then.
class FFmpegMediaReader final : public VideoSampleReading {
public:
    // Opens and describes the file. Blocks while FFmpeg reads the header;
    // stopping `token` makes it give up at FFmpeg's next check. Throws
    // FFmpegMediaError "Could not open <name>: <FFmpeg's text>.",
    // CorvaneError unsupportedVideo (no width, height or positive finite
    // duration), platform::CancellationError.
    static std::unique_ptr<FFmpegMediaReader> open(const std::filesystem::path& url,
                                                   FFmpegDecoding decoding, std::stop_token token);

    ~FFmpegMediaReader() override;
    FFmpegMediaReader(const FFmpegMediaReader&) = delete;
    FFmpegMediaReader& operator=(const FFmpegMediaReader&) = delete;

    // VideoSampleReading. The transform is a pure rotation by
    // rotationDegrees (the width is not used).
    const VideoDescriptor& descriptor() const override { return descriptor_; }
    double rotationDegrees() const override { return rotationDegrees_; }
    int bitDepth() const override { return bitDepth_; }
    platform::AffineTransform transform(std::int32_t width) const override;
    void cancel() noexcept override;
    // A negative or NaN time counts as 0. Throws FFmpegMediaError "Could not
    // seek in video: ...".
    void seek(double seconds, std::stop_token token) override;
    // Throws FFmpegMediaError "Could not decode media: ...".
    std::shared_ptr<const platform::SampleBuffer> nextSample(std::stop_token token) override;
    bool clockRestarted() override;

    // Always false: this platform decodes in software.
    bool isHardwareDecoding() const;

    // The video frame shown at `time` (the first whose start is at or after
    // time - 1 ms), upright, at most `maximum` pixels a side. Throws
    // FFmpegMediaError "No video frame exists at this position." past the last
    // frame, the seek and decode errors, and "Could not render video
    // thumbnail." when the frame cannot be drawn.
    std::shared_ptr<const platform::RGBAImage> frame(FrameTime time, MaximumDimension maximum,
                                                     std::stop_token token);

    // The frame shown at each of `times` (seconds), decoded in one forward pass
    // (with jumps across long gaps), upright, at most `maximum` pixels a side.
    // Times before the first frame get no entry, times past the end the last
    // frame; non-finite times are ignored and negative ones count as 0.
    // Equal pictures are shared. Errors as for frame().
    std::map<double, std::shared_ptr<const platform::RGBAImage>>
    thumbnail(const std::vector<double>& times, MaximumDimension maximum, std::stop_token token);

    // The video frames that meet [lower, upper), read from the packets
    // without decoding; needs a reader opened with decode off. Throws
    // FFmpegMediaError "Could not read video frames: ...".
    std::vector<VideoFrame> frameTimes(double lower, double upper, std::stop_token token);

    // The span of the file's first moving video stream measured from its
    // packets as ffshim_video_span measures it, through this reader's own
    // open file, so one open serves a description and a span: for a reader
    // opened with decode off that has read nothing, as its last use (it
    // leaves the file anywhere). Not measured when the reader read ahead
    // while opening (only a fresh open then measures alike); no span without
    // a moving video stream. Throws FFmpegMediaError "Could not read the
    // exported video: ...".
    struct MeasuredSpan {
        bool measured = false;
        std::optional<VideoSpan> span;
    };
    MeasuredSpan measureVideoSpan(std::stop_token token);

    // A decoded frame as an upright picture at most `maximum` pixels a side;
    // PQ and HLG frames are tone-mapped into SDR like converted stills. Throws
    // FFmpegMediaError "Could not render video thumbnail.".
    std::shared_ptr<const platform::RGBAImage> renderImage(const platform::PixelBuffer& pixels,
                                                           MaximumDimension maximum) const;

    struct Key; // restricts construction to open()
    FFmpegMediaReader(const Key& key, std::filesystem::path url,
                      std::shared_ptr<FFmpegCancellation> cancellation);

private:
    struct MediaCloser {
        void operator()(ffshim_media* media) const noexcept;
    };

    void describe();
    // Throws CancellationError when the token is stopped or the reader cancelled.
    void checkCancelled(const std::stop_token& token) const;
    std::shared_ptr<const platform::SampleBuffer> decodeNext(const std::stop_token& token);
    void seekLocked(double seconds, const std::stop_token& token);

    std::filesystem::path url_;
    // Shared with the stop callbacks that set it, so it outlives them.
    std::shared_ptr<FFmpegCancellation> cancellation_;

    // --- fixed once open() returns
    VideoDescriptor descriptor_;
    double rotationDegrees_ = 0;
    int bitDepth_ = 8;
    // Display width over stored width (the sample aspect ratio).
    double pixelAspect_ = 1.0;

    // --- under lock_
    std::mutex lock_;
    std::unique_ptr<ffshim_media, MediaCloser> media_;
};

} // namespace corvane
