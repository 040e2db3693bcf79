/*
 * Lists tags and tracks through the ffshim helpers and carries a source's metadata into an export.
 * apply merges into a hidden sibling, verifies it, and only then renames it over the exported
 * file; MergedFile's destructor cleans up the sibling on every other exit. verifyRetained works
 * out which source tags the output must still hold. It skips what the settings or the format drop,
 * maps each source track scope to its renumbered output scope with outputScopes, and compares
 * creation times by instant. identity and identityOf give the scope-and-key strings that both the
 * comparison and the exclusions match on.
 */
#include "CorvaneKit/video/VideoMetadata.h"

#include "CorvaneKit/ffshim/ffshim_metadata.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/FileIdentity.h"
#include "CorvaneKit/platform/foundation/FilePath.h"
#include "CorvaneKit/platform/foundation/Text.h"
#include "CorvaneKit/platform/foundation/Uuid.h"
#include "CorvaneKit/video/FFmpegMediaError.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_set>

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view mergePrefix =
    "Could not preserve all selected tracks and metadata. Choose MKV or deselect incompatible "
    "tracks in Metadata & tracks";
// Only caps how many lost tags the message names; every lost tag still fails the check.
constexpr std::size_t lostTagsShown = 5;

std::vector<VideoMetadataEntry> entriesOf(const std::vector<ffshim_tag>& tags) {
    std::vector<VideoMetadataEntry> entries;
    entries.reserve(tags.size());
    for (const ffshim_tag& tag : tags) {
        entries.push_back({tag.scope, tag.key, tag.value});
    }
    return entries;
}

using Lister = int (*)(const char*, std::vector<ffshim_tag>*) noexcept;

// A negative result from the lister becomes an FFmpegMediaError whose text carries the prefix; any
// other result counts as success.
std::vector<VideoMetadataEntry> list(const fs::path& url, Lister lister, std::string_view prefix) {
    std::vector<ffshim_tag> tags;
    const int result = lister(url.c_str(), &tags);
    if (result < 0) {
        throw FFmpegMediaError(ffmpegErrorMessage(result, prefix));
    }
    return entriesOf(tags);
}

std::string firstWord(const std::string& scope) {
    // For example, "video 1" gives "video"; a scope with no space comes back whole.
    return scope.substr(0, scope.find(' '));
}

bool isTimecodeKey(const std::string& key) {
    return platform::asciiLowercased(key) == "timecode";
}

bool isPictureOrFile(const std::string& scope) {
    // The trailing space makes any "video N" stream match, not just the first.
    return scope.starts_with("video ") || scope == "File";
}

// Whether the listing's timecode goes (see VideoMetadata::timecodeChoices),
// and which data tracks carry it; the merge carries it as the picture's tag
// (and the file's), and Matroska, which holds no timecode track, keeps the
// tags alone.
struct Timecode {
    // Scopes of the data tracks that carry the timecode.
    std::set<std::string> tracks;
    // True when the settings leave the timecode out.
    bool leftOut = false;

    Timecode(const std::vector<VideoMetadataEntry>& tags,
             const std::vector<VideoMetadataEntry>& sourceTracks,
             const VideoExportSettings& settings) {
        const VideoMetadata::TimecodeChoices choices =
            VideoMetadata::timecodeChoices(tags, sourceTracks);
        tracks.insert(choices.tracks.begin(), choices.tracks.end());
        leftOut = VideoMetadata::leavesOutTimecode(choices, settings);
    }

    // Whether a source track of the timecode has no counterpart in the output.
    bool dropsTrack(const std::string& scope, bool writingMatroska) const {
        // In Matroska the timecode track always goes, since that format holds the timecode in tags
        // alone.
        return tracks.contains(scope) && (leftOut || writingMatroska);
    }
    // Whether the tag belongs to a timecode that the output does not carry.
    bool dropsTag(const VideoMetadataEntry& tag, bool writingMatroska) const {
        return dropsTrack(tag.scope, writingMatroska) ||
               (leftOut && isPictureOrFile(tag.scope) && isTimecodeKey(tag.key));
    }
};

