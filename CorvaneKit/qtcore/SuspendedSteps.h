#pragma once

#include <chrono>

namespace corvane {

// Runs this thread's events until the worker threads are idle and stay so
// for `quiet`, at most for `limit`; it never blocks on the workers. Steps
// suspended on a worker's result or on a short timer (a player's decoding,
// whose owner is gone) then resume, see their stop and end, instead of
// being left suspended, holding readers and frames, when the program exits.
// Called once the application's objects are destroyed.
void finishSuspendedSteps(std::chrono::milliseconds quiet = std::chrono::milliseconds(50),
                          std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

// The limit a quitting program gives them. Finishing them only tidies up
// (the system takes back whatever is left, and Qt still waits for the
// workers themselves), so it never holds up a quit the user waits for.
inline constexpr std::chrono::milliseconds quittingStepsLimit{250};

} // namespace corvane
