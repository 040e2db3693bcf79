#pragma once

#include <stdexcept>
#include <stop_token>

namespace corvane::platform {

// Thrown when a task notices that it was asked to stop. Callers that run a
// batch turn it into a "cancelled" outcome; it is never shown as a failure.
class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("The operation was cancelled.") {}
};

// Throws CancellationError when a stop was requested on the token.
void checkCancellation(const std::stop_token& token);

} // namespace corvane::platform