// Source track scope -> its scope in the output, past the tracks left out.
// The timecode's track is the one the QuickTime and MPEG-4 muxers make from
// the picture's tag, which they write after every other track (a camera's
// telemetry track that followed it in the source now comes first).
std::map<std::string, std::string> outputScopes(const std::vector<VideoMetadataEntry>& tracks,
                                                const VideoExportSettings& settings,
                                                const Timecode& timecode, bool writingMatroska) {
    std::map<std::string, std::string> scopes;
    std::map<std::string, int> counts;
    // Two passes number the non-timecode tracks first and the timecode tracks last, with the
    // per-type counters shared across both passes. For example, source tracks video 1, data 1
    // (timecode) and data 2 (telemetry) map to video 1, data 1 for the telemetry track and data 2
    // for the timecode track.
    for (const bool timecodeTracks : {false, true}) {
        for (const VideoMetadataEntry& track : tracks) {
            if (settings.excludedTracks.contains(track.scope) ||
                (track.scope.starts_with("subtitle ") && !settings.preserveSubtitles) ||
                timecode.dropsTrack(track.scope, writingMatroska) ||
                timecode.tracks.contains(track.scope) != timecodeTracks) {
                continue;
            }
            const std::string type = firstWord(track.scope);
            // Counting is per type, so each type restarts at 1 in the output.
            scopes[track.scope] = type + " " + std::to_string(++counts[type]);
        }
    }
    return scopes;
}

bool isCompared(const VideoMetadataEntry& tag, const std::set<std::string>& trackScopes,
                const std::set<std::string>& excludedIdentities,
                const VideoExportSettings& settings) {
    const std::string key = platform::asciiLowercased(tag.key);
    // Tags of "data" scopes count only when the source listing has such a track, and chapter tags
    // are never compared.
    return !tag.isTechnical() && !(key == "language" && tag.value == "und") &&
           !excludedIdentities.contains(VideoMetadata::identity(tag.scope, tag.key)) &&
           !settings.excludedTracks.contains(tag.scope) &&
           !(tag.scope.starts_with("subtitle ") && !settings.preserveSubtitles) &&
           !tag.scope.starts_with("Chapter ") &&
           !(tag.scope.starts_with("data ") && !trackScopes.contains(tag.scope));
}

// "YYYY-MM-DDTHH:MM:SS[.fraction][Z]" as whole seconds since 1970 (UTC);
// nothing when the text is not such a time.
std::optional<std::int64_t> instantOf(const std::string& text) {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int used = 0;
    // %*1[T ] accepts a 'T' or a space between date and time. used < 19 rejects short fields such
    // as "2021-3-4T5:06:07". Anything after the seconds, such as a fraction or a 'Z', is ignored.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%*1[T ]%2d:%2d:%2d%n", &year, &month, &day, &hour,
                    &minute, &second, &used) != 6 ||
        used < 19) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // Rejects impossible dates such as 2021-02-30.
    if (!date.ok()) {
        return std::nullopt;
    }
    // For example, 1970-01-02T00:00:01 is 1 day plus 1 second, which gives 86401.
    const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

bool isCreationTime(const std::string& key) {
    return platform::asciiLowercased(key) == "creation_time";
}

// A creation time kept in its meaning: the output holds the same instant in
// the scope or for the whole file.
bool keepsInstant(const VideoMetadataEntry& tag, const std::string& scope,
                  const std::vector<VideoMetadataEntry>& outputTags) {
    const std::optional<std::int64_t> instant = instantOf(tag.value);
    return std::any_of(outputTags.begin(), outputTags.end(), [&](const VideoMetadataEntry& kept) {
        return isCreationTime(kept.key) && (kept.scope == scope || kept.scope == "File") &&
               (instant ? instantOf(kept.value) == instant : kept.value == tag.value);
    });
}

// The QuickTime family counts a creation time in seconds since 1904 and
// takes 0 for "no date"; FFmpeg writes the first instant of 1970 (an old
// phone's reset clock) as that 0, which reads back as no tag. Such a time
// names no date there, so nothing is lost when it does not come back.
bool namesNoDate(const VideoMetadataEntry& tag, bool writingMatroska) {
    // Only exactly 1970-01-01T00:00:00, to the second, yields 0.
    return !writingMatroska && isCreationTime(tag.key) && instantOf(tag.value) == 0;
}

fs::path hiddenSibling(const fs::path& exported) {
    // The random name keeps the merge's exclusive create from meeting an existing file. Staying in
    // the exported file's directory lets the later rename stay within one directory.
    std::string name = ".corvane-" + platform::Uuid::random().string();
    const std::string extension = platform::pathExtension(exported);
    if (!extension.empty()) {
        name += "." + extension;
    }
    return exported.parent_path() / name;
}

// The merged file, from the moment the merge made it: removed when the call
// ends without having moved it into place, and only while the name is still
// that file's (the merge creates it exclusively and removes it itself when it
// fails, so nothing else at the name is ever touched).
struct MergedFile {
    fs::path path;
    platform::HeldFile held;
    // After a successful rename held has been emptied, so the file now at the exported name is
    // left alone.
    ~MergedFile() { held.removeAt(path); }
};

} // namespace

