#include "Corvane/shell/UpdaterController.h"

#include <QCoreApplication>
#include <QUrl>

namespace corvane {

UpdaterController::UpdaterController(const platform::Bundle& bundle) {
    const std::optional<QString> feed = bundle.string(QString::fromLatin1(feedURLKey));
    const std::optional<QString> key = bundle.string(QString::fromLatin1(publicKeyKey));
    if (!feed || !key || key->trimmed().isEmpty()) {
        return;
    }
    // The feed is parsed as given; only HTTPS is accepted, since the check
    // tells the user where to download from.
    const QUrl url(*feed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        return;
    }
    controller_ =
        std::make_unique<platform::UpdateChecker>(url, QCoreApplication::applicationVersion());
}

void UpdaterController::checkForUpdates() {
    if (controller_) {
        controller_->checkForUpdates();
    }
}

} // namespace corvane
