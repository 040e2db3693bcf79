#pragma once

#include "CorvaneKit/video/VideoMetadataEntry.h"

#include <QObject>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

// Where the tags and tracks of a video come from. Both functions block and
// throw on failure (the error's text is what the user reads); they run on a
// worker thread, never the GUI thread.
struct VideoMetadataSource {
    using Read = std::function<std::vector<VideoMetadataEntry>(const std::filesystem::path&)>;
    Read readTags;
    Read readTracks;

    // The library's listing through FFmpeg.
    static VideoMetadataSource library();
};

// What the metadata and tracks sheet shows of the selected video.
struct VideoMetadataLoadState {
    std::vector<VideoMetadataEntry> metadataEntries; // tags, in the library's order
    std::vector<VideoMetadataEntry> mediaTracks;     // one entry per track, in stream order
    std::optional<std::string> metadataError;        // text of the last failed load
    bool metadataLoading = false;                    // a load is running

    friend bool operator==(const VideoMetadataLoadState&, const VideoMetadataLoadState&) = default;
};

// Loads the tags, then the tracks, of the video whose path it is keyed by,
// on a worker, and keeps the result for the sheet. Each new key starts from
// empty lists; a result that arrives after the key changed (or after stop())
// is dropped. Only one load runs at a time: keys set while one runs are
// coalesced into one load of the newest key once it returns, so stepping
// through many videos opens few files. Nothing here waits for a worker.
// GUI thread only.
class VideoMetadataLoader final : public QObject {
    Q_OBJECT

public:
    explicit VideoMetadataLoader(VideoMetadataSource source = VideoMetadataSource::library(),
                                 QObject* parent = nullptr);
    ~VideoMetadataLoader() override;

    const VideoMetadataLoadState& state() const { return state_; }
    // The video the state belongs to; none without a selected video.
    const std::optional<std::filesystem::path>& key() const { return key_; }
    bool isActive() const { return active_; }

    // Keys the loader by the selected video's path (none when no video is
    // selected). A different key, or the first key after stop(), resets the
    // state and, with a video, starts its load; the same key again does
    // nothing.
    void setKey(const std::optional<std::filesystem::path>& url);
    // The form that shows the loader went away: a running load's result is
    // dropped, and the next setKey() loads again even for the same key. The
    // state stays as it is until then.
    void stop();

Q_SIGNALS:
    // Any field of state() changed.
    void stateChanged();

private:
    struct Outcome;
    class Mailbox;

    void start(const std::filesystem::path& url);
    void finish(std::uint64_t generation, Outcome outcome);
    void store(VideoMetadataLoadState state);

    std::shared_ptr<const VideoMetadataSource> source_;
    std::shared_ptr<Mailbox> mailbox_;
    VideoMetadataLoadState state_;
    std::optional<std::filesystem::path> key_;
    bool active_ = false;
    bool running_ = false;         // a worker is out
    std::uint64_t generation_ = 0; // the request whose result is wanted
};

} // namespace corvane
