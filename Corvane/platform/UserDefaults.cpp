/*
 * Wraps one QSettings INI file per object and keeps a process-wide standard instance. standard()
 * builds that instance lazily under a mutex from the chosen file or the XDG default, and
 * setStandardFile drops it so the next call builds a new one. The typed getters read a raw
 * QVariant and return nothing unless its stored type matches exactly.
 */
#include "Corvane/platform/UserDefaults.h"

#include <QMetaType>
#include <QSettings>
#include <QStandardPaths>
#include <mutex>

namespace corvane::platform {

namespace {

// Shared by standard() and setStandardFile; every access holds mutex, and file stays unset until
// setStandardFile names one.
struct StandardStore {
    std::mutex mutex;
    std::optional<std::filesystem::path> file;
    std::shared_ptr<UserDefaults> store;
};

StandardStore& standardStore() {
    // A function-local static, so it is built on first use, and that construction is thread-safe.
    static StandardStore store;
    return store;
}

std::filesystem::path xdgFile() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return std::filesystem::path(folder.toStdString()) / "PlumoxEdit" / "PlumoxEdit.conf";
}

} // namespace

UserDefaults::UserDefaults(const std::filesystem::path& iniFile)
    : file_(iniFile), settings_(std::make_unique<QSettings>(
                          QString::fromStdString(iniFile.string()), QSettings::IniFormat)) {}

UserDefaults::~UserDefaults() = default;

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    auto& standard = standardStore();
    const std::lock_guard lock(standard.mutex);
    if (!standard.store) {
        // value_or evaluates xdgFile() even when a file was set, although only the set file is
        // then used.
        standard.store = std::make_shared<UserDefaults>(standard.file.value_or(xdgFile()));
    }
    return standard.store;
}

void UserDefaults::setStandardFile(const std::filesystem::path& iniFile) {
    auto& standard = standardStore();
    const std::lock_guard lock(standard.mutex);
    standard.file = iniFile;
    // Earlier holders keep their shared_ptr and so their old store; only later standard() calls
    // see the new file.
    standard.store.reset();
}

QVariant UserDefaults::value(const QString& key) const {
    return settings_->value(key);
}

void UserDefaults::setValue(const QString& key, const QVariant& value) {
    settings_->setValue(key, value);
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const {
    const QVariant stored = settings_->value(key);
    // An exact type match is required: text stored under the key gives nothing here, even if it
    // could convert to bytes.
    if (stored.typeId() != QMetaType::QByteArray) {
        return std::nullopt;
    }
    return stored.toByteArray();
}

void UserDefaults::setData(const QString& key, const QByteArray& bytes) {
    settings_->setValue(key, bytes);
}

std::optional<QVariantMap> UserDefaults::dictionary(const QString& key) const {
    const QVariant stored = settings_->value(key);
    if (stored.typeId() != QMetaType::QVariantMap) {
        return std::nullopt;
    }
    return stored.toMap();
}

void UserDefaults::setDictionary(const QString& key, const QVariantMap& dictionary) {
    settings_->setValue(key, dictionary);
}

void UserDefaults::remove(const QString& key) {
    settings_->remove(key);
}

void UserDefaults::sync() {
    settings_->sync();
}

} // namespace corvane::platform
