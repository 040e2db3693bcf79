#include "CorvaneKit/ffshim/ffshim.h"

#include "CorvaneKit/ffshim/FFmpegPtr.h"

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <cstdlib>
#include <new>

struct ffshim_cancel_flag {
    std::atomic<std::uint8_t> value{0};
};

static_assert(sizeof(ffshim_cancel_flag) == 1, "the cancel flag is one byte");
static_assert(std::atomic<std::uint8_t>::is_always_lock_free);
static_assert(FFSHIM_ENOMEM == AVERROR(ENOMEM));
static_assert(FFSHIM_EINVAL == AVERROR(EINVAL));
static_assert(FFSHIM_EXIT == AVERROR_EXIT);
static_assert(FFSHIM_ROTATION_NOT_STORABLE == FFERRTAG('R', 'O', 'T', 'M'));
static_assert(FFSHIM_TIMES_GO_BACK == FFERRTAG('T', 'B', 'A', 'K'));
static_assert(FFSHIM_END_NOT_STORABLE == FFERRTAG('E', 'N', 'D', 'M'));
static_assert(FFSHIM_EOF == AVERROR_EOF);
static_assert(FFSHIM_INVALIDDATA == AVERROR_INVALIDDATA);
static_assert(FFSHIM_EXTERNAL == AVERROR_EXTERNAL);
static_assert(FFSHIM_DECODER_NOT_FOUND == AVERROR_DECODER_NOT_FOUND);
static_assert(FFSHIM_STREAM_NOT_FOUND == AVERROR_STREAM_NOT_FOUND);

namespace {

// Only local files, and only the Matroska/WebM and QuickTime/MP4 family
// demuxers: playlists, concat scripts and the like could otherwise make
// FFmpeg read other files or reach the network.
constexpr const char* protocolWhitelist = "file";
constexpr const char* formatWhitelist = "matroska,webm,mov,mp4,m4a,3gp,3g2,mj2";
constexpr const char* quickTimeWhitelist = "mov,mp4,m4a,3gp,3g2,mj2";

int setOption(corvane::ffshim::DictionaryPtr& dictionary, const char* key, const char* value) {
    AVDictionary* raw = dictionary.release();
    const int result = av_dict_set(&raw, key, value, 0);
    dictionary.reset(raw);
    return result;
}

// FFmpeg writes its own diagnostics to stderr, refused and damaged inputs
// included ("Format not on whitelist", "Invalid data found ..."). The bridge
// reports every failure through its codes, so only the messages that come
// right before FFmpeg gives up on the process get through. Set once, before
// the first open, so no FFmpeg thread reads the level while it changes.
void quietFFmpegLogging() {
    static const bool quieted = [] {
        av_log_set_level(AV_LOG_FATAL);
        return true;
    }();
    static_cast<void>(quieted);
}

} // namespace

ffshim_cancel_flag* ffshim_cancel_flag_create() noexcept {
    void* block = std::malloc(sizeof(ffshim_cancel_flag));
    if (block == nullptr) {
        return nullptr;
    }
    return new (block) ffshim_cancel_flag;
}

ffshim_cancel_flag* ffshim_cancel_flag_set(ffshim_cancel_flag* flag) noexcept {
    if (flag != nullptr) {
        flag->value.store(1, std::memory_order_seq_cst);
    }
    return flag;
}

bool ffshim_cancel_flag_is_set(const ffshim_cancel_flag* flag) noexcept {
    return flag != nullptr && flag->value.load(std::memory_order_seq_cst) != 0;
}

void ffshim_free(void* block) noexcept {
    std::free(block);
}

int ffshim_interrupt_callback(void* opaque) noexcept {
    const auto* flag = static_cast<const ffshim_cancel_flag*>(opaque);
    if (flag == nullptr) {
        return 0;
    }
    return flag->value.load(std::memory_order_seq_cst);
}

int ffshim_strerror(int code, char* buffer, std::size_t size) noexcept {
    if (buffer == nullptr || size == 0) {
        return FFSHIM_EINVAL;
    }
    return av_strerror(code, buffer, size);
}

int ffshim_open_input(const char* path, AVFormatContext** outContext,
                      ffshim_cancel_flag* flag) noexcept {
    return ffshim_open_input_containers(path, outContext, flag, FFSHIM_CONTAINERS_ALL);
}

namespace {

// Opens the container and reads its header, without probing the streams.
int openContainer(const char* path, AVFormatContext** outContext, ffshim_cancel_flag* flag,
                  ffshim_containers containers) noexcept {
    if (outContext == nullptr) {
        return FFSHIM_EINVAL;
    }
    *outContext = nullptr;
    if (path == nullptr) {
        return FFSHIM_EINVAL;
    }
    quietFFmpegLogging();
    *outContext = avformat_alloc_context();
    if (*outContext == nullptr) {
        return FFSHIM_ENOMEM;
    }
    (*outContext)->interrupt_callback.callback = ffshim_interrupt_callback;
    (*outContext)->interrupt_callback.opaque = flag;

    corvane::ffshim::DictionaryPtr options;
    int result = setOption(options, "protocol_whitelist", protocolWhitelist);
    if (result >= 0) {
        result = setOption(options, "format_whitelist",
                           containers == FFSHIM_CONTAINERS_QUICKTIME ? quickTimeWhitelist
                                                                     : formatWhitelist);
    }
    if (result < 0) {
        avformat_free_context(*outContext);
        *outContext = nullptr;
        return result;
    }

    AVDictionary* rawOptions = options.release();
    result = avformat_open_input(outContext, path, nullptr, &rawOptions);
    options.reset(rawOptions);
    return result;
}

// Whether the header leaves something only the packets can tell: streams
// announced later, or a picture, sound or subtitle track of unknown codec.
bool headerIsIncomplete(const AVFormatContext& context) {
    if ((context.ctx_flags & AVFMTCTX_NOHEADER) != 0) {
        return true;
    }
    for (unsigned index = 0; index < context.nb_streams; ++index) {
        const AVCodecParameters& parameters = *context.streams[index]->codecpar;
        const bool media = parameters.codec_type == AVMEDIA_TYPE_VIDEO ||
                           parameters.codec_type == AVMEDIA_TYPE_AUDIO ||
                           parameters.codec_type == AVMEDIA_TYPE_SUBTITLE;
        if (parameters.codec_type == AVMEDIA_TYPE_UNKNOWN ||
            (media && parameters.codec_id == AV_CODEC_ID_NONE)) {
            return true;
        }
    }
    return false;
}

} // namespace

int ffshim_open_input_containers(const char* path, AVFormatContext** outContext,
                                 ffshim_cancel_flag* flag, ffshim_containers containers) noexcept {
    const int result = openContainer(path, outContext, flag, containers);
    if (result < 0) {
        return result;
    }
    return avformat_find_stream_info(*outContext, nullptr);
}

int ffshim_open_header(const char* path, AVFormatContext** outContext, ffshim_cancel_flag* flag,
                       ffshim_containers containers) noexcept {
    const int result = openContainer(path, outContext, flag, containers);
    if (result < 0 || !headerIsIncomplete(**outContext)) {
        return result;
    }
    return avformat_find_stream_info(*outContext, nullptr);
}
