#include "CorvaneKit/platform/media/AssetWriter.h"

#include "CorvaneKit/platform/foundation/PlatformError.h"
#include "CorvaneKit/platform/media/TrackEncoder.h"

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace corvane::platform {

using Status = AssetWriter::Status;

// What the writer and its inputs share. Inputs point at it; the writer must
// outlive its inputs' use.
struct AssetWriterShared {
    std::optional<std::filesystem::path> url;
    AssetWriter::FileType fileType = AssetWriter::FileType::mpeg4;
    AssetWriter::SegmentHandler segments;
    double segmentInterval = 1.0;
    bool optimizeForNetworkUse = false;

    std::atomic<Status> status{Status::unknown};
    mutable std::mutex mutex;
    // --- under mutex
    AVFormatContext* output = nullptr;
    AVIOContext* io = nullptr;
    bool fileCreated = false;
    std::exception_ptr error;
    std::vector<AssetWriterInput::Impl*> inputs; // owned by the inputs

    ~AssetWriterShared() { release(); }

    // Frees the muxer and its I/O; under mutex (or single-threaded).
    void release();
    // Marks the writer failed with the reason for code; under mutex.
    void failLocked(int code);
    int writePacket(AVPacket& packet);
};

struct AssetWriterInput::Impl {
    AssetWriterShared* writer = nullptr;
    MediaType mediaType = MediaType::video;
    std::unique_ptr<TrackEncoder> encoder;
    AffineTransform transform;
    bool turnPixels = false;
    int streamIndex = -1;
    std::atomic<bool> finished{false};
    // Output time of the latest appended sample, in seconds.
    std::atomic<double> latest{-std::numeric_limits<double>::infinity()};
    std::mutex encoding; // one append or flush at a time

    const Impl* sibling() const {
        for (const auto& input : writer->inputs) {
            if (input != this) {
                return input;
            }
        }
        return nullptr;
    }
};

namespace {

constexpr double aheadLimitSeconds = 1.0;

std::exception_ptr errorFor(int code) {
    if (code < 0 && code > -4096 && code != AVERROR(EINVAL)) {
        return std::make_exception_ptr(std::system_error(-code, std::generic_category()));
    }
    return std::make_exception_ptr(PlatformError(PlatformError::Code::fileWriteUnknown));
}

int writeSegment(void* opaque, std::uint8_t* bytes, int size) {
    auto* shared = static_cast<AssetWriterShared*>(opaque);
    shared->segments(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(size)));
    return size;
}

void setDisplayMatrix(AVStream& stream, const AffineTransform& transform) {
    auto* matrix = reinterpret_cast<std::int32_t*>(
        av_stream_new_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
    if (matrix == nullptr) {
        return;
    }
    const auto fixed = [](double value) {
        return static_cast<std::int32_t>(std::lround(value * 65536));
    };
    matrix[0] = fixed(transform.a);
    matrix[1] = fixed(transform.b);
    matrix[2] = 0;
    matrix[3] = fixed(transform.c);
    matrix[4] = fixed(transform.d);
    matrix[5] = 0;
    matrix[6] = fixed(transform.tx);
    matrix[7] = fixed(transform.ty);
    matrix[8] = 1 << 30;
}

int quarterTurns(const AffineTransform& transform) {
    const double degrees = transform.rotationDegrees();
    return static_cast<int>(std::lround(degrees / 90.0) % 4 + 4) % 4;
}

// Creates the file exclusively, so that a file that appeared since the
// export was planned is never replaced.
int createExclusively(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return AVERROR(errno);
    }
    ::close(fd);
    return 0;
}

// FFmpeg's encoders and muxers talk on stderr (banners, statistics); every
// failure reaches the caller as an error instead.
void quietFFmpegLogging() {
    static const bool quieted = [] {
        av_log_set_level(AV_LOG_FATAL);
        return true;
    }();
    static_cast<void>(quieted);
}

} // namespace

