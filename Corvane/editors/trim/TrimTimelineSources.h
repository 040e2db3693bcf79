#pragma once

#include "Corvane/editors/trim/TrimFrameNavigating.h"
#include "CorvaneKit/platform/foundation/RGBAImage.h"

#include <QImage>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace corvane {

class VideoFrameNavigator;

// The video a trim timeline shows.
struct TrimTimelineVideo {
    std::filesystem::path url;
    double duration = 0;       // seconds
    double frameRate = 0;      // nominal frames per second, for the navigator
    double frameAspect = 16.0 / 9; // width over height of a frame: sizes the zoom cells
    bool showsKeyframes = false;   // key frame badges and hint in the zoom
};

// One strip cell's picture, or none when it could not be made.
using StripCellDone = std::function<void(int index, std::optional<QImage> picture)>;

// Where a trim timeline gets its pictures and its frame navigator. Both
// operations return at once and answer through their callbacks, on any
// thread; a stopped operation stops answering.
struct TrimTimelineSources {
    // Opens the video's frame navigator: done(null) when it cannot.
    std::function<void(const TrimTimelineVideo& video, std::stop_token token,
                       std::function<void(std::shared_ptr<TrimFrameNavigating>)> done)>
        openNavigator;
    // Draws the strip's cells one after another, at the given times.
    std::function<void(const TrimTimelineVideo& video, std::vector<double> times,
                       std::stop_token token, StripCellDone cell)>
        loadStrip;

    // The files' own sources: Matroska through the FFmpeg reader, anything
    // else through the media engine's image generator; pictures of PQ and HLG
    // frames tone-mapped like converted stills. Work runs on Qt's thread pool.
    static TrimTimelineSources files();
};

// The strip's cells drawn on the calling thread, one at a time, each handed to
// `cell` as soon as it is made. Blocking; stops quietly once the token stops.
void drawTrimStrip(const std::filesystem::path& url, const std::vector<double>& times,
                   const std::stop_token& token, const StripCellDone& cell);

// A frame navigator of the library seen through the timeline's interface:
// requests run on Qt's thread pool, one after another as the navigator
// serves them.
std::shared_ptr<TrimFrameNavigating>
makeTrimFrameNavigator(std::shared_ptr<VideoFrameNavigator> navigator);

// A library picture as a QImage (deep copy).
QImage imageOfPicture(const platform::RGBAImage& picture);

} // namespace corvane
