/*
 * Loads the compiled-in Info.json once and answers string lookups from it; a missing or unparsable
 * file leaves an empty dictionary, so every lookup yields nothing.
 */
#include "Corvane/platform/Bundle.h"

#include <QFile>
#include <QJsonDocument>

// Q_INIT_RESOURCE cannot be used inside a namespace, hence this global helper.
static void registerBundleResources() {
    Q_INIT_RESOURCE(bundle);
}

namespace corvane::platform {

const Bundle& Bundle::main() {
    static const Bundle bundle = [] {
        registerBundleResources();
        QFile file(QStringLiteral(":/bundle/Info.json"));
        if (!file.open(QIODevice::ReadOnly)) {
            return Bundle(QJsonObject());
        }
        return Bundle(QJsonDocument::fromJson(file.readAll()).object());
    }();
    return bundle;
}

std::optional<QString> Bundle::string(const QString& key) const {
    const QJsonValue value = info_.value(key);
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString();
}

} // namespace corvane::platform
