#include "CorvaneKit/platform/media/AssetReader.h"

#include "CorvaneKit/ffshim/ffshim_media.h"
#include "CorvaneKit/platform/foundation/PlatformError.h"

#include <new>

namespace corvane::platform {
namespace {

void closeMedia(ffshim_media* media) {
    ffshim_media_close(media);
}

std::exception_ptr platformError(PlatformError::Code code) {
    return std::make_exception_ptr(PlatformError(code));
}

bool isVideoFormat(PixelFormat format) {
    return format == PixelFormat::nv12VideoRange || format == PixelFormat::p010VideoRange;
}

} // namespace

AssetReader::AssetReader(std::shared_ptr<const Asset> asset)
    : asset_(std::move(asset)), cancelFlag_(ffshim_cancel_flag_create()),
      media_(nullptr, closeMedia) {
    if (cancelFlag_ == nullptr) {
        throw std::bad_alloc();
    }
}

AssetReader::~AssetReader() {
    media_.reset();
    ffshim_free(cancelFlag_);
}

bool AssetReader::canAdd(const AssetTrack& track, const AssetReaderOutputSettings& settings) const {
    if (track_ || status() != Status::unknown || !asset_) {
        return false;
    }
    bool known = false;
    for (const AssetTrack& own : asset_->tracks(track.mediaType)) {
        known = known || own.trackID == track.trackID;
    }
    if (!known) {
        return false;
    }
    if (track.mediaType == MediaType::video) {
        return settings.pixelFormat && isVideoFormat(*settings.pixelFormat);
    }
    return !settings.pixelFormat;
}

bool AssetReader::addOutput(const AssetTrack& track, const AssetReaderOutputSettings& settings) {
    if (!canAdd(track, settings)) {
        return false;
    }
    track_ = track;
    settings_ = settings;
    return true;
}

void AssetReader::setTimeRange(MediaTime start, MediaTime duration) {
    start_ = start;
    duration_ = duration;
}

bool AssetReader::startReading() {
    if (!track_ || status() != Status::unknown) {
        fail(platformError(PlatformError::Code::fileReadUnknown));
        return false;
    }
    ffshim_media_options options;
    options.decode = true;
    options.containers = FFSHIM_CONTAINERS_QUICKTIME;
    const bool video = track_->mediaType == MediaType::video;
    options.decodeVideo = video;
    options.decodeAudio = !video;
    if (video) {
        options.videoStream = track_->trackID;
        options.pixelFormat = static_cast<std::uint32_t>(*settings_.pixelFormat);
    } else {
        options.audioStream = track_->trackID;
    }
    std::int32_t error = 0;
    media_.reset(ffshim_media_open_with(asset_->url().c_str(), options, cancelFlag_, &error));
    const double start = start_.isNumeric() ? start_.seconds() : 0.0;
    if (media_ && start > 0) {
        error = ffshim_media_seek(media_.get(), start);
    }
    if (!media_ || error < 0) {
        media_.reset();
        fail(platformError(error == FFSHIM_INVALIDDATA ? PlatformError::Code::fileReadCorruptFile
                                                       : PlatformError::Code::fileReadUnknown));
        return false;
    }
    const std::lock_guard lock(stateLock_);
    if (status_ == Status::unknown) {
        status_ = cancelled_ ? Status::cancelled : Status::reading;
    }
    return status_ == Status::reading;
}

std::shared_ptr<const SampleBuffer> AssetReader::copyNextSampleBuffer() {
    if (status() != Status::reading) {
        return nullptr;
    }
    try {
        return nextInRange();
    } catch (const std::bad_alloc&) {
        fail(platformError(PlatformError::Code::fileReadUnknown));
        return nullptr;
    }
}

std::shared_ptr<const SampleBuffer> AssetReader::nextInRange() {
    const MediaTime end = start_ + duration_;
    const bool bounded = end.isNumeric();
    if (!(duration_ > MediaTime::zero())) {
        const std::lock_guard lock(stateLock_);
        status_ = Status::completed;
        return nullptr;
    }
    for (;;) {
        std::int32_t error = 0;
        std::shared_ptr<const SampleBuffer> sample = ffshim_media_next_sample(media_.get(), &error);
        if (cancelled_) {
            const std::lock_guard lock(stateLock_);
            status_ = Status::cancelled;
            return nullptr;
        }
        if (error < 0) {
            fail(platformError(PlatformError::Code::coderReadCorrupt));
            return nullptr;
        }
        if (!sample || (bounded && !(sample->presentationTime() < end))) {
            const std::lock_guard lock(stateLock_);
            status_ = Status::completed;
            return nullptr;
        }
        // Samples that end before the range are decoded only to reach it.
        if (deliversLeadingSamples_ || sample->presentationTime() + sample->duration() > start_) {
            return sample;
        }
    }
}

void AssetReader::cancelReading() noexcept {
    cancelled_ = true;
    ffshim_cancel_flag_set(cancelFlag_);
    const std::lock_guard lock(stateLock_);
    if (status_ == Status::unknown || status_ == Status::reading) {
        status_ = Status::cancelled;
    }
}

AssetReader::Status AssetReader::status() const {
    const std::lock_guard lock(stateLock_);
    return status_;
}

std::exception_ptr AssetReader::error() const {
    const std::lock_guard lock(stateLock_);
    return error_;
}

void AssetReader::fail(std::exception_ptr error) {
    const std::lock_guard lock(stateLock_);
    if (status_ == Status::cancelled) {
        return;
    }
    status_ = Status::failed;
    error_ = std::move(error);
}

} // namespace corvane::platform
