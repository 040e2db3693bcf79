#include "CorvaneKit/video/FFmpegMediaReader.h"

#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/ffshim/ffshim_media.h"
#include "CorvaneKit/ffshim/ffshim_video_span.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/FilePath.h"
#include "CorvaneKit/platform/media/PictureRenderer.h"
#include "CorvaneKit/video/FFmpegMediaError.h"
#include "CorvaneKit/video/VideoPictureToneMapper.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <string>
#include <system_error>

namespace corvane {
namespace {

constexpr const char* seekPrefix = "Could not seek in video";
constexpr const char* decodePrefix = "Could not decode media";
constexpr const char* listPrefix = "Could not read video frames";
constexpr const char* noFrameMessage = "No video frame exists at this position.";
constexpr const char* renderMessage = "Could not render video thumbnail.";

// A frame counts as the one at a time when it starts at most this before it.
constexpr double frameTolerance = 0.001;
// A strip thumbnail takes the last frame starting at most this after its time.
constexpr double stripTolerance = 0.0005;
// Strip times further apart than this are reached by a seek rather than by
// decoding every frame between: a seek lands on the key frame before the
// time, so the frames found are the same.
constexpr double stripJump = 3.0;

// While a bridge call runs, a stop on the caller's token sets the reader's
// cancel flag, so the call gives up inside FFmpeg.
class CancelOnStop {
public:
    CancelOnStop(const std::stop_token& token, std::shared_ptr<FFmpegCancellation> cancellation)
        : callback_(token, Cancel{std::move(cancellation)}) {}

private:
    struct Cancel {
        std::shared_ptr<FFmpegCancellation> cancellation;
        void operator()() const noexcept { cancellation->cancel(); }
    };
    std::stop_callback<Cancel> callback_;
};

std::string codecDisplayName(const char* name) {
    const std::string text = name == nullptr ? "" : name;
    if (text == "hevc") {
        return "HEVC";
    }
    if (text == "h264") {
        return "H.264";
    }
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

std::int64_t fileSizeOf(const std::filesystem::path& url) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(url, error);
    if (error || size > static_cast<std::uintmax_t>(INT64_MAX)) {
        return 0;
    }
    return static_cast<std::int64_t>(size);
}

// Finite times only, negative ones as 0, sorted, each once.
std::vector<double> stripTimes(const std::vector<double>& times) {
    std::vector<double> kept;
    kept.reserve(times.size());
    for (const double time : times) {
        if (std::isfinite(time)) {
            kept.push_back(std::max(time, 0.0));
        }
    }
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
}

double startOf(double seconds) {
    return std::isnan(seconds) || seconds < 0 ? 0.0 : seconds;
}

} // namespace

struct FFmpegMediaReader::Key {};

void FFmpegMediaReader::MediaCloser::operator()(ffshim_media* media) const noexcept {
    ffshim_media_close(media);
}

FFmpegMediaReader::FFmpegMediaReader(const Key& /*key*/, std::filesystem::path url,
                                     std::shared_ptr<FFmpegCancellation> cancellation)
    : url_(std::move(url)), cancellation_(std::move(cancellation)) {}

FFmpegMediaReader::~FFmpegMediaReader() = default;

std::unique_ptr<FFmpegMediaReader> FFmpegMediaReader::open(const std::filesystem::path& url,
                                                           FFmpegDecoding decoding,
                                                           std::stop_token token) {
    platform::checkCancellation(token);
    auto cancellation = std::make_shared<FFmpegCancellation>();
    auto reader = std::make_unique<FFmpegMediaReader>(Key{}, url, cancellation);
    {
        const CancelOnStop stop(token, cancellation);
        std::int32_t error = 0;
        reader->media_.reset(ffshim_media_open(url.c_str(), decoding.decode, decoding.decodeAudio,
                                               decoding.decodeVideo, cancellation->pointer(),
                                               &error));
        if (!reader->media_) {
            // A file without a picture (sound only) is no video.
            if (error == FFSHIM_STREAM_NOT_FOUND) {
                platform::checkCancellation(token);
                throw CorvaneError::unsupportedVideo(url);
            }
            checkBridgeResult(error < 0 ? error : FFSHIM_EINVAL,
                              "Could not open " + platform::lastPathComponent(url), token);
        }
    }
    platform::checkCancellation(token);
    reader->describe();
    return reader;
}

void FFmpegMediaReader::describe() {
    const ffshim_stream_info info = ffshim_media_info(media_.get());
    const double duration = info.duration_seconds;
    if (!(info.width > 0 && info.height > 0 && std::isfinite(duration) && duration > 0)) {
        throw CorvaneError::unsupportedVideo(url_);
    }
    rotationDegrees_ = std::isfinite(info.rotation_degrees) ? info.rotation_degrees : 0.0;
    // Deeper sources are delivered as P010, 10 bits in 16.
    bitDepth_ = info.bits_per_component > 8 ? 10 : 8;

    const std::int32_t shownWidth = ffshim_media_display_width(media_.get());
    pixelAspect_ = shownWidth > 0 ? static_cast<double>(shownWidth) / info.width : 1.0;
    std::int64_t width = shownWidth > 0 ? shownWidth : info.width;
    std::int64_t height = info.height;
    if (std::abs(std::sin(rotationDegrees_ * std::numbers::pi / 180.0)) > 0.5) {
        std::swap(width, height);
    }
    const double rate = info.frame_rate >= 0 ? info.frame_rate : 0.0;
    descriptor_ =
        VideoDescriptor(PixelSize(width, height), duration, rate, fileSizeOf(url_),
                        codecDisplayName(ffshim_video_codec_name(media_.get())), info.channels > 0);
}

platform::AffineTransform FFmpegMediaReader::transform(std::int32_t /*width*/) const {
    return platform::AffineTransform::rotation(rotationDegrees_ * std::numbers::pi / 180.0);
}

void FFmpegMediaReader::cancel() noexcept {
    cancellation_->cancel();
}

bool FFmpegMediaReader::isHardwareDecoding() const {
    return false;
}

void FFmpegMediaReader::checkCancelled(const std::stop_token& token) const {
    platform::checkCancellation(token);
    if (ffshim_cancel_flag_is_set(cancellation_->pointer())) {
        throw platform::CancellationError();
    }
}

void FFmpegMediaReader::seek(double seconds, std::stop_token token) {
    const std::lock_guard lock(lock_);
    seekLocked(seconds, token);
}

void FFmpegMediaReader::seekLocked(double seconds, const std::stop_token& token) {
    checkCancelled(token);
    int code = 0;
    {
        const CancelOnStop stop(token, cancellation_);
        code = ffshim_media_seek(media_.get(), startOf(seconds));
    }
    checkCancelled(token);
    checkBridgeResult(code, seekPrefix, token);
}

std::shared_ptr<const platform::SampleBuffer> FFmpegMediaReader::nextSample(std::stop_token token) {
    const std::lock_guard lock(lock_);
    return decodeNext(token);
}

bool FFmpegMediaReader::clockRestarted() {
    const std::lock_guard lock(lock_);
    return ffshim_media_clock_restarted(media_.get());
}

std::shared_ptr<const platform::SampleBuffer>
FFmpegMediaReader::decodeNext(const std::stop_token& token) {
    checkCancelled(token);
    std::int32_t error = 0;
    std::shared_ptr<const platform::SampleBuffer> sample;
    {
        const CancelOnStop stop(token, cancellation_);
        sample = ffshim_media_next_sample(media_.get(), &error);
    }
    checkCancelled(token);
    checkBridgeResult(error, decodePrefix, token);
    return sample;
}

std::shared_ptr<const platform::RGBAImage>
FFmpegMediaReader::frame(FrameTime time, MaximumDimension maximum, std::stop_token token) {
    const double target = startOf(time.seconds);
    const std::lock_guard lock(lock_);
    seekLocked(target, token);
    for (;;) {
        const std::shared_ptr<const platform::SampleBuffer> sample = decodeNext(token);
        if (!sample) {
            throw FFmpegMediaError(noFrameMessage);
        }
        if (sample->imageBuffer &&
            sample->presentationTime().seconds() >= target - frameTolerance) {
            return renderImage(*sample->imageBuffer, maximum);
        }
    }
}

std::map<double, std::shared_ptr<const platform::RGBAImage>>
FFmpegMediaReader::thumbnail(const std::vector<double>& requested, MaximumDimension maximum,
                             std::stop_token token) {
    std::map<double, std::shared_ptr<const platform::RGBAImage>> pictures;
    const std::vector<double> times = stripTimes(requested);
    if (times.empty()) {
        return pictures;
    }
    const std::lock_guard lock(lock_);
    seekLocked(times.front(), token);
    std::shared_ptr<const platform::PixelBuffer> previous;
    std::shared_ptr<const platform::RGBAImage> previousPicture;
    const auto pictureOfPrevious = [&] {
        if (!previousPicture) {
            previousPicture = renderImage(*previous, maximum);
        }
        return previousPicture;
    };
    std::size_t next = 0;
    // A time jumped to once is decoded to, never jumped to again: a seek may
    // land before the frame decoded last.
    std::size_t jumpedTo = times.size();
    for (;;) {
        const std::shared_ptr<const platform::SampleBuffer> sample = decodeNext(token);
        if (!sample) {
            break;
        }
        if (!sample->imageBuffer) {
            continue;
        }
        const double shown = sample->presentationTime().seconds();
        while (next < times.size() && times[next] < shown - stripTolerance) {
            if (previous) {
                pictures[times[next]] = pictureOfPrevious();
            }
            ++next;
        }
        if (next == times.size()) {
            return pictures;
        }
        previous = sample->imageBuffer;
        previousPicture.reset();
        if (times[next] - shown > stripJump && times[next] < descriptor_.durationSeconds() &&
            jumpedTo != next) {
            jumpedTo = next;
            seekLocked(times[next], token);
        }
    }
    for (; next < times.size() && previous; ++next) {
        pictures[times[next]] = pictureOfPrevious();
    }
    return pictures;
}

std::vector<VideoFrame> FFmpegMediaReader::frameTimes(double lower, double upper,
                                                      std::stop_token token) {
    const std::lock_guard lock(lock_);
    checkCancelled(token);
    std::int32_t count = 0;
    std::int32_t error = 0;
    ffshim_frame_list_ptr list;
    {
        const CancelOnStop stop(token, cancellation_);
        list.reset(ffshim_list_video_frames(media_.get(), &count, &error, lower, upper));
    }
    checkCancelled(token);
    checkBridgeResult(error, listPrefix, token);
    std::vector<VideoFrame> frames;
    frames.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (std::int32_t index = 0; list && index < count; ++index) {
        const ffshim_frame_entry& entry = list[static_cast<std::size_t>(index)];
        frames.push_back({entry.time_seconds, entry.duration_seconds, entry.is_key != 0});
    }
    return frames;
}

FFmpegMediaReader::MeasuredSpan FFmpegMediaReader::measureVideoSpan(std::stop_token token) {
    const std::lock_guard lock(lock_);
    checkCancelled(token);
    double start = 0;
    double end = 0;
    int code = 0;
    {
        const CancelOnStop stop(token, cancellation_);
        code = ffshim_media_video_span(media_.get(), cancellation_->pointer(), &start, &end);
    }
    checkCancelled(token);
    checkBridgeResult(code, "Could not read the exported video", token);
    if (code == 2) {
        return {};
    }
    return {true, code == 0 ? std::optional<VideoSpan>(VideoSpan{start, end}) : std::nullopt};
}

std::shared_ptr<const platform::RGBAImage>
FFmpegMediaReader::renderImage(const platform::PixelBuffer& pixels,
                               MaximumDimension maximum) const {
    platform::PictureGeometry geometry;
    geometry.displayWidth = static_cast<std::int32_t>(std::lround(pixels.width() * pixelAspect_));
    geometry.displayHeight = pixels.height();
    geometry.rotationDegrees = rotationDegrees_;
    geometry.maximumDimension = maximum.pixels;
    std::shared_ptr<const platform::RGBAImage> picture =
        platform::renderPicture(pixels, geometry, videoPictureToneMapper());
    if (!picture) {
        throw FFmpegMediaError(renderMessage);
    }
    return picture;
}

} // namespace corvane
