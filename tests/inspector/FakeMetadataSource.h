#pragma once

// A stand-in for the library's tag and track listing, for the inspector's
// metadata loader.

#include "Corvane/inspector/VideoMetadataLoader.h"
#include "CorvaneKit/video/FFmpegMediaError.h"
#include "tests/model/ModelFakes.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::inspectortest {

using Entries = std::vector<VideoMetadataEntry>;

// Lists one tag and one track named after the file. Scripts: hold the
// reads of one file at a gate, fail the track listing of one file. Held by a
// shared pointer: a read may still run on a worker when the test ends.
class FakeMetadataSource : public std::enable_shared_from_this<FakeMetadataSource> {
public:
    VideoMetadataSource source() {
        return {[self = shared_from_this()](const std::filesystem::path& url) {
                    return self->read("tags", url);
                },
                [self = shared_from_this()](const std::filesystem::path& url) {
                    return self->read("tracks", url);
                }};
    }

    static Entries tagsOf(const std::filesystem::path& url) {
        return {{"File", "title", url.filename().string()}};
    }
    static Entries tracksOf(const std::filesystem::path& url) {
        return {{"video 1", "codec", url.filename().string()}};
    }

    void holdAt(std::shared_ptr<modeltest::Gate> gate, std::filesystem::path url) {
        const std::lock_guard lock(mutex_);
        gate_ = std::move(gate);
        held_ = std::move(url);
    }
    void failTracks(std::filesystem::path url) {
        const std::lock_guard lock(mutex_);
        failingTracks_ = std::move(url);
    }
    // Every read asked for, as "tags clip.mov" or "tracks clip.mov".
    std::vector<std::string> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    Entries read(const std::string& what, const std::filesystem::path& url) {
        std::shared_ptr<modeltest::Gate> gate;
        {
            const std::lock_guard lock(mutex_);
            calls_.push_back(what + " " + url.filename().string());
            if (url == held_) {
                gate = gate_;
            }
            if (what == "tracks" && url == failingTracks_) {
                throw FFmpegMediaError("Could not read tracks: Invalid data found when "
                                       "processing input.");
            }
        }
        if (gate) {
            gate->wait(std::stop_token());
        }
        return what == "tags" ? tagsOf(url) : tracksOf(url);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::shared_ptr<modeltest::Gate> gate_;
    std::filesystem::path held_;
    std::filesystem::path failingTracks_;
};

} // namespace corvane::inspectortest
