#include "Corvane/inspector/VideoMetadataLoader.h"

#include "CorvaneKit/qtcore/HandOver.h"
#include "CorvaneKit/video/VideoMetadata.h"

#include <QMetaObject>
#include <QThreadPool>
#include <exception>
#include <mutex>
#include <utility>

namespace corvane {

VideoMetadataSource VideoMetadataSource::library() {
    return {&VideoMetadata::read, &VideoMetadata::readTracks};
}

struct VideoMetadataLoader::Outcome {
    std::vector<VideoMetadataEntry> tags;
    std::vector<VideoMetadataEntry> tracks;
    std::optional<std::string> error;
};

// Hands a worker's result to the loader's thread, or drops it once the
// loader is gone. Workers hold it; the loader closes it when destroyed.
class VideoMetadataLoader::Mailbox {
public:
    explicit Mailbox(VideoMetadataLoader* owner) : owner_(owner) {}

    void post(std::uint64_t generation, Outcome outcome) {
        const std::lock_guard lock(mutex_);
        if (owner_ == nullptr) {
            return;
        }
        QMetaObject::invokeMethod(
            owner_,
            handedOver([owner = owner_, generation, outcome = std::move(outcome)]() mutable {
                owner->finish(generation, std::move(outcome));
            }),
            Qt::QueuedConnection);
    }

    void close() {
        const std::lock_guard lock(mutex_);
        owner_ = nullptr;
    }

private:
    std::mutex mutex_;
    VideoMetadataLoader* owner_;
};

namespace {

std::optional<std::string> currentErrorText() {
    try {
        throw;
    } catch (const std::exception& error) {
        return std::string(error.what());
    } catch (...) {
        return std::string("The file couldn’t be opened.");
    }
}

} // namespace

VideoMetadataLoader::VideoMetadataLoader(VideoMetadataSource source, QObject* parent)
    : QObject(parent), source_(std::make_shared<const VideoMetadataSource>(std::move(source))),
      mailbox_(std::make_shared<Mailbox>(this)) {}

VideoMetadataLoader::~VideoMetadataLoader() {
    // Queued results die with this object; a worker still reading keeps its
    // own references and finds the mailbox closed.
    mailbox_->close();
}

void VideoMetadataLoader::setKey(const std::optional<std::filesystem::path>& url) {
    if (active_ && key_ == url) {
        return;
    }
    active_ = true;
    key_ = url;
    ++generation_;
    VideoMetadataLoadState fresh;
    fresh.metadataLoading = url.has_value();
    store(std::move(fresh));
    if (url && !running_) {
        start(*url);
    }
    // Otherwise the running load returns first and then starts this key's.
}

void VideoMetadataLoader::stop() {
    active_ = false;
    ++generation_;
}

void VideoMetadataLoader::start(const std::filesystem::path& url) {
    running_ = true;
    QThreadPool::globalInstance()->start(
        handedOver([source = source_, mailbox = mailbox_, generation = generation_, url] {
            Outcome outcome;
            try {
                // Tags first, then tracks; tags read before a failing track
                // listing are dropped with it.
                auto tags = source->readTags(url);
                outcome.tracks = source->readTracks(url);
                outcome.tags = std::move(tags);
            } catch (...) {
                outcome.tracks.clear();
                outcome.error = currentErrorText();
            }
            mailbox->post(generation, std::move(outcome));
        }));
}

void VideoMetadataLoader::finish(std::uint64_t generation, Outcome outcome) {
    running_ = false;
    if (generation == generation_) {
        VideoMetadataLoadState state;
        state.metadataEntries = std::move(outcome.tags);
        state.mediaTracks = std::move(outcome.tracks);
        state.metadataError = std::move(outcome.error);
        store(std::move(state));
        return;
    }
    // Stale: the key changed (or the form went away) while it ran.
    if (active_ && key_) {
        start(*key_);
    }
}

void VideoMetadataLoader::store(VideoMetadataLoadState state) {
    if (state == state_) {
        return;
    }
    state_ = std::move(state);
    Q_EMIT stateChanged();
}

} // namespace corvane
