#include "CorvaneKit/platform/media/AssetWriter.h"

#include "CorvaneKit/ffshim/ffshim_exclusive_file.h"
#include "CorvaneKit/platform/foundation/PlatformError.h"
#include "CorvaneKit/platform/media/TrackEncoder.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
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

    // Added to every presentation time of the fragmented stream (and to the
    // decoding times of sound), so that no packet (an audio encoder's
    // priming above all) starts before zero, which the fragmenting muxer
    // cannot store. Every track moves alike, so sync stays, and the first
    // picture's time tells the reader of the fragments how far to move
    // everything back; 0 for files, whose edit lists hide the priming.
    std::int64_t delayMicroseconds = 0;

    std::atomic<Status> status{Status::unknown};
    // Set by a stop while the writing finishes: any thread, without a lock.
    // The encoders' packets and the file's reads and writes then fail, so
    // neither the encoders' drain nor the index moved to the front runs on.
    struct FlagFree {
        void operator()(ffshim_cancel_flag* flag) const noexcept { ffshim_free(flag); }
    };
    const std::unique_ptr<ffshim_cancel_flag, FlagFree> stop{ffshim_cancel_flag_create()};
    mutable std::mutex mutex;
    // --- under mutex
    // The plain writer's file; outlives the muxer writing into it.
    ffshim::ExclusiveFile file;
    AVFormatContext* output = nullptr;
    AVIOContext* io = nullptr;
    std::exception_ptr error;
    std::vector<AssetWriterInput::Impl*> inputs; // owned by the inputs

    ~AssetWriterShared() { release(); }

    // Frees the muxer and its I/O; under mutex (or single-threaded).
    void release();
    // Marks the writer failed with the reason for code; under mutex.
    void failLocked(int code);
    int writePacket(AVPacket& packet);
};

// Each input encodes on a worker thread of its own, fed through a short
// queue, so the thread that appends goes back to decoding the next sample
// while this one is encoded.
struct AssetWriterInput::Impl {
    // Shared, so that an input may go before or after its writer.
    std::shared_ptr<AssetWriterShared> writer;
    MediaType mediaType = MediaType::video;
    std::unique_ptr<TrackEncoder> encoder;
    AffineTransform transform;
    bool turnPixels = false;
    int streamIndex = -1;
    std::atomic<bool> finished{false};
    // Output time of the latest appended sample, in seconds.
    std::atomic<double> latest{-std::numeric_limits<double>::infinity()};

    std::thread worker;
    std::mutex queueLock;
    std::condition_variable_any queueChanged;
    // --- under queueLock
    std::deque<std::shared_ptr<const SampleBuffer>> queue; // the front one is being encoded
    bool stopping = false;
    bool drained = false; // the worker has ended
    // Samples queued or being encoded; read without the lock for readiness.
    std::atomic<std::size_t> pending{0};

    const Impl* sibling() const {
        for (const auto& input : writer->inputs) {
            if (input != this) {
                return input;
            }
        }
        return nullptr;
    }

    void startWorker() {
        worker = std::thread([this] {
            encodeQueued();
            {
                const std::lock_guard held(queueLock);
                drained = true;
            }
            queueChanged.notify_all();
        });
    }
    // Waits until the worker has ended or a stop comes; true when it ended.
    bool waitUntilDrained(const std::stop_token& token) {
        std::unique_lock held(queueLock);
        return queueChanged.wait(held, token, [this] { return drained; });
    }
    // Drops what is queued and ends the worker; any thread but the worker.
    void stopWorker();
    // Wakes the worker and any waiting appender after a change of state.
    void notify() {
        { const std::lock_guard held(queueLock); }
        queueChanged.notify_all();
    }

private:
    void encodeQueued();
    int encodeOne(const SampleBuffer& sample);
    int flushEncoder();
};

namespace {

constexpr double aheadLimitSeconds = 1.0;
constexpr AVRational microseconds{1, 1000000};
// Samples an input holds before it stops being ready: enough for the thread
// that appends and the encoder to run side by side, few enough that a 4K
// video track holds about a hundred megabytes at most.
constexpr std::size_t queueDepth = 8;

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
        avformat_free_context(output);
        output = nullptr;
    }
    if (io != nullptr) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
}

void AssetWriterShared::failLocked(int code) {
    Status current = status.load();
    while (current == Status::writing || current == Status::unknown) {
        if (status.compare_exchange_weak(current, Status::failed)) {
            error = errorFor(code);
            break;
        }
    }
    // Appenders waiting for room and idle workers must see the failure.
    for (AssetWriterInput::Impl* input : inputs) {
        input->notify();
    }
}

