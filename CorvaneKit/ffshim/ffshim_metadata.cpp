#include "CorvaneKit/ffshim/ffshim_metadata.h"

#include "CorvaneKit/ffshim/ffshim_metadata_carry.h"
#include "CorvaneKit/ffshim/ffshim_output.h"
#include "CorvaneKit/ffshim/ffshim_remux.h"
#include "CorvaneKit/ffshim/ffshim_subtitle_input.h"
#include "CorvaneKit/ffshim/ffshim_tags.h"
#include "CorvaneKit/ffshim/ffshim_timecode.h"
#include "CorvaneKit/ffshim/ffshim_video_span.h"
#include "CorvaneKit/platform/foundation/FilePath.h"
#include "CorvaneKit/platform/foundation/Text.h"

extern "C" {
#include <libavutil/timecode.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

using namespace corvane::ffshim;

namespace {

// How far past the trim's end the source is read before a stream counts as done.
constexpr double passMargin = 10.0;

// The file's start time in seconds, the clock listings and merges count from.
double startSeconds(const AVFormatContext& context) {
    return context.start_time == AV_NOPTS_VALUE
               ? 0.0
               : static_cast<double>(context.start_time) / AV_TIME_BASE;
}

int openInput(const char* path, ffshim_cancel_flag* flag, InputContextPtr& context) {
    AVFormatContext* raw = nullptr;
    const int result = ffshim_open_input(path, &raw, flag);
    context.reset(raw);
    return result < 0 ? result : 0;
}

std::string typeName(AVMediaType type) {
    const char* name = av_get_media_type_string(type);
    return name != nullptr ? name : "unknown";
}

AVMediaType typeOf(const AVFormatContext* context, unsigned index) {
    return context->streams[index]->codecpar->codec_type;
}

// "<type> <n>": n counts every stream of the type up to this one.
std::string scopeLabel(const AVFormatContext* context, unsigned index) {
    const AVMediaType type = typeOf(context, index);
    int number = 0;
    for (unsigned other = 0; other <= index; ++other) {
        number += typeOf(context, other) == type ? 1 : 0;
    }
    return typeName(type) + " " + std::to_string(number);
}

std::string chapterLabel(unsigned index) {
    return "Chapter " + std::to_string(index + 1);
}

void appendTags(std::vector<ffshim_tag>& tags, const AVDictionary* dictionary,
                const std::string& scope) {
    if (!corvane::platform::isValidUtf8(scope)) {
        return;
    }
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        if (corvane::platform::isValidUtf8(entry->key) &&
            corvane::platform::isValidUtf8(entry->value)) {
            tags.push_back({entry->key, entry->value, scope});
        }
    }
}

// The stream of `to` that stands for stream `index` of `from`: the same
// type, at the same place among the streams of that type, neither counting a
// QuickTime chapter text track (copies never carry one). -1 when none.
int counterpart(const AVFormatContext* from, unsigned index, const AVFormatContext* to) {
    const AVMediaType type = typeOf(from, index);
    int position = 0;
    for (unsigned other = 0; other < index; ++other) {
        position +=
            typeOf(from, other) == type && !isChapterTextTrack(from, from->streams[other]) ? 1 : 0;
    }
    for (unsigned candidate = 0; candidate < to->nb_streams; ++candidate) {
        if (typeOf(to, candidate) != type || isChapterTextTrack(to, to->streams[candidate])) {
            continue;
        }
        if (position-- == 0) {
            return static_cast<int>(candidate);
        }
    }
    return -1;
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Every letter case of the key goes; the other tags keep their order.
void removeKey(AVDictionary** dictionary, const std::string& key) {
    const auto withoutKey = [&key](const AVDictionaryEntry& entry) {
        return corvane::platform::equalsIgnoringAsciiCase(entry.key, key) ? nullptr : entry.value;
    };
    if (rewriteTags(dictionary, withoutKey) == 0) {
        return;
    }
    // Out of memory: removed one match per call, in FFmpeg's order.
    while (av_dict_get(*dictionary, key.c_str(), nullptr, 0) != nullptr) {
        av_dict_set(dictionary, key.c_str(), nullptr, 0);
    }
}

// Removes the excluded keys of one scope. In a track, a Matroska track name
// and a QuickTime title are one tag to the user, so either removes both; the
// file's "name" and "title" are two. An attachment's file name and MIME type
// stay: Matroska cannot store an attachment without them.
void applyExclusions(AVDictionary** dictionary, const std::string& scope,
                     const std::vector<std::string>& excluded, bool isAttachment) {
    const std::string prefix = scope + "\n";
    for (const std::string& entry : excluded) {
        if (!entry.starts_with(prefix)) {
            continue;
        }
        const std::string key = entry.substr(prefix.size());
        const std::string lowered = corvane::platform::asciiLowercased(key);
        if (isAttachment && (lowered == "filename" || lowered == "mimetype")) {
            continue;
        }
        removeKey(dictionary, key);
        if (scope == "File") {
            continue;
        }
        if (lowered == "name") {
            removeKey(dictionary, "title");
        } else if (lowered == "title") {
            removeKey(dictionary, "name");
        }
    }
}

int copyTagsWithoutBrands(AVDictionary** destination, const AVDictionary* source) {
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(source, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        if (!ffshim_is_brand_tag(entry->key) &&
            av_dict_set(destination, entry->key, entry->value, 0) < 0) {
            return AVERROR(ENOMEM);
        }
    }
    return 0;
}

int titleFromName(AVDictionary** dictionary) {
    const AVDictionaryEntry* name = av_dict_get(*dictionary, "name", nullptr, 0);
    if (name == nullptr || av_dict_get(*dictionary, "title", nullptr, 0) != nullptr) {
        return 0;
    }
    const std::string value = name->value;
    return av_dict_set(dictionary, "title", value.c_str(), 0) < 0 ? AVERROR(ENOMEM) : 0;
}

bool isAttachmentLike(const AVStream* stream) {
    return stream->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT || isAttachedPicture(stream);
}

int firstMovingVideo(const AVFormatContext* context) {
    for (unsigned index = 0; index < context->nb_streams; ++index) {
        if (isMovingVideo(context->streams[index])) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

// A stream's tags as the output keeps them: "title" from "name" when it has
// none, without statistics, minus what the user left out.
int finishTags(AVDictionary*& tags, const std::string& label, bool isAttachment,
               const std::vector<std::string>& excludedTags) {
    if (titleFromName(&tags) < 0) {
        return AVERROR(ENOMEM);
    }
    stripStatisticsTags(&tags);
    applyExclusions(&tags, label, excludedTags, isAttachment);
    return 0;
}

struct MergeRequest {
    const std::vector<std::string>& excludedTags;
    const std::vector<std::string>& excludedTracks;
    bool allFromExport;
    double trimStart;
    double trimEnd;
    double outputStart;
    double outputEnd;
    bool startsOnWholePicture;
};

class Merge {
public:
    Merge(const MergeRequest& request, ffshim_cancel_flag* flag) : request_(request), flag_(flag) {}

    int run(const char* sourcePath, const char* exportedPath, const char* outputPath) {
        int result = openInput(sourcePath, flag_, source_);
        if (result == 0) {
            result = openInput(exportedPath, flag_, exported_);
        }
        if (result < 0) {
            return result;
        }
        const std::string extension = corvane::platform::pathExtension(outputPath);
        result = output_.open(ffshim_muxer_for_extension(extension.c_str()), outputPath, flag_);
        if (result < 0) {
            return result;
        }
        u_ = startSeconds(*source_);
        for (const auto step : {&Merge::timeExportedPictures, &Merge::addFileTags,
                                &Merge::addExportedStreams, &Merge::addSourceStreams,
                                &Merge::addTimecode, &Merge::addChapters, &Merge::checkRotation}) {
            result = (this->*step)();
            if (result < 0) {
                return result;
            }
        }
        // A file made for network use stays so.
        result = output_.writeHeader(indexComesFirst(exportedPath));
        if (result < 0) {
            return result;
        }
        result = copyPackets();
        return result < 0 ? result : output_.finish();
    }

private:
    AVFormatContext* output() const { return output_.context(); }

    int addFileTags() { return carryFileTags(*source_, *output(), request_.excludedTags); }

    // The export's pictures keep their own lengths through the copy. An
    // MPEG-4 export with reordered pictures gives its reader none, and the
    // muxer would then make one up from the stream's average rate, which a
    // still stretch slows to a few pictures a second: the file would run on
    // long past its last picture. A picture without a length lasts a frame
    // of the stream's rate instead, as the output check counts it, and none
    // lasts past where the export says its pictures end.
    int timeExportedPictures() {
        exportedVideo_ = firstMovingVideo(exported_.get());
        if (exportedVideo_ < 0) {
            return 0;
        }
        AVStream* stream = exported_->streams[exportedVideo_];
        const AVRational rate = av_guess_frame_rate(exported_.get(), stream, nullptr);
        if (rate.num > 0 && rate.den > 0) {
            exportedFrame_ = av_rescale_q(1, av_inv_q(rate), stream->time_base);
        }
        double start = 0;
        double end = 0;
        if (ffshim_announced_video_span(exported_.get(), &start, &end) == 0) {
            const double origin = exported_->start_time == AV_NOPTS_VALUE
                                      ? 0.0
                                      : static_cast<double>(exported_->start_time) / AV_TIME_BASE;
            exportedEnd_ = std::llround((origin + end) / av_q2d(stream->time_base));
        }
        return 0;
    }

    void timeExportedPicture(AVPacket& packet) const {
        if (packet.pts == AV_NOPTS_VALUE) {
            return;
        }
        if (packet.duration <= 0) {
            packet.duration = exportedFrame_;
        }
        if (packet.pts < exportedEnd_) {
            packet.duration = std::min(packet.duration, exportedEnd_ - packet.pts);
        }
    }

    // The export contributes every stream, or, after a re-encode, its picture,
    // its (re-encoded) audio and its subtitles.
    bool takesFromExport(unsigned index, int firstVideo) const {
        if (request_.allFromExport) {
            return true;
        }
        switch (typeOf(exported_.get(), index)) {
        case AVMEDIA_TYPE_VIDEO:
            return static_cast<int>(index) == firstVideo;
        case AVMEDIA_TYPE_AUDIO:
        case AVMEDIA_TYPE_SUBTITLE:
            return true;
        default:
            return false;
        }
    }

    int addExportedStreams() {
        exportMap_.assign(exported_->nb_streams, -1);
        exportEnded_.assign(exported_->nb_streams, 0);
        carriedFromExport_.assign(source_->nb_streams, 0);
        const int firstVideo = firstMovingVideo(exported_.get());
        for (unsigned index = 0; index < exported_->nb_streams; ++index) {
            const AVStream* stream = exported_->streams[index];
            if (!takesFromExport(index, firstVideo) ||
                isChapterTextTrack(exported_.get(), stream) || isTimecodeTrack(stream)) {
                continue;
            }
            const int original = counterpart(exported_.get(), index, source_.get());
            const std::string label =
                original >= 0 ? scopeLabel(source_.get(), static_cast<unsigned>(original))
                              : scopeLabel(exported_.get(), index);
            if (original >= 0) {
                carriedFromExport_[static_cast<unsigned>(original)] = 1;
            }
            if (contains(request_.excludedTracks, label)) {
                continue;
            }
            if ((isAttachedPicture(stream) && !output_.canHoldCoverArt()) ||
                (typeOf(exported_.get(), index) == AVMEDIA_TYPE_SUBTITLE &&
                 !output_.canHold(stream))) {
                return FFSHIM_UNREPRESENTABLE;
            }
            int error = 0;
            AVStream* copy = output_.addCopyOf(stream, &error);
            if (copy == nullptr) {
                return error;
            }
            if (copyTagsWithoutBrands(&copy->metadata, stream->metadata) < 0 ||
                (original >= 0 && copyTagsWithoutBrands(
                                      &copy->metadata, source_->streams[original]->metadata) < 0)) {
                return AVERROR(ENOMEM);
            }
            error = finishTags(copy->metadata, label, isAttachmentLike(stream),
                               request_.excludedTags);
            if (error < 0) {
                return error;
            }
            exportMap_[index] = copy->index;
        }
        return 0;
    }

    // The source's own tracks that the export does not carry, after a re-encode.
    int addSourceStreams() {
        sourceMap_.assign(source_->nb_streams, -1);
        if (request_.allFromExport) {
            return 0;
        }
        const int firstVideo = firstMovingVideo(source_.get());
        for (unsigned index = 0; index < source_->nb_streams; ++index) {
            const AVStream* stream = source_->streams[index];
            const std::string label = scopeLabel(source_.get(), index);
            if (typeOf(source_.get(), index) == AVMEDIA_TYPE_SUBTITLE ||
                static_cast<int>(index) == firstVideo || carriedFromExport_[index] ||
                isChapterTextTrack(source_.get(), stream) || isTimecodeTrack(stream) ||
                contains(request_.excludedTracks, label)) {
                continue;
            }
            if (isMovingVideo(stream) && request_.trimStart > 0) {
                return FFSHIM_UNREPRESENTABLE; // it would need a cut at a key frame
            }
            if (!output_.canHold(stream)) {
                return FFSHIM_UNREPRESENTABLE;
            }
            int error = 0;
            AVStream* copy = output_.addCopyOf(stream, &error);
            if (copy == nullptr) {
                return error;
            }
            if (av_dict_copy(&copy->metadata, stream->metadata, 0) < 0) {
                return AVERROR(ENOMEM);
            }
            error = finishTags(copy->metadata, label, isAttachmentLike(stream),
                               request_.excludedTags);
            if (error < 0) {
                return error;
            }
            sourceMap_[index] = copy->index;
            if (isAttachedPicture(stream)) {
                ++coversPending_;
            } else if (stream->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT) {
                ++carrying_;
            }
        }
        passed_.assign(source_->nb_streams, 0);
        return 0;
    }

    int addTimecode() {
        return carryTimecode(*source_, *output(), request_.outputStart, request_.excludedTracks,
                             request_.excludedTags, request_.startsOnWholePicture);
    }

    int addChapters() {
        return carryChapters(*source_, *output(), request_.outputStart, request_.outputEnd,
                             request_.excludedTags);
    }

    int checkRotation() {
        if (!output_.isMatroska()) {
            return 0;
        }
        for (unsigned index = 0; index < output()->nb_streams; ++index) {
            const AVStream* stream = output()->streams[index];
            if (isMovingVideo(stream) && hasDisplayTransform(stream)) {
                return FFSHIM_ROTATION_NOT_STORABLE;
            }
        }
        return 0;
    }

    // The exported file's next packet for the output, as it is; AVERROR_EOF at the end.
    int nextExported(AVPacket* packet) {
        while (true) {
            const int result = av_read_frame(exported_.get(), packet);
            if (result < 0) {
                return result;
            }
            const auto index = static_cast<unsigned>(packet->stream_index);
            const int target = exportMap_[index];
            const AVStream* stream = exported_->streams[index];
            exportedHidden_ = isMovingVideo(stream) && isHiddenTail(*stream, *packet);
            // A picture the export wrote decoded but never shown keeps
            // lasting nothing, so the edit list still ends before it.
            // Matroska cannot hide it: there the stream ends before it, with
            // the pictures after it that may need it, as a copy into
            // Matroska ends.
            exportEnded_[index] |= exportedHidden_ && output_.isMatroska() ? 1 : 0;
            if (target < 0 || exportEnded_[index]) {
                av_packet_unref(packet);
                continue;
            }
            if (static_cast<int>(index) == exportedVideo_ && !exportedHidden_) {
                timeExportedPicture(*packet);
            }
            retarget(packet, stream, target);
            return 0;
        }
    }

    // The source's next packet inside the trim, shifted to start at 0; cover
    // art once, as it is. AVERROR_EOF once every carried stream is well past
    // the trim's end.
    int nextSource(AVPacket* packet) {
        while (carrying_ > passedCount_ || coversPending_ > 0) {
            const int result = av_read_frame(source_.get(), packet);
            if (result < 0) {
                return result;
            }
            const unsigned index = static_cast<unsigned>(packet->stream_index);
            const AVStream* stream = source_->streams[index];
            const int target = sourceMap_[index];
            if (target < 0 || passed_[index]) {
                av_packet_unref(packet);
                continue;
            }
            if (isAttachedPicture(stream)) {
                passed_[index] = 1;
                --coversPending_;
                retarget(packet, stream, target);
                return 0;
            }
            const int verdict = trim(packet, index);
            if (verdict < 0) {
                return verdict;
            }
            if (verdict == 0) {
                retarget(packet, stream, target);
                return 0;
            }
            av_packet_unref(packet);
        }
        return AVERROR_EOF;
    }

    // 0: keep (shifted), 1: drop, negative: fail.
    int trim(AVPacket* packet, unsigned index) {
        const AVRational timeBase = source_->streams[index]->time_base;
        const double t = presentationSeconds(*packet, timeBase) - u_;
        if (std::isnan(t)) {
            return FFSHIM_UNREPRESENTABLE;
        }
        if (t >= request_.trimEnd) {
            if (t >= request_.trimEnd + passMargin) {
                passed_[index] = 1;
                ++passedCount_;
            }
            return 1;
        }
        if (t < request_.trimStart) {
            return 1;
        }
        const std::int64_t offset = std::llround((request_.trimStart + u_) / av_q2d(timeBase));
        if (packet->pts != AV_NOPTS_VALUE) {
            packet->pts -= offset;
        }
        if (packet->dts != AV_NOPTS_VALUE) {
            packet->dts -= offset;
        }
        return 0;
    }

    void retarget(AVPacket* packet, const AVStream* from, int target) const {
        av_packet_rescale_ts(packet, from->time_base, output()->streams[target]->time_base);
        packet->stream_index = target;
        packet->pos = -1;
    }

    // Whether the source's pending packet goes before the export's: strictly
    // earlier in decode time, or cover art, which has none.
    bool sourceFirst(const AVPacket& fromSource, const AVPacket& fromExport) const {
        if (fromSource.dts == AV_NOPTS_VALUE) {
            return true;
        }
        if (fromExport.dts == AV_NOPTS_VALUE) {
            return false;
        }
        return av_compare_ts(fromSource.dts, output()->streams[fromSource.stream_index]->time_base,
                             fromExport.dts,
                             output()->streams[fromExport.stream_index]->time_base) < 0;
    }

    int copyPackets() {
        PacketPtr fromSource(av_packet_alloc());
        PacketPtr fromExport(av_packet_alloc());
        if (!fromSource || !fromExport) {
            return AVERROR(ENOMEM);
        }
        int sourceState = nextSource(fromSource.get());
        int exportState = nextExported(fromExport.get());
        while (sourceState == 0 || exportState == 0) {
            if (ffshim_cancel_flag_is_set(flag_)) {
                return AVERROR_EXIT;
            }
            if ((sourceState < 0 && sourceState != AVERROR_EOF) ||
                (exportState < 0 && exportState != AVERROR_EOF)) {
                break;
            }
            const bool takeSource =
                sourceState == 0 && (exportState != 0 || sourceFirst(*fromSource, *fromExport));
            const int written = takeSource        ? output_.writePacket(fromSource.get())
                                : exportedHidden_ ? output_.writeLastingNothing(fromExport.get())
                                                  : output_.writePacket(fromExport.get());
            if (written < 0) {
                return written;
            }
            if (takeSource) {
                sourceState = nextSource(fromSource.get());
            } else {
                exportState = nextExported(fromExport.get());
            }
        }
        for (const int state : {sourceState, exportState}) {
            if (state < 0 && state != AVERROR_EOF) {
                return state;
            }
        }
        return 0;
    }

    const MergeRequest& request_;
    ffshim_cancel_flag* flag_;
    InputContextPtr source_;
    InputContextPtr exported_;
    OutputFile output_;
    double u_ = 0;
    std::vector<int> exportMap_;
    std::vector<int> sourceMap_;
    std::vector<std::uint8_t> carriedFromExport_;
    std::vector<std::uint8_t> passed_;
    int carrying_ = 0;
    int passedCount_ = 0;
    int coversPending_ = 0;
    bool exportedHidden_ = false; // of the export's pending packet
    std::vector<std::uint8_t> exportEnded_;
    // The export's first moving picture stream; a frame at its rate, and
    // where its pictures end, in its time base.
    int exportedVideo_ = -1;
    std::int64_t exportedFrame_ = 0;
    std::int64_t exportedEnd_ = INT64_MAX;
};

template <typename Work> int guarded(Work&& work) noexcept {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
}

// Opens path's header for reading and hands its context to `read` (tags,
// chapters and tracks need no probe of the packets); the result is the
// opening's error, else 0.
template <typename Read> int readingInput(const char* path, Read&& read) noexcept {
    return guarded([&] {
        AVFormatContext* raw = nullptr;
        const int result = ffshim_open_header(path, &raw, nullptr);
        const InputContextPtr context(raw);
        if (result < 0) {
            return result;
        }
        read(context.get());
        return 0;
    });
}

} // namespace

namespace corvane::ffshim {

int carryFileTags(const AVFormatContext& source, AVFormatContext& output,
                  const std::vector<std::string>& excludedTags) {
    AVDictionary** tags = &output.metadata;
    if (copyTagsWithoutBrands(tags, source.metadata) < 0) {
        return AVERROR(ENOMEM);
    }
    stripStatisticsTags(tags);
    applyExclusions(tags, "File", excludedTags, false);
    return 0;
}

bool isLeftOut(const AVFormatContext& source, unsigned sourceIndex,
               const std::vector<std::string>& excludedTracks) {
    return contains(excludedTracks, scopeLabel(&source, sourceIndex));
}

int carryStreamTags(const AVFormatContext& source, unsigned sourceIndex, AVStream& copy,
                    const std::vector<std::string>& excludedTags) {
    const AVStream* stream = source.streams[sourceIndex];
    av_dict_free(&copy.metadata);
    if (copyTagsWithoutBrands(&copy.metadata, stream->metadata) < 0) {
        return AVERROR(ENOMEM);
    }
    return finishTags(copy.metadata, scopeLabel(&source, sourceIndex), isAttachmentLike(stream),
                      excludedTags);
}

int carryChapters(const AVFormatContext& source, AVFormatContext& output, double outputStart,
                  double outputEnd, const std::vector<std::string>& excludedTags) {
    const double u = startSeconds(source);
    for (unsigned index = 0; index < source.nb_chapters; ++index) {
        const AVChapter& chapter = *source.chapters[index];
        const double s = static_cast<double>(chapter.start) * av_q2d(chapter.time_base) - u;
        const double e = static_cast<double>(chapter.end) * av_q2d(chapter.time_base) - u;
        if (!(e > outputStart && s < outputEnd)) {
            continue;
        }
        const double from = std::max(s, outputStart) - outputStart;
        const double to = std::min(e, outputEnd) - outputStart;
        AVChapter* copy =
            addChapter(&output, chapter, std::llround(from * 1e6), std::llround(to * 1e6));
        if (copy == nullptr) {
            return AVERROR(ENOMEM);
        }
        applyExclusions(&copy->metadata, chapterLabel(index), excludedTags, false);
    }
    return 0;
}

namespace {

// Whether the user left out a "timecode" tag the source has in that scope (a
// choice that matches no tag of this source changes nothing for it).
bool leavesOutTag(const AVDictionary* tags, const std::string& scope,
                  const std::vector<std::string>& excludedTags) {
    return av_dict_get(tags, "timecode", nullptr, 0) != nullptr &&
           contains(excludedTags, scope + "\ntimecode");
}

// Whether the output keeps the source's timecode. It is one timecode wherever
// the source shows it (the picture's "timecode" tag, a timecode track and
// that track's own tag, the file's tag), and the QuickTime and MPEG-4 muxers
// write a timecode track from either tag: leaving out any of them leaves out
// all of them.
bool keepsTimecode(const AVFormatContext& source, const std::vector<std::string>& excludedTracks,
                   const std::vector<std::string>& excludedTags) {
    bool hasTrack = false;
    bool trackKept = false;
    for (unsigned index = 0; index < source.nb_streams; ++index) {
        const AVStream* stream = source.streams[index];
        if (isTimecodeTrack(stream)) {
            const std::string label = scopeLabel(&source, index);
            if (leavesOutTag(stream->metadata, label, excludedTags)) {
                return false;
            }
            hasTrack = true;
            trackKept |= !contains(excludedTracks, label);
        }
    }
    const int picture = firstMovingVideo(&source);
    return (!hasTrack || trackKept) && !leavesOutTag(source.metadata, "File", excludedTags) &&
           (picture < 0 ||
            !leavesOutTag(source.streams[picture]->metadata,
                          scopeLabel(&source, static_cast<unsigned>(picture)), excludedTags));
}

// When the source's first moving picture begins, in seconds from its start time.
double sourcePictureStart(const AVFormatContext& source) {
    const int picture = firstMovingVideo(&source);
    if (picture < 0) {
        return 0;
    }
    const AVStream* stream = source.streams[picture];
    return stream->start_time == AV_NOPTS_VALUE
               ? 0.0
               : static_cast<double>(stream->start_time) * av_q2d(stream->time_base) -
                     startSeconds(source);
}

bool hasFileTimecode(const AVFormatContext& output) {
    return av_dict_get(output.metadata, "timecode", nullptr, 0) != nullptr;
}

// The file's own timecode tag (FFmpeg's -timecode writes one into Matroska),
// as carried from the source, moved on by `offset` seconds like the
// picture's, or gone with the timecode. Its letter case stays.
int moveFileTimecode(const AVFormatContext& source, AVFormatContext& output, double offset,
                     TimecodeFrame frame, bool kept) {
    const AVDictionaryEntry* entry = av_dict_get(output.metadata, "timecode", nullptr, 0);
    if (entry == nullptr) {
        return 0;
    }
    if (!kept) {
        removeKey(&output.metadata, "timecode");
        return 0;
    }
    const std::string moved = timecodeAfter(&source, entry->value, offset, frame);
    // The tag keeps its place among the file's tags, moved on or not.
    return rewriteTags(&output.metadata, [entry, &moved](const AVDictionaryEntry& tag) {
        return &tag == entry ? moved.c_str() : tag.value;
    });
}

// The QuickTime and MPEG-4 muxers count the timecode track they write in
// frames of the picture's average rate, and refuse the timecode when that
// rate is none they know (a re-encode whose first picture was cut short can
// average 30.97 fps): the picture then announces the source's timecode rate.
void announceTimecodeRate(const AVFormatContext& source, AVFormatContext& output, int picture) {
    AVStream* stream = output.streams[picture];
    const AVRational rate = timecodeRate(&source);
    if (output.oformat == nullptr || std::string_view(output.oformat->name) == "matroska" ||
        av_timecode_check_frame_rate(stream->avg_frame_rate) == 0 ||
        av_timecode_check_frame_rate(rate) != 0) {
        return;
    }
    stream->avg_frame_rate = rate;
}

} // namespace

int carryTimecode(const AVFormatContext& source, AVFormatContext& output, double outputStart,
                  const std::vector<std::string>& excludedTracks,
                  const std::vector<std::string>& excludedTags, bool startsOnWholePicture) {
    const bool kept = keepsTimecode(source, excludedTracks, excludedTags);
    const double offset = outputStart - sourcePictureStart(source);
    const TimecodeFrame frame =
        startsOnWholePicture ? TimecodeFrame::startingAtOrAfter : TimecodeFrame::holding;
    const int moved = moveFileTimecode(source, output, offset, frame, kept);
    const std::string timecode = sourceTimecode(&source);
    const int picture = firstMovingVideo(&output);
    if (picture >= 0 && kept && (!timecode.empty() || hasFileTimecode(output))) {
        announceTimecodeRate(source, output, picture);
    }
    if (moved < 0 || timecode.empty() || picture < 0) {
        return moved;
    }
    AVDictionary** tags = &output.streams[picture]->metadata;
    removeKey(tags, "timecode");
    if (!kept) {
        return 0;
    }
    const std::string shifted = timecodeAfter(&source, timecode, offset, frame);
    return av_dict_set(tags, "timecode", shifted.c_str(), 0) < 0 ? AVERROR(ENOMEM) : 0;
}

} // namespace corvane::ffshim

int ffshim_read_metadata(const char* path, std::vector<ffshim_tag>* tags) noexcept {
    if (tags == nullptr) {
        return AVERROR(EINVAL);
    }
    tags->clear();
    return readingInput(path, [&](AVFormatContext* context) {
        appendTags(*tags, context->metadata, "File");
        for (unsigned index = 0; index < context->nb_streams; ++index) {
            appendTags(*tags, context->streams[index]->metadata, scopeLabel(context, index));
        }
        for (unsigned index = 0; index < context->nb_chapters; ++index) {
            appendTags(*tags, context->chapters[index]->metadata, chapterLabel(index));
        }
    });
}

int ffshim_read_tracks(const char* path, std::vector<ffshim_tag>* tracks) noexcept {
    if (tracks == nullptr) {
        return AVERROR(EINVAL);
    }
    tracks->clear();
    return readingInput(path, [&](AVFormatContext* context) {
        for (unsigned index = 0; index < context->nb_streams; ++index) {
            const AVStream* stream = context->streams[index];
            if (!isChapterTextTrack(context, stream)) {
                tracks->push_back({"codec", avcodec_get_name(stream->codecpar->codec_id),
                                   scopeLabel(context, index)});
            }
        }
    });
}

int ffshim_merge_metadata(const char* sourcePath, const char* exportedPath, const char* outputPath,
                          const std::vector<std::string>& excludedTags,
                          const std::vector<std::string>& excludedTracks, bool allFromExport,
                          ffshim_cancel_flag* flag, double trimStart, double trimEnd,
                          double outputStart, double outputEnd,
                          bool startsOnWholePicture) noexcept {
    if (sourcePath == nullptr || exportedPath == nullptr || outputPath == nullptr) {
        return AVERROR(EINVAL);
    }
    return guarded([&] {
        const MergeRequest request{
            excludedTags, excludedTracks, allFromExport, trimStart,
            trimEnd,      outputStart,    outputEnd,     startsOnWholePicture};
        Merge merge(request, flag);
        return merge.run(sourcePath, exportedPath, outputPath);
    });
}

int ffshim_refused_tracks(const char* path, const char* formatName,
                          std::vector<std::string>* labels) noexcept {
    if (path == nullptr || labels == nullptr) {
        return AVERROR(EINVAL);
    }
    labels->clear();
    const char* muxer = ffshim_known_muxer(formatName);
    const AVOutputFormat* format =
        muxer != nullptr ? av_guess_format(muxer, nullptr, nullptr) : nullptr;
    if (format == nullptr) {
        return FFSHIM_UNREPRESENTABLE;
    }
    return readingInput(path, [&](AVFormatContext* context) {
        for (unsigned index = 0; index < context->nb_streams; ++index) {
            const AVStream* stream = context->streams[index];
            if (typeOf(context, index) != AVMEDIA_TYPE_SUBTITLE &&
                !isChapterTextTrack(context, stream) && !isTimecodeTrack(stream) &&
                !muxerCanHold(format, stream)) {
                labels->push_back(scopeLabel(context, index));
            }
        }
    });
}