VideoMetadata::TimecodeChoices
VideoMetadata::timecodeChoices(const std::vector<VideoMetadataEntry>& tags,
                               const std::vector<VideoMetadataEntry>& tracks) {
    TimecodeChoices choices;
    for (const VideoMetadataEntry& tag : tags) {
        if (!isTimecodeKey(tag.key)) {
            continue;
        }
        // A timecode tag belongs to a track only when its "data" scope appears in the track
        // listing.
        const bool ofTrack =
            tag.scope.starts_with("data ") &&
            std::any_of(tracks.begin(), tracks.end(),
                        [&](const VideoMetadataEntry& track) { return track.scope == tag.scope; });
        if (ofTrack) {
            choices.tracks.push_back(tag.scope);
        }
        // Timecode tags of the picture or the file count as choices even when there is no track.
        if (ofTrack || isPictureOrFile(tag.scope)) {
            choices.tags.push_back(tag.id());
        }
    }
    return choices;
}

bool VideoMetadata::leavesOutTimecode(const TimecodeChoices& choices,
                                      const VideoExportSettings& settings) {
    const auto excludedTag = [&](const std::string& id) {
        return settings.excludedMetadata.contains(id);
    };
    const auto excludedTrack = [&](const std::string& scope) {
        return settings.excludedTracks.contains(scope);
    };
    // For example, excluding any one timecode tag leaves the timecode out. Excluding some but not
    // all of its tracks keeps it. With no tracks, only the tag rule applies.
    return std::any_of(choices.tags.begin(), choices.tags.end(), excludedTag) ||
           (!choices.tracks.empty() &&
            std::all_of(choices.tracks.begin(), choices.tracks.end(), excludedTrack));
}

std::vector<VideoMetadataEntry> VideoMetadata::read(const fs::path& url) {
    return list(url, &ffshim_read_metadata, "Could not read metadata");
}

std::vector<VideoMetadataEntry> VideoMetadata::readTracks(const fs::path& url) {
    return list(url, &ffshim_read_tracks, "Could not read tracks");
}

void VideoMetadata::merge(const VideoExportJob& job, const fs::path& exported,
                          const fs::path& output, double outputStart, double outputEnd,
                          const FFmpegCancellation& cancellation, const std::stop_token& token,
                          bool startsOnWholePicture) {
    const VideoExportSettings& settings = job.settings();
    // The exclusion sets are copied into vectors for the ffshim call.
    const std::vector<std::string> excludedTags(settings.excludedMetadata.begin(),
                                                settings.excludedMetadata.end());
    const std::vector<std::string> excludedTracks(settings.excludedTracks.begin(),
                                                  settings.excludedTracks.end());
    int result = 0;
    {
        // The callback exists only while the merge runs, so a stop after it returns never touches
        // the cancellation. A token already stopped cancels at once.
        const std::stop_callback stop(token, [&cancellation] { cancellation.cancel(); });
        result = ffshim_merge_metadata(
            job.asset().sourceURL.c_str(), exported.c_str(), output.c_str(), excludedTags,
            excludedTracks, settings.mode == VideoExportMode::passthrough, cancellation.pointer(),
            job.trimRange().startSeconds, job.trimRange().endSeconds, outputStart, outputEnd,
            startsOnWholePicture);
    }
    // Turns the merge's result, together with the token, into the cancellation error or the
    // prefixed media error.
    checkWriteResult(result, mergePrefix, token);
}

void VideoMetadata::apply(const VideoExportJob& job, const fs::path& exported, double outputStart,
                          double outputEnd, const std::stop_token& token,
                          bool startsOnWholePicture) {
    // held stays empty until the merge has made the file; a failed merge cleans up its own output.
    MergedFile temporary{hiddenSibling(exported), {}};
    const auto cancellation = std::make_shared<FFmpegCancellation>();
    merge(job, exported, temporary.path, outputStart, outputEnd, *cancellation, token,
          startsOnWholePicture);
    // Taken right after the merge so that a verify failure or a failed rename still removes the
    // merged file.
    temporary.held = platform::HeldFile::at(temporary.path);

    verify(job, temporary.path, token);

    // Replacing is the point here: the exported file is this export's own
    // hidden output, and the merged file takes its place.
    if (std::rename(temporary.path.c_str(), exported.c_str()) != 0) {
        throw std::system_error(errno, std::generic_category());
    }
    // Emptied so the destructor does not act on the name the file has left.
    temporary.held = platform::HeldFile();
}

bool VideoMetadata::carriedByCopy(const VideoExportJob& job) {
    return job.settings().mode == VideoExportMode::passthrough;
}