namespace {

// Hands an encoded packet of an input's stream to the muxer.
int writeEncoded(AssetWriterShared& writer, AVRational from, int stream, AVPacket& packet) {
    packet.stream_index = stream;
    {
        const std::lock_guard outputHeld(writer.mutex);
        if (writer.output == nullptr) {
            return AVERROR_EXIT;
        }
        const AVRational to = writer.output->streams[stream]->time_base;
        av_packet_rescale_ts(&packet, from, to);
        const std::int64_t delay = av_rescale_q(writer.delayMicroseconds, microseconds, to);
        if (packet.pts != AV_NOPTS_VALUE) {
            packet.pts += delay;
        }
        // A picture's decoding time keeps starting at 0, so that the delay
        // becomes a composition offset: a first sample decoded later than 0
        // would be stretched back to 0 by the fragmenting muxer, holding
        // the first picture and moving the rest late.
        const bool picture =
            writer.output->streams[stream]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        if (packet.dts != AV_NOPTS_VALUE && !picture) {
            packet.dts += delay;
        }
    }
    return writer.writePacket(packet);
}

} // namespace

int AssetWriterInput::Impl::encodeOne(const SampleBuffer& sample) {
    AssetWriterShared& shared = *writer;
    const AVRational from = encoder->context().time_base;
    const int stream = streamIndex;
    return encoder->encode(sample, [&shared, from, stream](AVPacket& packet) {
        return writeEncoded(shared, from, stream, packet);
    });
}

int AssetWriterInput::Impl::flushEncoder() {
    AssetWriterShared& shared = *writer;
    const AVRational from = encoder->context().time_base;
    const int stream = streamIndex;
    return encoder->flush([&shared, from, stream](AVPacket& packet) {
        return writeEncoded(shared, from, stream, packet);
    });
}

// Encodes the queue in order; once the input is finished and the queue is
// empty, drains the encoder and ends. A failure fails the writer.
void AssetWriterInput::Impl::encodeQueued() {
    while (true) {
        std::shared_ptr<const SampleBuffer> sample;
        {
            std::unique_lock held(queueLock);
            queueChanged.wait(held, [this] {
                return stopping || !queue.empty() || finished || writer->status != Status::writing;
            });
            if (stopping || writer->status != Status::writing) {
                return;
            }
            if (queue.empty()) {
                break;
            }
            sample = queue.front();
        }
        const int result = encodeOne(*sample);
        {
            const std::lock_guard held(queueLock);
            queue.pop_front();
            --pending;
        }
        queueChanged.notify_all();
        if (result < 0) {
            const std::lock_guard held(writer->mutex);
            writer->failLocked(result);
            return;
        }
    }
    const int result = flushEncoder();
    if (result < 0) {
        const std::lock_guard held(writer->mutex);
        writer->failLocked(result);
    }
}

void AssetWriterInput::Impl::stopWorker() {
    {
        const std::lock_guard held(queueLock);
        stopping = true;
    }
    queueChanged.notify_all();
    if (worker.joinable()) {
        worker.join();
    }
    const std::lock_guard held(queueLock);
    queue.clear();
    pending = 0;
}

int AssetWriterShared::writePacket(AVPacket& packet) {
    const std::lock_guard held(mutex);
    if (status != Status::writing || ffshim_cancel_flag_is_set(stop.get())) {
        return AVERROR_EXIT;
    }
    const int result = av_interleaved_write_frame(output, &packet);
    if (result < 0) {
        failLocked(result);
    }
    return result;
}

AssetWriterInput::AssetWriterInput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AssetWriterInput::~AssetWriterInput() {
    // An input that goes first stops encoding and leaves its writer.
    impl_->stopWorker();
    const std::lock_guard held(impl_->writer->mutex);
    auto& inputs = impl_->writer->inputs;
    inputs.erase(std::remove(inputs.begin(), inputs.end(), impl_.get()), inputs.end());
}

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
    if (self.writer->status != Status::writing || self.finished ||
        self.pending.load() >= queueDepth) {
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
    {
        // A caller that did not wait for readiness waits here for room.
        std::unique_lock held(self.queueLock);
        self.queueChanged.wait(held, [&self] {
            return self.stopping || self.queue.size() < queueDepth ||
                   self.writer->status != Status::writing;
        });
        if (self.stopping || self.writer->status != Status::writing) {
            return false;
        }
        self.queue.push_back(std::make_shared<const SampleBuffer>(sample));
        ++self.pending;
    }
    self.queueChanged.notify_all();
    const double time = sample.presentationTime().seconds();
    if (std::isfinite(time)) {
        self.latest = time;
    }
    return true;
}

void AssetWriterInput::markAsFinished() {
    impl_->finished = true;
    impl_->notify();
}

AssetWriter::AssetWriter(std::shared_ptr<AssetWriterShared> shared) : shared_(std::move(shared)) {}

AssetWriter::~AssetWriter() {
    if (shared_->status == Status::writing) {
        cancelWriting();
    }
    stopWorkers();
}

