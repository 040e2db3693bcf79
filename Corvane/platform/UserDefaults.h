#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <filesystem>
#include <memory>
#include <optional>

class QSettings;

namespace corvane::platform {

// The application's small persistent key-value store: an INI file read and
// written through QSettings. Values keep their kind: bytes come back as
// bytes, text as text, a dictionary as a dictionary, so a reader can tell a
// value it stored from one that somebody wrote by hand. Writes are deferred
// by QSettings and flushed by sync() and at destruction. Keys must not hold
// '/' (QSettings' group separator). GUI thread only.
class UserDefaults {
public:
    // A store over `iniFile`; the file is created by the first write.
    explicit UserDefaults(const std::filesystem::path& iniFile);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The standard store of the user: PlumoxEdit/PlumoxEdit.conf under the
    // XDG configuration folder, or the file set by setStandardFile.
    static std::shared_ptr<UserDefaults> standard();
    // Points standard() at another file (tests use a private one); nothing
    // returns to the XDG file. Stores handed out earlier keep their file.
    static void setStandardFile(const std::filesystem::path& iniFile);

    // The stored value, or an invalid QVariant when the key is missing.
    QVariant value(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);

    // The bytes under `key`; nothing when the key is missing or holds
    // anything but bytes (text, a number, a dictionary).
    std::optional<QByteArray> data(const QString& key) const;
    void setData(const QString& key, const QByteArray& bytes);

    // The dictionary under `key`; nothing when missing or not a dictionary.
    std::optional<QVariantMap> dictionary(const QString& key) const;
    void setDictionary(const QString& key, const QVariantMap& dictionary);

    void remove(const QString& key);

    // Writes pending changes to the file and reloads changes made by others.
    void sync();

    const std::filesystem::path& file() const noexcept { return file_; }

private:
    std::filesystem::path file_;
    std::unique_ptr<QSettings> settings_;
};

} // namespace corvane::platform
