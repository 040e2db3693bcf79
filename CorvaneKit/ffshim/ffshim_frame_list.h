#pragma once

// The arithmetic of frame lists, apart from the reading.

#include "CorvaneKit/ffshim/ffshim_media.h"

#include <vector>

namespace corvane::ffshim {

// Sorts the entries by time, drops each one less than a microsecond after the
// last kept one, gives each the time to the next as its duration (the last
// keeps its own when positive, else defaultDuration), and keeps those whose
// span [time, time + duration) meets [lower, upper).
void arrangeFrameEntries(std::vector<ffshim_frame_entry>& entries, double lower, double upper,
                         double defaultDuration);

} // namespace corvane::ffshim