void AssetWriterShared::release() {
    if (output != nullptr) {
        if (url && output->pb != nullptr) {
            avio_closep(&output->pb);
        }
        avformat_free_context(output);
        output = nullptr;
    }
    if (io != nullptr) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
}

void AssetWriterShared::failLocked(int code) {
    if (status == Status::writing || status == Status::unknown) {
        error = errorFor(code);
        status = Status::failed;
    }
}

int AssetWriterShared::writePacket(AVPacket& packet) {
    const std::lock_guard held(mutex);
    if (status != Status::writing) {
        return AVERROR_EXIT;
    }
    const int result = av_interleaved_write_frame(output, &packet);
    if (result < 0) {
        failLocked(result);
    }
    return result;
}

AssetWriterInput::AssetWriterInput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AssetWriterInput::~AssetWriterInput() = default;

MediaType AssetWriterInput::mediaType() const {
    return impl_->mediaType;
}

void AssetWriterInput::setTransform(const AffineTransform& transform) {
    impl_->transform = transform;
}

AffineTransform AssetWriterInput::transform() const {
    return impl_->transform;
}

void AssetWriterInput::setAppliesTransformToPixels(bool applies) {
    impl_->turnPixels = applies;
}

bool AssetWriterInput::isReadyForMoreMediaData() const {
    const Impl& self = *impl_;
    if (self.writer->status != Status::writing || self.finished) {
        return false;
    }
    const Impl* other = self.sibling();
    if (other == nullptr || other->finished) {
        return true;
    }
    const double otherLatest = std::max(other->latest.load(), 0.0);
    return self.latest.load() <= otherLatest + aheadLimitSeconds;
}

bool AssetWriterInput::append(const SampleBuffer& sample) {
    Impl& self = *impl_;
    if (self.writer->status != Status::writing || self.finished || self.streamIndex < 0) {
        return false;
    }
    const std::lock_guard held(self.encoding);
    AssetWriterShared& writer = *self.writer;
    const AVRational from = self.encoder->context().time_base;
    const int stream = self.streamIndex;
    const int result = self.encoder->encode(sample, [&writer, from, stream](AVPacket& packet) {
        packet.stream_index = stream;
        {
            const std::lock_guard outputHeld(writer.mutex);
            if (writer.output == nullptr) {
                return AVERROR_EXIT;
            }
            av_packet_rescale_ts(&packet, from, writer.output->streams[stream]->time_base);
        }
        return writer.writePacket(packet);
    });
    if (result < 0) {
        const std::lock_guard outputHeld(writer.mutex);
        writer.failLocked(result);
        return false;
    }
    const double time = sample.presentationTime().seconds();
    if (std::isfinite(time)) {
        self.latest = time;
    }
    return writer.status == Status::writing;
}

void AssetWriterInput::markAsFinished() {
    impl_->finished = true;
}

AssetWriter::AssetWriter(std::shared_ptr<AssetWriterShared> shared) : shared_(std::move(shared)) {}

AssetWriter::~AssetWriter() {
    if (shared_->status == Status::writing) {
        cancelWriting();
    }
}

std::unique_ptr<AssetWriter> AssetWriter::create(std::filesystem::path url, FileType type) {
    quietFFmpegLogging();
    auto shared = std::make_shared<AssetWriterShared>();
    shared->url = std::move(url);
    shared->fileType = type;
    return std::unique_ptr<AssetWriter>(new AssetWriter(std::move(shared)));
}

std::unique_ptr<AssetWriter> AssetWriter::createSegmented(SegmentHandler handler) {
    quietFFmpegLogging();
    auto shared = std::make_shared<AssetWriterShared>();
    shared->segments = std::move(handler);
    return std::unique_ptr<AssetWriter>(new AssetWriter(std::move(shared)));
}

void AssetWriter::setShouldOptimizeForNetworkUse(bool optimize) {
    shared_->optimizeForNetworkUse = optimize;
}

void AssetWriter::setPreferredOutputSegmentInterval(const MediaTime& interval) {
    const double seconds = interval.seconds();
    if (std::isfinite(seconds) && seconds > 0) {
        shared_->segmentInterval = seconds;
    }
}

