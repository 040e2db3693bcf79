#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace corvane::platform {

// The application's information dictionary: Info.json, compiled into the
// program. Keys are looked up by name; a value of another kind counts as
// absent.
class Bundle {
public:
    explicit Bundle(QJsonObject info) : info_(std::move(info)) {}

    // The program's own dictionary. GUI thread (first use registers the
    // resource).
    static const Bundle& main();

    // The value under `key` when it is a string.
    std::optional<QString> string(const QString& key) const;

private:
    QJsonObject info_;
};

} // namespace corvane::platform
