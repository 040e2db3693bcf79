#pragma once

#include "CorvaneKit/platform/media/Asset.h"
#include "CorvaneKit/platform/media/MediaTime.h"

#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

struct ffshim_media;
struct ffshim_cancel_flag;
struct AVPacket;

namespace corvane::platform {

// A span of a timeline.
struct TimeRange {
    MediaTime start;
    MediaTime duration;
};

// How a span of a track's media is placed on the movie's timeline.
struct TimeMapping {
    TimeRange source; // on the track's media timeline
    TimeRange target; // on the movie's timeline
};

// One entry of a track's edit list. An empty segment shows nothing for its
// target span; its source start is invalid.
struct TrackSegment {
    bool isEmpty = false;
    TimeMapping timeMapping;
};

class TrackSampleTable;

// A position on one sample of a track, moved in presentation order. Times are
// on the file's timeline, like every time the media engine reports: the
// track's edit list is already applied and time 0 is the file's first
// presented time. Samples that an edit list cuts away are skipped.
//
// Belongs to the table that made it and is used on that table's thread; the
// table must outlive it, and making another cursor from the table ends this
// one (its reading position is the table's).
class SampleCursor {
public:
    MediaTime presentationTimeStamp() const;
    // The sample's own duration as stored (its decoding duration).
    MediaTime currentSampleDuration() const;
    // The sample is a random-access point.
    bool isFullSync() const;

    // Moves up to `count` (at least 0) samples later in presentation order;
    // returns how many it moved (fewer at the last sample). Blocks while it
    // reads. Throws PlatformError fileReadUnknown when reading fails and
    // CancellationError when the token is stopped.
    std::int64_t stepInPresentationOrder(std::int64_t count, const std::stop_token& token);

    struct Sample {
        double time = 0;
        double duration = 0;
        bool sync = false;
    };
    struct Key; // restricts construction to TrackSampleTable
    SampleCursor(const Key& key, TrackSampleTable& table);

private:
    friend class TrackSampleTable;

    // Reads until the sample after the current one in presentation order is
    // known, or the track ends.
    void readNext(const std::stop_token& token);
    // Reads one more packet; false at the end of the track.
    bool readPacket(const std::stop_token& token);

    TrackSampleTable* table_;
    // Samples read so far, in presentation order.
    std::vector<Sample> samples_;
    std::size_t current_ = 0;
    // Every sample shown before this time has been read: packets come in
    // decoding order, and none is shown before it is decoded.
    double completeBefore_ = -1e300;
    bool ended_ = false;
};

// The samples of one video track of an asset, read from the packets without
// decoding (the media engine's sample table), and the track's edit list.
// Holds the file open. Not for use by two threads at once.
class TrackSampleTable {
public:
    // Opens the asset's file for the track. Blocks. Throws PlatformError
    // fileReadUnknown when the file or the track cannot be read, and
    // CancellationError when the token is stopped.
    static std::unique_ptr<TrackSampleTable> open(const Asset& asset, const AssetTrack& track,
                                                  const std::stop_token& token);
    ~TrackSampleTable();
    TrackSampleTable(const TrackSampleTable&) = delete;
    TrackSampleTable& operator=(const TrackSampleTable&) = delete;

    // Whether the track's samples can be walked: it has timed packets.
    bool canProvideSampleCursors() const { return true; }

    // The track's edit list; a track without one has a single segment that
    // shows all of its media from the movie's start. Empty when it cannot be
    // read. Blocks while the file's movie header is read.
    std::vector<TrackSegment> segments(const std::stop_token& token) const;

    // A cursor on the last sample shown at or before the time (the first
    // sample when the time comes before every one), or null when the track
    // has no sample. Blocks. Throws as SampleCursor::stepInPresentationOrder.
    std::unique_ptr<SampleCursor> makeSampleCursor(MediaTime presentationTime,
                                                   const std::stop_token& token);

    struct Key;
    TrackSampleTable(const Key& key, std::filesystem::path url, std::int32_t trackID);

private:
    friend class SampleCursor;
    struct MediaCloser {
        void operator()(ffshim_media* media) const noexcept;
    };
    struct FlagFree {
        void operator()(ffshim_cancel_flag* flag) const noexcept;
    };
    struct PacketFree {
        void operator()(AVPacket* packet) const noexcept;
    };

    std::filesystem::path url_;
    std::int32_t trackID_ = -1;
    std::unique_ptr<ffshim_cancel_flag, FlagFree> flag_;
    std::unique_ptr<ffshim_media, MediaCloser> media_;
    std::unique_ptr<AVPacket, PacketFree> packet_;
};

// The edit list of the track with the container's track number `trackNumber`
// in a QuickTime/MP4 movie header, as segments; the file's start (`fileStart`,
// seconds) is taken off the target times so they are on the file's timeline.
// Empty when the header cannot be read. Exposed for tests.
std::vector<TrackSegment> readTrackSegments(const std::filesystem::path& url,
                                            std::int64_t trackNumber, double fileStart);

} // namespace corvane::platform