bool AssetWriter::canApply(const OutputSettings& settings, MediaType mediaType) const {
    if (const auto* video = std::get_if<VideoOutputSettings>(&settings)) {
        return mediaType == MediaType::video && video->width >= 2 && video->height >= 2 &&
               video->width <= 16384 && video->height <= 16384 && video->averageBitRate > 0;
    }
    const auto& audio = std::get<AudioOutputSettings>(settings);
    return mediaType == MediaType::audio && audio.numberOfChannels >= 1 &&
           audio.numberOfChannels <= 8 && audio.sampleRate > 0 && audio.encoderBitRate > 0 &&
           audio.channelLayout.channelCount() == audio.numberOfChannels;
}

std::unique_ptr<AssetWriterInput>
AssetWriter::makeInput(MediaType mediaType, const OutputSettings& settings,
                       const std::optional<FormatDescription>& hint) {
    auto impl = std::make_unique<AssetWriterInput::Impl>();
    impl->writer = shared_.get();
    impl->mediaType = mediaType;
    if (mediaType == MediaType::video) {
        impl->encoder = makeVideoEncoder(std::get<VideoOutputSettings>(settings));
    } else {
        impl->encoder = makeAudioEncoder(std::get<AudioOutputSettings>(settings), hint);
    }
    return std::make_unique<AssetWriterInput>(std::move(impl));
}

bool AssetWriter::canAdd(const AssetWriterInput& input) const {
    const std::lock_guard held(shared_->mutex);
    if (shared_->status != Status::unknown) {
        return false;
    }
    for (const AssetWriterInput::Impl* added : shared_->inputs) {
        if (added->mediaType == input.mediaType()) {
            return false;
        }
    }
    return true;
}

void AssetWriter::add(AssetWriterInput& input) {
    const std::lock_guard held(shared_->mutex);
    shared_->inputs.push_back(&input.impl());
}

