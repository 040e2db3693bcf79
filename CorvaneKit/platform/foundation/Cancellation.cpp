/*
 * Turns a stop requested on the token into a thrown CancellationError, for tasks that poll it.
 */
#include "CorvaneKit/platform/foundation/Cancellation.h"

namespace corvane::platform {

void checkCancellation(const std::stop_token& token) {
    if (token.stop_requested()) {
        throw CancellationError();
    }
}

} // namespace corvane::platform
