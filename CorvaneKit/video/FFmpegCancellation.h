#pragma once

#include "CorvaneKit/ffshim/ffshim.h"

namespace corvane {

// Owns one bridge cancel flag. Keep it alive until the bridge operation that
// was given pointer() has returned; share it (std::shared_ptr) with the stop
// callbacks that call cancel(), so the flag outlives them as well.
class FFmpegCancellation final {
public:
    // Throws std::bad_alloc when the flag cannot be allocated.
    FFmpegCancellation();
    ~FFmpegCancellation();
    FFmpegCancellation(const FFmpegCancellation&) = delete;
    FFmpegCancellation& operator=(const FFmpegCancellation&) = delete;

    ffshim_cancel_flag* pointer() const { return pointer_; }

    // Sets the flag; safe from any thread, any number of times.
    void cancel() const;

private:
    ffshim_cancel_flag* pointer_;
};

} // namespace corvane