void AssetWriter::stopWorkers() {
    for (AssetWriterInput::Impl* input : shared_->inputs) {
        input->stopWorker();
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
    impl->writer = shared_;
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

// Creates the file exclusively, so that a file that appeared since the
// export was planned is never replaced, and writes into it through its
// descriptor only.
int openFile(AssetWriterShared& shared) {
    const int result = shared.file.create(shared.url->c_str());
    return result < 0 ? result : shared.file.attach(shared.output, shared.stop.get());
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
    const auto interval = static_cast<std::int64_t>(std::llround(shared.segmentInterval * 1e6));
    av_dict_set_int(options, "frag_duration", interval, 0);
    return 0;
}

int start(AssetWriterShared& shared) {
    const bool quickTime = shared.url && shared.fileType == AssetWriter::FileType::quickTimeMovie;
    int result =
        avformat_alloc_output_context2(&shared.output, nullptr, quickTime ? "mov" : "mp4", nullptr);
    if (result < 0 || (result = addStreams(shared)) < 0) {
        return result;
    }
    if (!shared.url) {
        for (const AssetWriterInput::Impl* input : shared.inputs) {
            const AVCodecContext& codec = input->encoder->context();
            if (codec.codec_type == AVMEDIA_TYPE_AUDIO && codec.sample_rate > 0) {
                shared.delayMicroseconds =
                    std::max(shared.delayMicroseconds,
                             av_rescale_q(codec.initial_padding, AVRational{1, codec.sample_rate},
                                          microseconds));
            }
        }
    }
    AVDictionary* options = nullptr;
    result = shared.url ? openFile(shared) : openSegments(shared, &options);
    // The index goes before the media, so that a player can start while the
    // file still downloads; the muxer reads the file back through its
    // descriptor to move it.
    if (result >= 0 && shared.url && shared.optimizeForNetworkUse) {
        result = av_dict_set(&options, "movflags", "faststart", 0);
    }
    if (result >= 0) {
        result = avformat_write_header(shared.output, &options);
    }
    av_dict_free(&options);
    return result;
}

// Removes the plain writer's file unless it was finished, and only while its
// name still refers to the file this writer created.
void removePartialFile(AssetWriterShared& shared) {
    shared.file.discard();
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
    for (AssetWriterInput::Impl* input : shared_->inputs) {
        input->startWorker();
    }
    return true;
}

void AssetWriter::startSession(const MediaTime&) {}

void AssetWriter::endSession(const MediaTime&) {}

void AssetWriter::finishWriting(std::stop_token token) {
    if (shared_->status != Status::writing) {
        return;
    }
    AssetWriterShared& shared = *shared_;
    // Only sets a flag, so the thread that stops never waits here.
    const std::stop_callback interrupt(
        token, [flag = shared.stop.get()] { ffshim_cancel_flag_set(flag); });
    // Each worker encodes what is queued, drains its encoder and ends. A
    // stop does not wait for a picture still being encoded: its packet
    // finds the muxer gone, and the workers are joined when the writer goes.
    for (AssetWriterInput::Impl* input : shared.inputs) {
        input->finished = true;
        input->notify();
    }
    for (AssetWriterInput::Impl* input : shared.inputs) {
        if (!input->waitUntilDrained(token)) {
            cancelWriting();
            return;
        }
        input->worker.join();
    }
    const std::lock_guard held(shared.mutex);
    if (shared.status != Status::writing && shared.status != Status::failed) {
        return;
    }
    int result = 0;
    if (shared.status == Status::writing && !ffshim_cancel_flag_is_set(shared.stop.get())) {
        result = av_write_trailer(shared.output);
        if (result >= 0 && shared.output->pb != nullptr) {
            avio_flush(shared.output->pb);
            result = shared.output->pb->error;
        }
    }
    // A stop ends the writing as a cancel, whatever the encoders or the
    // file's reads and writes reported after it.
    if (ffshim_cancel_flag_is_set(shared.stop.get())) {
        shared.status = Status::cancelled;
    } else if (result < 0) {
        shared.failLocked(result);
    }
    if (shared.status != Status::writing) {
        shared.release();
        removePartialFile(shared);
        return;
    }
    shared.file.keep();
    shared.release();
    shared.status = Status::completed;
}

void AssetWriter::cancelWriting() {
    Status current = shared_->status.load();
    do {
        if (current == Status::completed || current == Status::cancelled) {
            return;
        }
    } while (!shared_->status.compare_exchange_weak(current, Status::cancelled));
    // A worker still encoding a picture finds the muxer gone when it hands
    // the packet over (both under the mutex), so the file goes at once,
    // without waiting for that picture; the workers end at their next look
    // at the status and are joined when the writer goes.
    const std::lock_guard held(shared_->mutex);
    for (AssetWriterInput::Impl* input : shared_->inputs) {
        input->notify();
    }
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
