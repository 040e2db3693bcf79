#pragma once

#include "CorvaneKit/platform/media/SampleBuffer.h"
#include "CorvaneKit/video/VideoDescriptor.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>

namespace corvane {

// The decoder playback pulls from: decoded video and audio samples of one
// file in presentation order, from a position it seeks to.
class PlaybackReader {
public:
    virtual ~PlaybackReader() = default;

    // Any thread, without waiting; never change once the reader is open.
    virtual VideoDescriptor descriptor() const = 0;
    virtual double rotationDegrees() const = 0;
    // Any thread, without waiting: every running and later seek() and
    // nextSample() fails with platform::CancellationError.
    virtual void cancel() = 0;

    // Blocking and one at a time (worker threads). Throw FFmpegMediaError
    // or platform::CancellationError.
    virtual void seek(double seconds) = 0;
    // The next sample, or null at the end of the media.
    virtual std::shared_ptr<const platform::SampleBuffer> nextSample() = 0;
};

// Opens a reader that decodes audio and video of the file; blocking, run on
// a worker. A stop requested on the token interrupts the open, which then
// throws platform::CancellationError; other failures throw FFmpegMediaError.
using PlaybackReaderOpener = std::function<std::shared_ptr<PlaybackReader>(
    const std::filesystem::path& url, const std::stop_token& token)>;

} // namespace corvane
