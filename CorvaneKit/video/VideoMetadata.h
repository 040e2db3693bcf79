#pragma once

#include "CorvaneKit/ffshim/ffshim_remux.h"
#include "CorvaneKit/video/FFmpegCancellation.h"
#include "CorvaneKit/video/VideoExportJob.h"
#include "CorvaneKit/video/VideoMetadataEntry.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// A video's tags and tracks as the metadata editor lists them, and the step
// after every export that carries the source's tags, chapters and remaining
// tracks into the exported file, minus what the user left out, and checks
// that every kept tag survived before the file is replaced.
//
// Every operation blocks: call it on a worker thread, never the GUI thread.
struct VideoMetadata {
    // The file's tags: the container's ("File"), then each stream's, then each
    // chapter's. Throws FFmpegMediaError "Could not read metadata: <text>.".
    static std::vector<VideoMetadataEntry> read(const std::filesystem::path& url);

    // One entry per track: scope the stream label, key "codec", value the
    // codec's name. Throws FFmpegMediaError "Could not read tracks: <text>.".
    static std::vector<VideoMetadataEntry> readTracks(const std::filesystem::path& url);

    // Writes `output` (which must not exist) from the job's source and the
    // exported file, with the job's exclusions, the trim as the window of
    // source packets and [outputStart, outputEnd) (source seconds) as the
    // window the export covers; with startsOnWholePicture the export's first
    // picture is the first that starts at or after outputStart, which the
    // timecode then names. A stop request on `token` sets the
    // cancellation's flag. Throws platform::CancellationError when stopped,
    // else FFmpegMediaError with the "Could not preserve all selected tracks
    // and metadata..." prefix for every failure.
    static void merge(const VideoExportJob& job, const std::filesystem::path& exported,
                      const std::filesystem::path& output, double outputStart, double outputEnd,
                      const FFmpegCancellation& cancellation, const std::stop_token& token,
                      bool startsOnWholePicture = false);

    // Merges into a hidden ".corvane-<UUID>.<extension>" beside the exported
    // file, verifies that every kept tag of the source survived, and only then
    // replaces the exported file with it. On any failure (CancellationError,
    // FFmpegMediaError, std::system_error from the replacement) the exported
    // file is left as it was, and the hidden file never outlives the call.
    static void apply(const VideoExportJob& job, const std::filesystem::path& exported,
                      double outputStart, double outputEnd, const std::stop_token& token,
                      bool startsOnWholePicture = false);

    // Whether the job writes the tags and chapters the merge would give it
    // in the same pass, so that verify takes the place of apply: a lossless
    // copy does, leaving out the tracks the user unchecked as it goes.
    static bool carriedByCopy(const VideoExportJob& job);

    // What such a copy writes: the job's excluded tags, without the job's
    // excluded tracks, and chapters within the window (source seconds) the
    // merge would be given, or, without one, within the range the copy
    // covers.
    static ffshim_carried_metadata carriedMetadata(const VideoExportJob& job,
                                                   std::optional<VideoTrimRange> window = {});

    // The check apply makes before it replaces the exported file, on a file
    // written with its metadata already in: throws the verifyRetained error
    // when a kept tag of the source is missing from `written`, the read
    // errors, and platform::CancellationError when stopped. Reads tags, not
    // media.
    static void verify(const VideoExportJob& job, const std::filesystem::path& written,
                       const std::stop_token& token);

    // Throws FFmpegMediaError "This output format could not retain metadata
    // (<scope>: <key>, ... the first five). Choose MKV or uncheck those tags
    // in Metadata." when a source tag that the settings keep is missing from
    // the output (writing Matroska already, the advice is only to uncheck).
    // Technical tags, "language" = "und", chapter tags, tags of excluded or
    // dropped tracks and of the chapter text track are not compared, nor a
    // timecode the output does not carry (any of timecodeChoices left out;
    // its track in Matroska, where the tags alone hold it); source
    // scopes are renumbered past the tracks left out. A creation time counts
    // by its meaning: kept when the output holds the same instant, to the
    // second, in the track's scope or the file's (muxers store one creation
    // time for the whole file, in their own form). Outside Matroska a
    // creation time of 1970-01-01T00:00:00 is no date (the QuickTime family
    // stores it as its "none"), so it is not compared.
    static void verifyRetained(const std::vector<VideoMetadataEntry>& sourceTags,
                               const std::vector<VideoMetadataEntry>& outputTags,
                               const std::vector<VideoMetadataEntry>& sourceTracks,
                               const VideoExportSettings& settings, bool writingMatroska = false);

    // A camera's timecode shows in up to four places in a listing: a data
    // track, that track's "timecode" tag, the picture's "timecode" tag and
    // the file's (FFmpeg's -timecode writes that one into Matroska). All are
    // the one timecode, which an export moves on to its own first picture or
    // leaves out whole: leaving out any of these tags or every such track
    // leaves out the timecode. From a listing's tags and tracks: the ids of
    // those tags and the scopes of those tracks (the data tracks with a
    // "timecode" tag).
    struct TimecodeChoices {
        std::vector<std::string> tags;
        std::vector<std::string> tracks;
    };
    static TimecodeChoices timecodeChoices(const std::vector<VideoMetadataEntry>& tags,
                                           const std::vector<VideoMetadataEntry>& tracks);
    // Whether the settings leave out that timecode: one of its tags, or
    // every one of its tracks.
    static bool leavesOutTimecode(const TimecodeChoices& choices,
                                  const VideoExportSettings& settings);

    // scope "\n" ASCII-lower-case key, where outside "File" the key "name"
    // counts as "title" (Matroska's track name is QuickTime's title).
    static std::string identity(std::string_view scope, std::string_view key);
    // The identity of an exclusion entry (an entry's id, scope "\n" key):
    // entries with one identity are one choice, and an exclusion leaves out
    // each of them.
    static std::string identityOf(std::string_view id);
};

} // namespace corvane