ffshim_carried_metadata VideoMetadata::carriedMetadata(const VideoExportJob& job,
                                                       std::optional<VideoTrimRange> window) {
    const std::set<std::string>& tags = job.settings().excludedMetadata;
    const std::set<std::string>& tracks = job.settings().excludedTracks;
    // Excluded tags and tracks are copied into the carried lists. Without a window, hasWindow
    // stays as the struct initializes it.
    ffshim_carried_metadata carried{{tags.begin(), tags.end()}, {tracks.begin(), tracks.end()}};
    if (window) {
        carried.hasWindow = true;
        carried.windowStart = window->startSeconds;
        carried.windowEnd = window->endSeconds;
    }
    return carried;
}

void VideoMetadata::verify(const VideoExportJob& job, const fs::path& written,
                           const std::stop_token& token) {
    const std::vector<VideoMetadataEntry> sourceTags = read(job.asset().sourceURL);
    // The format is decided by the written file's extension in any case, so ".MKV" counts as
    // Matroska.
    const std::vector<VideoMetadataEntry> outputTags = read(written);
    const std::vector<VideoMetadataEntry> sourceTracks = readTracks(job.asset().sourceURL);
    verifyRetained(sourceTags, outputTags, sourceTracks, job.settings(),
                   platform::asciiLowercased(written.extension().string()) == ".mkv");
    // The reads above are not given the token, so a stop is noticed only after them.
    platform::checkCancellation(token);
}

void VideoMetadata::verifyRetained(const std::vector<VideoMetadataEntry>& sourceTags,
                                   const std::vector<VideoMetadataEntry>& outputTags,
                                   const std::vector<VideoMetadataEntry>& sourceTracks,
                                   const VideoExportSettings& settings, bool writingMatroska) {
    std::unordered_set<std::string> kept;
    for (const VideoMetadataEntry& tag : outputTags) {
        kept.insert(identity(tag.scope, tag.key));
    }
    std::set<std::string> trackScopes;
    for (const VideoMetadataEntry& track : sourceTracks) {
        trackScopes.insert(track.scope);
    }
    std::set<std::string> excludedIdentities;
    // Exclusions are normalized the same way as tags, so a "Name" exclusion outside "File" matches
    // a "title" tag.
    for (const std::string& id : settings.excludedMetadata) {
        excludedIdentities.insert(identityOf(id));
    }
    const Timecode timecode(sourceTags, sourceTracks, settings);
    const std::map<std::string, std::string> renumbered =
        outputScopes(sourceTracks, settings, timecode, writingMatroska);

    std::vector<std::string> lost;
    for (const VideoMetadataEntry& tag : sourceTags) {
        if (!isCompared(tag, trackScopes, excludedIdentities, settings) ||
            timecode.dropsTag(tag, writingMatroska) || namesNoDate(tag, writingMatroska)) {
            continue;
        }
        const auto mapped = renumbered.find(tag.scope);
        // Scopes with no renumbering, such as "File", keep their own name.
        const std::string& scope = mapped != renumbered.end() ? mapped->second : tag.scope;
        const bool retained = isCreationTime(tag.key) ? keepsInstant(tag, scope, outputTags)
                                                      : kept.contains(identity(scope, tag.key));
        if (!retained) {
            // The message names the source's scope, not the renumbered output scope.
            lost.push_back(tag.scope + ": " + tag.key);
        }
    }
    if (lost.empty()) {
        return;
    }
    std::string listed;
    // For example, seven lost tags list only the first five.
    for (std::size_t index = 0; index < std::min(lost.size(), lostTagsShown); ++index) {
        listed += (index == 0 ? "" : ", ") + lost[index];
    }
    throw FFmpegMediaError("This output format could not retain metadata (" + listed + "). " +
                           (writingMatroska ? "Uncheck those tags in Metadata."
                                            : "Choose MKV or uncheck those tags in Metadata."));
}

std::string VideoMetadata::identity(std::string_view scope, std::string_view key) {
    std::string lowered = platform::asciiLowercased(key);
    // For example, ("audio 1", "Name") gives "audio 1\ntitle", while ("File", "Name") gives
    // "File\nname".
    if (scope != "File" && lowered == "name") {
        lowered = "title";
    }
    return std::string(scope) + "\n" + lowered;
}

std::string VideoMetadata::identityOf(std::string_view id) {
    const std::size_t split = id.find('\n');
    // An id with no newline is returned unchanged.
    return split == std::string_view::npos ? std::string(id)
                                           : identity(id.substr(0, split), id.substr(split + 1));
}

} // namespace corvane
