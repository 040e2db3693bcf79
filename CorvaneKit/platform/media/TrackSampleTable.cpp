#include "CorvaneKit/platform/media/TrackSampleTable.h"

#include "CorvaneKit/ffshim/ffshim_media_handle.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/PlatformError.h"

#include <algorithm>
#include <cmath>

namespace corvane::platform {
namespace {

constexpr std::int32_t cursorTimescale = 1000000;
// Samples closer than this are one sample.
constexpr double sameTime = 0.000001;

[[noreturn]] void failToRead() {
    throw PlatformError(PlatformError::Code::fileReadUnknown);
}

} // namespace

struct SampleCursor::Key {};
struct TrackSampleTable::Key {};

void TrackSampleTable::MediaCloser::operator()(ffshim_media* media) const noexcept {
    ffshim_media_close(media);
}

void TrackSampleTable::FlagFree::operator()(ffshim_cancel_flag* flag) const noexcept {
    ffshim_free(flag);
}

void TrackSampleTable::PacketFree::operator()(AVPacket* packet) const noexcept {
    av_packet_free(&packet);
}

TrackSampleTable::TrackSampleTable(const Key& /*key*/, std::filesystem::path url,
                                   std::int32_t trackID)
    : url_(std::move(url)), trackID_(trackID) {}

TrackSampleTable::~TrackSampleTable() = default;

std::unique_ptr<TrackSampleTable>
TrackSampleTable::open(const Asset& asset, const AssetTrack& track, const std::stop_token& token) {
    checkCancellation(token);
    auto table = std::make_unique<TrackSampleTable>(Key{}, asset.url(), track.trackID);
    table->flag_.reset(ffshim_cancel_flag_create());
    table->packet_.reset(av_packet_alloc());
    if (!table->flag_ || !table->packet_) {
        failToRead();
    }
    ffshim_media_options options;
    options.decode = false;
    options.containers = FFSHIM_CONTAINERS_QUICKTIME;
    options.videoStream = track.trackID;
    std::int32_t error = 0;
    {
        // The flag stops the opening only: later reads check the token
        // between packets, so a stopped read leaves the table usable.
        const std::stop_callback stop(token,
                                      [raw = table->flag_.get()] { ffshim_cancel_flag_set(raw); });
        table->media_.reset(
            ffshim_media_open_with(asset.url().c_str(), options, table->flag_.get(), &error));
    }
    checkCancellation(token);
    if (!table->media_) {
        failToRead();
    }
    ffshim_media& media = *table->media_;
    for (unsigned index = 0; index < media.format->nb_streams; ++index) {
        media.format->streams[index]->discard =
            static_cast<int>(index) == media.videoStream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    return table;
}

std::vector<TrackSegment> TrackSampleTable::segments(const std::stop_token& token) const {
    checkCancellation(token);
    const AVStream& stream = *media_->stream(media_->videoStream);
    return readTrackSegments(url_, stream.id, media_->startTime);
}

std::unique_ptr<SampleCursor> TrackSampleTable::makeSampleCursor(MediaTime presentationTime,
                                                                 const std::stop_token& token) {
    checkCancellation(token);
    const double time = presentationTime.isNumeric() ? presentationTime.seconds() : 0.0;
    if (ffshim::seekBeforePresentation(*media_, time) < 0) {
        checkCancellation(token);
        failToRead();
    }
    auto cursor = std::make_unique<SampleCursor>(SampleCursor::Key{}, *this);
    while (!cursor->ended_ && !(cursor->completeBefore_ > time)) {
        cursor->readPacket(token);
    }
    auto& samples = cursor->samples_;
    if (samples.empty()) {
        return nullptr;
    }
    const auto after = std::upper_bound(
        samples.begin(), samples.end(), time + sameTime,
        [](double value, const SampleCursor::Sample& sample) { return value < sample.time; });
    cursor->current_ =
        after == samples.begin() ? 0 : static_cast<std::size_t>(after - samples.begin()) - 1;
    return cursor;
}

SampleCursor::SampleCursor(const Key& /*key*/, TrackSampleTable& table) : table_(&table) {}

MediaTime SampleCursor::presentationTimeStamp() const {
    return MediaTime::fromSeconds(samples_[current_].time, cursorTimescale);
}

MediaTime SampleCursor::currentSampleDuration() const {
    return MediaTime::fromSeconds(samples_[current_].duration, cursorTimescale);
}

bool SampleCursor::isFullSync() const {
    return samples_[current_].sync;
}

std::int64_t SampleCursor::stepInPresentationOrder(std::int64_t count,
                                                   const std::stop_token& token) {
    std::int64_t moved = 0;
    while (moved < count) {
        readNext(token);
        if (current_ + 1 >= samples_.size()) {
            break;
        }
        ++current_;
        ++moved;
    }
    return moved;
}

void SampleCursor::readNext(const std::stop_token& token) {
    while (!ended_ &&
           (current_ + 1 >= samples_.size() || !(samples_[current_ + 1].time < completeBefore_))) {
        readPacket(token);
    }
}

bool SampleCursor::readPacket(const std::stop_token& token) {
    checkCancellation(token);
    ffshim_media& media = *table_->media_;
    AVPacket& packet = *table_->packet_;
    for (;;) {
        const int read = media.packets.read(packet);
        checkCancellation(token);
        if (read == AVERROR_EOF) {
            ended_ = true;
            return false;
        }
        if (read < 0) {
            failToRead();
        }
        if (ffshim::isShownVideoPacket(media, packet)) {
            break;
        }
        av_packet_unref(&packet);
    }
    const AVRational timeBase = media.stream(packet.stream_index)->time_base;
    Sample sample;
    sample.time = ffshim::presentationSeconds(media, packet);
    sample.duration =
        static_cast<double>(std::max<std::int64_t>(packet.duration, 0)) * av_q2d(timeBase);
    sample.sync = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    const double decoded =
        packet.dts != AV_NOPTS_VALUE
            ? static_cast<double>(packet.dts) * av_q2d(timeBase) - media.startTime
            : sample.time;
    av_packet_unref(&packet);
    completeBefore_ = std::max(completeBefore_, std::min(decoded, sample.time));
    if (!std::isfinite(sample.time)) {
        return true;
    }
    const auto place = std::lower_bound(
        samples_.begin(), samples_.end(), sample.time,
        [](const Sample& kept, double value) { return kept.time < value - sameTime; });
    if (place != samples_.end() && std::abs(place->time - sample.time) < sameTime) {
        return true;
    }
    const auto index = static_cast<std::size_t>(place - samples_.begin());
    samples_.insert(place, sample);
    if (index <= current_ && samples_.size() > 1) {
        ++current_;
    }
    return true;
}

} // namespace corvane::platform
