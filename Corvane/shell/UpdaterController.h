#pragma once

#include "Corvane/platform/Bundle.h"
#include "Corvane/platform/UpdateChecker.h"

#include <memory>

namespace corvane {

// Decides once, at start-up, whether the application can look for updates,
// and holds the updater when it can. "Check for Updates…" is enabled exactly
// when `controller()` is present. GUI thread only.
class UpdaterController final {
public:
    // Keys of the information dictionary that configure the updater.
    static constexpr const char* feedURLKey = "UpdateFeedURL";
    static constexpr const char* publicKeyKey = "UpdatePublicKey";

    // The updater exists when the dictionary holds a feed URL string that
    // parses, untrimmed, as an https URL with a host, and a public-key
    // string that is not blank once white space and line breaks are
    // trimmed. Anything else (a missing key, a value that is not a string)
    // leaves it absent, silently. Never fails.
    explicit UpdaterController(const platform::Bundle& bundle);

    platform::UpdateChecker* controller() const { return controller_.get(); }

    // Asks the updater for a check the user started; nothing when absent.
    void checkForUpdates();

private:
    std::unique_ptr<platform::UpdateChecker> controller_;
};

} // namespace corvane
