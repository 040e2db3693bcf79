#include "CorvaneKit/video/AVFoundationSampleReader.h"

#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/PlatformError.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace corvane {
namespace {

using platform::AssetReader;
using platform::fourCharCode;
using platform::FourCharCode;
using platform::PlatformError;

constexpr std::int32_t readerTimescale = 1000000;

// ProRes is stored at 10 bits or more whatever its flavour: 422 Proxy, LT,
// standard, HQ, 4444 and 4444 XQ.
constexpr std::array<FourCharCode, 6> proResCodes{fourCharCode("apco"), fourCharCode("apcs"),
                                                  fourCharCode("apcn"), fourCharCode("apch"),
                                                  fourCharCode("ap4h"), fourCharCode("ap4x")};
constexpr std::array<FourCharCode, 3> hevcCodes{fourCharCode("hvc1"), fourCharCode("hev1"),
                                                fourCharCode("dvh1")};

template <std::size_t N>
bool contains(const std::array<FourCharCode, N>& codes, FourCharCode code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

} // namespace

struct AVFoundationSampleReader::Key {};

AVFoundationSampleReader::AVFoundationSampleReader(const Key& /*key*/,
                                                   std::shared_ptr<const platform::Asset> asset,
                                                   platform::AssetTrack track,
                                                   const VideoDescriptor& descriptor)
    : descriptor_(descriptor), asset_(std::move(asset)), track_(std::move(track)),
      video_(track_.mediaType == platform::MediaType::video) {
    if (video_) {
        transform_ = track_.preferredTransform;
        naturalSize_ = track_.naturalSize;
        rotationDegrees_ = transform_.rotationDegrees();
    }
    bitDepth_ = bitDepthFor(track_, descriptor_);
}

std::unique_ptr<AVFoundationSampleReader>
AVFoundationSampleReader::open(const std::filesystem::path& url, platform::MediaType mediaType,
                               const VideoDescriptor& descriptor, std::stop_token token) {
    std::shared_ptr<const platform::Asset> asset = platform::Asset::load(url, token);
    std::vector<platform::AssetTrack> tracks = asset->tracks(mediaType);
    if (tracks.empty()) {
        return nullptr;
    }
    return std::make_unique<AVFoundationSampleReader>(Key{}, std::move(asset),
                                                      std::move(tracks.front()), descriptor);
}

int AVFoundationSampleReader::bitDepthFor(const platform::AssetTrack& track,
                                          const VideoDescriptor& descriptor) {
    if (descriptor.codecName().starts_with("ProRes")) {
        return 10;
    }
    if (track.mediaType != platform::MediaType::video || track.formatDescriptions.empty()) {
        return 8;
    }
    const platform::FormatDescription& format = track.formatDescriptions.front();
    const auto transfer = format.colorTags.transferFunction;
    if (transfer == platform::TransferFunction::smpteST2084PQ ||
        transfer == platform::TransferFunction::itu2100HLG) {
        return 10;
    }
    return contains(hevcCodes, format.mediaSubType) || contains(proResCodes, format.mediaSubType)
               ? 10
               : 8;
}

platform::AffineTransform AVFoundationSampleReader::transform(std::int32_t width) const {
    platform::AffineTransform scaled = transform_;
    const double factor = static_cast<double>(width) / std::max(naturalSize_.width, 1.0);
    scaled.tx *= factor;
    scaled.ty *= factor;
    return scaled;
}

void AVFoundationSampleReader::cancel() noexcept {
    cancelled_ = true;
    const std::lock_guard lock(readerLock_);
    if (reader_) {
        reader_->cancelReading();
    }
}

void AVFoundationSampleReader::checkCancelled(const std::stop_token& token) const {
    if (cancelled_) {
        throw platform::CancellationError();
    }
    platform::checkCancellation(token);
}

void AVFoundationSampleReader::seek(double seconds, std::stop_token token) {
    const std::lock_guard lock(lock_);
    restart(seconds, token);
}

void AVFoundationSampleReader::seekToKeyFrame(double seconds, std::stop_token token) {
    const std::lock_guard lock(lock_);
    restart(seconds, token, true);
}

void AVFoundationSampleReader::restart(double seconds, const std::stop_token& token,
                                       bool fromKeyFrame) {
    checkCancelled(token);
    auto next = std::make_shared<AssetReader>(asset_);
    const platform::AssetReaderOutputSettings settings =
        video_ ? platform::AssetReaderOutputSettings::video(
                     bitDepth_ > 8 ? platform::PixelFormat::p010VideoRange
                                   : platform::PixelFormat::nv12VideoRange)
               : platform::AssetReaderOutputSettings::linearPCMFloat();
    if (!next->addOutput(track_, settings)) {
        throw PlatformError(PlatformError::Code::fileReadUnknown);
    }
    const double position = std::isnan(seconds) ? 0.0 : seconds;
    const double remaining = std::max(descriptor_.durationSeconds() - position, 0.0);
    next->setTimeRange(platform::MediaTime::fromSeconds(position, readerTimescale),
                       platform::MediaTime::fromSeconds(remaining, readerTimescale));
    next->setDeliversLeadingSamples(fromKeyFrame && video_);
    bool started = false;
    {
        const std::stop_callback stop(token, [&next] { next->cancelReading(); });
        started = next->startReading();
    }
    checkCancelled(token);
    if (!started) {
        if (std::exception_ptr error = next->error()) {
            std::rethrow_exception(error);
        }
        throw PlatformError(PlatformError::Code::fileReadUnknown);
    }
    std::shared_ptr<AssetReader> previous;
    {
        const std::lock_guard swap(readerLock_);
        previous = std::exchange(reader_, next);
    }
    if (previous) {
        previous->cancelReading();
    }
    // A cancel() that came while the new reader was starting reached only
    // the previous one.
    if (cancelled_) {
        next->cancelReading();
        throw platform::CancellationError();
    }
}

std::shared_ptr<const platform::SampleBuffer>
AVFoundationSampleReader::nextSample(std::stop_token token) {
    const std::lock_guard lock(lock_);
    checkCancelled(token);
    if (!reader_) {
        restart(0, token);
    }
    std::shared_ptr<AssetReader> reader;
    {
        const std::lock_guard current(readerLock_);
        reader = reader_;
    }
    std::shared_ptr<const platform::SampleBuffer> sample;
    {
        // A stop on the token ends the reader for good, as cancel() does.
        const std::stop_callback stop(token, [this] { cancel(); });
        sample = reader->copyNextSampleBuffer();
    }
    checkCancelled(token);
    if (sample) {
        return sample;
    }
    if (reader->status() == AssetReader::Status::failed) {
        if (std::exception_ptr error = reader->error()) {
            std::rethrow_exception(error);
        }
        throw PlatformError(PlatformError::Code::fileReadUnknown);
    }
    return nullptr;
}

} // namespace corvane
