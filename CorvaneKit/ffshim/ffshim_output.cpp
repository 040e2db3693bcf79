#include "CorvaneKit/ffshim/ffshim_output.h"

#include "CorvaneKit/ffshim/ffshim_subtitle_input.h"
#include "CorvaneKit/ffshim/ffshim_tags.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/intreadwrite.h>
}

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace corvane::ffshim {
namespace {

// The muxers the bridge writes with (ffshim_known_muxer). Any other is
// refused: FFmpeg never picks one from a file name, since names such as
// ".m3u8" would choose muxers that write further files.
bool isAllowedMuxer(const char* name) {
    return ffshim_known_muxer(name) != nullptr;
}

const char* coverMimeType(AVCodecID codec) {
    switch (codec) {
    case AV_CODEC_ID_PNG:
        return "image/png";
    case AV_CODEC_ID_MJPEG:
        return "image/jpeg";
    case AV_CODEC_ID_BMP:
        return "image/bmp";
    case AV_CODEC_ID_GIF:
        return "image/gif";
    case AV_CODEC_ID_WEBP:
        return "image/webp";
    default:
        return "application/octet-stream";
    }
}

const char* coverFileName(AVCodecID codec) {
    switch (codec) {
    case AV_CODEC_ID_PNG:
        return "cover.png";
    case AV_CODEC_ID_MJPEG:
        return "cover.jpg";
    case AV_CODEC_ID_BMP:
        return "cover.bmp";
    case AV_CODEC_ID_GIF:
        return "cover.gif";
    case AV_CODEC_ID_WEBP:
        return "cover.webp";
    default:
        return "cover.bin";
    }
}

// Matroska keeps cover art as an attachment (the muxer would otherwise write
// it as a one-frame video track): the picture becomes the extra data, and the
// file name and MIME type the muxer needs come from the source's tags or the
// codec.
int makeMatroskaCover(const AVStream* input, AVStream* output) {
    const AVPacket& picture = input->attached_pic;
    if (picture.data == nullptr || picture.size <= 0) {
        return AVERROR_INVALIDDATA;
    }
    AVCodecParameters* parameters = output->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_ATTACHMENT;
    parameters->codec_id = input->codecpar->codec_id;
    parameters->extradata = static_cast<std::uint8_t*>(
        av_mallocz(static_cast<std::size_t>(picture.size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (parameters->extradata == nullptr) {
        return AVERROR(ENOMEM);
    }
    std::memcpy(parameters->extradata, picture.data, static_cast<std::size_t>(picture.size));
    parameters->extradata_size = picture.size;
    const AVDictionaryEntry* name = av_dict_get(input->metadata, "filename", nullptr, 0);
    const AVDictionaryEntry* mime = av_dict_get(input->metadata, "mimetype", nullptr, 0);
    const AVCodecID codec = input->codecpar->codec_id;
    if (av_dict_set(&output->metadata, "filename", name ? name->value : coverFileName(codec), 0) <
            0 ||
        av_dict_set(&output->metadata, "mimetype", mime ? mime->value : coverMimeType(codec), 0) <
            0) {
        return AVERROR(ENOMEM);
    }
    return 0;
}

int copySideData(const AVStream* input, AVStream* output) {
    for (int index = 0; index < input->nb_side_data; ++index) {
        const AVPacketSideData& side = input->side_data[index];
        std::uint8_t* data = av_stream_new_side_data(output, side.type, side.size);
        if (data == nullptr) {
            return AVERROR(ENOMEM);
        }
        std::memcpy(data, side.data, side.size);
    }
    return 0;
}

} // namespace

int rewriteTags(AVDictionary** dictionary,
                const std::function<const char*(const AVDictionaryEntry&)>& valueOf) {
    AVDictionary* rebuilt = nullptr;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(*dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        const char* value = valueOf(*entry);
        if (value != nullptr && av_dict_set(&rebuilt, entry->key, value, AV_DICT_MULTIKEY) < 0) {
            av_dict_free(&rebuilt);
            return AVERROR(ENOMEM);
        }
    }
    av_dict_free(dictionary);
    *dictionary = rebuilt;
    return 0;
}

void stripStatisticsTags(AVDictionary** dictionary) {
    const auto withoutStatistics = [](const AVDictionaryEntry& entry) {
        return ffshim_is_statistics_tag(entry.key) ? nullptr : entry.value;
    };
    if (rewriteTags(dictionary, withoutStatistics) == 0) {
        return;
    }
    // Out of memory: removed one by one, in FFmpeg's order.
    std::vector<std::string> doomed;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(*dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        if (ffshim_is_statistics_tag(entry->key)) {
            doomed.emplace_back(entry->key);
        }
    }
    for (const std::string& key : doomed) {
        av_dict_set(dictionary, key.c_str(), nullptr, AV_DICT_MATCH_CASE);
    }
}

bool isAttachedPicture(const AVStream* stream) {
    return (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

bool isMovingVideo(const AVStream* stream) {
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !isAttachedPicture(stream);
}

bool isChapterTextTrack(const AVFormatContext* context, const AVStream* stream) {
    return context->nb_chapters > 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_DATA &&
           stream->codecpar->codec_id == AV_CODEC_ID_BIN_DATA &&
           stream->codecpar->codec_tag == MKTAG('t', 'e', 'x', 't');
}

bool hasDisplayTransform(const AVStream* stream) {
    std::size_t size = 0;
    const std::uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (data == nullptr || size < 9 * sizeof(std::int32_t)) {
        return false;
    }
    // The 2x2 part of an identity matrix in 16.16 fixed point: [65536 0; 0 65536].
    std::array<std::int32_t, 9> matrix{};
    std::memcpy(matrix.data(), data, sizeof(matrix));
    return matrix[0] != 0x10000 || matrix[1] != 0 || matrix[3] != 0 || matrix[4] != 0x10000;
}

namespace {

bool holdsCoverArt(const AVOutputFormat* format) {
    const std::string_view name = format->name;
    return name == "matroska" || name == "mp4";
}

// An action camera's telemetry track ('gpmd'): timed binary data beside the
// picture, known by its tag alone.
bool isTelemetryTrack(const AVStream* stream) {
    const AVCodecParameters* parameters = stream->codecpar;
    return parameters->codec_type == AVMEDIA_TYPE_DATA &&
           parameters->codec_id == AV_CODEC_ID_BIN_DATA &&
           parameters->codec_tag == MKTAG('g', 'p', 'm', 'd');
}

} // namespace

bool muxerCanHold(const AVOutputFormat* format, const AVStream* stream) {
    const AVCodecParameters* parameters = stream->codecpar;
    const bool matroska = std::string_view(format->name) == "matroska";
    if (isAttachedPicture(stream)) {
        return holdsCoverArt(format);
    }
    if (parameters->codec_type == AVMEDIA_TYPE_ATTACHMENT) {
        return matroska;
    }
    if (parameters->codec_id == AV_CODEC_ID_NONE) {
        return false;
    }
    // FFmpeg's QuickTime muxer writes a telemetry track under the tag it
    // keeps (addCopyOf), though its codec table, unlike MPEG-4's, lists none.
    if (std::string_view(format->name) == "mov" && isTelemetryTrack(stream)) {
        return true;
    }
    // Matroska takes any picture or sound (in its VFW and ACM forms, which
    // FFmpeg's table leaves out), but of the subtitles only those it names:
    // its muxer refuses the others (MPEG-4 timed text above all) only once
    // the header is written.
    const AVMediaType type = parameters->codec_type;
    if (matroska && (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO)) {
        return true;
    }
    return avformat_query_codec(format, parameters->codec_id, FF_COMPLIANCE_NORMAL) >= 1;
}

double presentationSeconds(const AVPacket& packet, AVRational timeBase) {
    const std::int64_t time = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (time == AV_NOPTS_VALUE) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return static_cast<double>(time) * av_q2d(timeBase);
}

bool isHiddenTail(const AVStream& stream, const AVPacket& packet) {
    const std::int64_t shownFrom = stream.start_time == AV_NOPTS_VALUE ? 0 : stream.start_time;
    return (packet.flags & AV_PKT_FLAG_DISCARD) != 0 && packet.pts != AV_NOPTS_VALUE &&
           packet.pts >= shownFrom;
}

OutputFile::~OutputFile() {
    context_.reset();
}

int OutputFile::open(const char* formatName, const char* path, ffshim_cancel_flag* flag) {
    if (path == nullptr) {
        return AVERROR(EINVAL);
    }
    if (!isAllowedMuxer(formatName)) {
        return FFSHIM_UNREPRESENTABLE;
    }
    matroska_ = std::string_view(formatName) == "matroska";
    AVFormatContext* raw = nullptr;
    int result = avformat_alloc_output_context2(&raw, nullptr, formatName, nullptr);
    context_.reset(raw);
    if (result < 0) {
        return result;
    }
    context_->interrupt_callback.callback = ffshim_interrupt_callback;
    context_->interrupt_callback.opaque = flag;
    if ((result = file_.create(path)) < 0) {
        return result;
    }
    return file_.attach(context_.get(), flag);
}

AVStream* OutputFile::addCopyOf(const AVStream* input, int* error) {
    AVStream* output = avformat_new_stream(context_.get(), nullptr);
    if (output == nullptr) {
        *error = AVERROR(ENOMEM);
        return nullptr;
    }
    output->time_base = input->time_base;
    output->disposition = input->disposition;
    if (matroska_ && isAttachedPicture(input)) {
        output->disposition = 0;
        *error = makeMatroskaCover(input, output);
        return *error < 0 ? nullptr : output;
    }
    *error = avcodec_parameters_copy(output->codecpar, input->codecpar);
    if (*error < 0) {
        return nullptr;
    }
    // The muxer picks the tag for the codec, except that players expect
    // 'hvc1' for HEVC in MPEG-4 and QuickTime, and that a track without a
    // codec (a timecode 'tmcd') or a telemetry track is known only by its tag.
    const AVCodecID codec = input->codecpar->codec_id;
    if (codec == AV_CODEC_ID_HEVC) {
        output->codecpar->codec_tag = matroska_ ? 0 : MKTAG('h', 'v', 'c', '1');
    } else if (codec != AV_CODEC_ID_NONE && !isTelemetryTrack(input)) {
        output->codecpar->codec_tag = 0;
    }
    copySampleAspectRatio(*input, *output);
    output->avg_frame_rate = input->avg_frame_rate;
    *error = copySideData(input, output);
    return *error < 0 ? nullptr : output;
}

namespace {

// The movie timescale for a QuickTime or MPEG-4 file: that of its first
// moving video track (the muxer's rule: the time base's denominator, doubled
// until it reaches 10000), else 0 for the muxer's default. Edit lists are
// written in the movie's timescale, rounded up; at the default of 1000 an
// edit ending right before a hidden picture whose time is no whole
// millisecond (at 30000/1001 fps, say) would end just after it, and show it.
std::int64_t movieTimescale(const AVFormatContext& context) {
    for (unsigned index = 0; index < context.nb_streams; ++index) {
        const AVStream* stream = context.streams[index];
        if (isMovingVideo(stream) && stream->time_base.den > 0) {
            std::int64_t scale = stream->time_base.den;
            while (scale < 10000) {
                scale *= 2;
            }
            return scale <= std::numeric_limits<int>::max() ? scale : 0;
        }
    }
    return 0;
}

} // namespace

int OutputFile::writeHeader(bool fastStart) {
    DictionaryPtr options;
    std::string flags = !matroska_ && !carriesCoverArt() ? "use_metadata_tags" : "";
    if (fastStart && !matroska_) {
        flags += flags.empty() ? "faststart" : "+faststart";
    }
    if (!flags.empty()) {
        AVDictionary* raw = nullptr;
        const int result = av_dict_set(&raw, "movflags", flags.c_str(), 0);
        options.reset(raw);
        if (result < 0) {
            return result;
        }
    }
    const std::int64_t timescale = matroska_ ? 0 : movieTimescale(*context_);
    if (timescale > 0) {
        AVDictionary* raw = options.release();
        const int result = av_dict_set_int(&raw, "movie_timescale", timescale, 0);
        options.reset(raw);
        if (result < 0) {
            return result;
        }
    }
    AVDictionary* raw = options.release();
    const int result = avformat_write_header(context_.get(), &raw);
    options.reset(raw);
    return result < 0 ? result : 0;
}

bool OutputFile::canHoldCoverArt() const {
    return holdsCoverArt(context_->oformat);
}

// FFmpeg 5.1's QuickTime muxer writes cover art only among iTunes-style tags,
// and "use_metadata_tags" replaces those: a file with a cover keeps it and the
// common tags, at the price of the arbitrary ones (which the metadata merge's
// check reports).
bool OutputFile::carriesCoverArt() const {
    for (unsigned index = 0; index < context_->nb_streams; ++index) {
        if (isAttachedPicture(context_->streams[index])) {
            return true;
        }
    }
    return false;
}

int OutputFile::writePacket(AVPacket* packet) {
    const AVStream* stream = context_->streams[packet->stream_index];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT) {
        av_packet_unref(packet);
        return 0;
    }
    return av_interleaved_write_frame(context_.get(), packet);
}

int OutputFile::writeLastingNothing(AVPacket* packet) {
    AVStream* stream = context_->streams[packet->stream_index];
    packet->duration = 0;
    // The muxer guesses a duration from the average rate, and only within
    // this call: without a rate, a fine time base gets none.
    const AVRational rate = stream->avg_frame_rate;
    stream->avg_frame_rate = AVRational{0, 1};
    const int result = av_interleaved_write_frame(context_.get(), packet);
    stream->avg_frame_rate = rate;
    return result;
}

int OutputFile::finish() {
    int result = av_write_trailer(context_.get());
    if (result < 0 || (result = file_.flush()) < 0) {
        return result;
    }
    file_.keep();
    return 0;
}

bool indexComesFirst(const char* path) {
    const platform::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return false;
    }
    constexpr int boxesLooked = 64;
    off_t offset = 0;
    for (int box = 0; box < boxesLooked; ++box) {
        std::array<std::uint8_t, 16> header{};
        if (::pread(fd.get(), header.data(), header.size(), offset) < 8) {
            return false;
        }
        const std::string_view type(reinterpret_cast<const char*>(header.data() + 4), 4);
        if (type == "moov" || type == "mdat") {
            return type == "moov";
        }
        std::uint64_t size = AV_RB32(header.data());
        if (size == 1) {
            size = AV_RB64(header.data() + 8);
        }
        if (size < 8) {
            return false;
        }
        offset += static_cast<off_t>(size);
    }
    return false;
}

AVChapter* addChapter(AVFormatContext* output, const AVChapter& chapter, std::int64_t startMicros,
                      std::int64_t endMicros) {
    auto* grown = static_cast<AVChapter**>(
        av_realloc_array(output->chapters, output->nb_chapters + 1U, sizeof(AVChapter*)));
    if (grown == nullptr) {
        return nullptr;
    }
    output->chapters = grown;
    auto* copy = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (copy == nullptr) {
        return nullptr;
    }
    copy->id = chapter.id;
    copy->time_base = AVRational{1, 1000000};
    copy->start = startMicros;
    copy->end = endMicros;
    if (av_dict_copy(&copy->metadata, chapter.metadata, 0) < 0) {
        av_dict_free(&copy->metadata);
        av_free(copy);
        return nullptr;
    }
    output->chapters[output->nb_chapters++] = copy;
    return copy;
}

void copySampleAspectRatio(const AVStream& source, AVStream& target) {
    const AVRational ratio = source.sample_aspect_ratio;
    if (ratio.num > 0 && ratio.den > 0) {
        target.sample_aspect_ratio = ratio;
        target.codecpar->sample_aspect_ratio = ratio;
    }
}

} // namespace corvane::ffshim