namespace {

int addStreams(AssetWriterShared& shared) {
    for (AssetWriterInput::Impl* input : shared.inputs) {
        AVStream* stream = avformat_new_stream(shared.output, nullptr);
        if (stream == nullptr) {
            return AVERROR(ENOMEM);
        }
        const AVCodecContext& codec = input->encoder->context();
        const int result = avcodec_parameters_from_context(stream->codecpar, &codec);
        if (result < 0) {
            return result;
        }
        stream->time_base = codec.time_base;
        if (codec.codec_id == AV_CODEC_ID_HEVC) {
            stream->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
        }
        if (input->mediaType == MediaType::video) {
            stream->avg_frame_rate = codec.framerate;
            if (input->turnPixels) {
                setPictureQuarterTurns(*input->encoder, quarterTurns(input->transform));
            } else if (!input->transform.isIdentity()) {
                setDisplayMatrix(*stream, input->transform);
            }
        }
        input->streamIndex = stream->index;
    }
    return 0;
}

int openFile(AssetWriterShared& shared) {
    int result = createExclusively(*shared.url);
    if (result < 0) {
        return result;
    }
    shared.fileCreated = true;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const std::string url = "file:" + shared.url->string();
    result = avio_open2(&shared.output->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    return result;
}

int openSegments(AssetWriterShared& shared, AVDictionary** options) {
    constexpr int bufferSize = 65536;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(bufferSize));
    if (buffer == nullptr) {
        return AVERROR(ENOMEM);
    }
    shared.io = avio_alloc_context(buffer, bufferSize, 1, &shared, nullptr, writeSegment, nullptr);
    if (shared.io == nullptr) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    shared.output->pb = shared.io;
    shared.output->flags |= AVFMT_FLAG_CUSTOM_IO;
    av_dict_set(options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    const auto microseconds = static_cast<std::int64_t>(std::llround(shared.segmentInterval * 1e6));
    av_dict_set_int(options, "frag_duration", microseconds, 0);
    return 0;
}

// The index goes before the media, so that a player can start while the
// file still downloads. The muxer then reads the file back by its name.
int moveIndexToFront(AssetWriterShared& shared, AVDictionary** options) {
    const std::string url = "file:" + shared.url->string();
    av_freep(&shared.output->url);
    shared.output->url = av_strdup(url.c_str());
    if (shared.output->url == nullptr) {
        return AVERROR(ENOMEM);
    }
    return av_dict_set(options, "movflags", "faststart", 0);
}

int start(AssetWriterShared& shared) {
    const bool quickTime = shared.url && shared.fileType == AssetWriter::FileType::quickTimeMovie;
    int result =
        avformat_alloc_output_context2(&shared.output, nullptr, quickTime ? "mov" : "mp4", nullptr);
    if (result < 0 || (result = addStreams(shared)) < 0) {
        return result;
    }
    AVDictionary* options = nullptr;
    result = shared.url ? openFile(shared) : openSegments(shared, &options);
    if (result >= 0 && shared.url && shared.optimizeForNetworkUse) {
        result = moveIndexToFront(shared, &options);
    }
    if (result >= 0) {
        result = avformat_write_header(shared.output, &options);
    }
    av_dict_free(&options);
    return result;
}

void removePartialFile(AssetWriterShared& shared) {
    if (shared.url && shared.fileCreated) {
        std::error_code ignored;
        std::filesystem::remove(*shared.url, ignored);
        shared.fileCreated = false;
    }
}

} // namespace

bool AssetWriter::startWriting() {
    const std::lock_guard held(shared_->mutex);
    if (shared_->status != Status::unknown || shared_->inputs.empty()) {
        return false;
    }
    const int result = start(*shared_);
    if (result < 0) {
        shared_->failLocked(result);
        shared_->release();
        removePartialFile(*shared_);
        return false;
    }
    shared_->status = Status::writing;
    return true;
}

void AssetWriter::startSession(const MediaTime&) {}

void AssetWriter::endSession(const MediaTime&) {}

void AssetWriter::finishWriting() {
    if (shared_->status != Status::writing) {
        return;
    }
    for (AssetWriterInput::Impl* input : shared_->inputs) {
        const std::lock_guard encoding(input->encoding);
        AssetWriterShared& writer = *shared_;
        const AVRational from = input->encoder->context().time_base;
        const int stream = input->streamIndex;
        const int result = input->encoder->flush([&writer, from, stream](AVPacket& packet) {
            packet.stream_index = stream;
            {
                const std::lock_guard outputHeld(writer.mutex);
                if (writer.output == nullptr) {
                    return AVERROR_EXIT;
                }
                av_packet_rescale_ts(&packet, from, writer.output->streams[stream]->time_base);
            }
            return writer.writePacket(packet);
        });
        if (result < 0) {
            const std::lock_guard held(shared_->mutex);
            shared_->failLocked(result);
        }
    }
    const std::lock_guard held(shared_->mutex);
    if (shared_->status != Status::writing) {
        return;
    }
    int result = av_write_trailer(shared_->output);
    if (result >= 0 && shared_->output->pb != nullptr) {
        avio_flush(shared_->output->pb);
        result = shared_->output->pb->error;
    }
    if (result >= 0 && shared_->url) {
        result = avio_closep(&shared_->output->pb);
    }
    if (result < 0) {
        shared_->failLocked(result);
        shared_->release();
        removePartialFile(*shared_);
        return;
    }
    shared_->release();
    shared_->status = Status::completed;
}

void AssetWriter::cancelWriting() {
    const std::lock_guard held(shared_->mutex);
    if (shared_->status == Status::completed || shared_->status == Status::cancelled) {
        return;
    }
    shared_->status = Status::cancelled;
    shared_->release();
    removePartialFile(*shared_);
}

Status AssetWriter::status() const {
    return shared_->status;
}

std::exception_ptr AssetWriter::error() const {
    const std::lock_guard held(shared_->mutex);
    return shared_->error;
}

} // namespace corvane::platform
