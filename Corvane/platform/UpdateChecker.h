#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QWidget;

namespace corvane::platform {

// A check-only updater: asks the HTTPS feed for the newest version and tells
// the user, offering the download page. It never downloads or installs
// anything, and it checks only when the user asks.
//
// The feed is JSON: {"version": "1.2.0", "url": "https://…/download"}.
// GUI thread only.
class UpdateChecker final : public QObject {
    Q_OBJECT
public:
    // `feedURL` must be an https URL; the caller checks that.
    explicit UpdateChecker(QUrl feedURL, QString currentVersion, QObject* parent = nullptr);

    const QUrl& feedURL() const { return feedURL_; }

    // A check the user started: fetches the feed and shows the outcome in a
    // message box over the active window.
    void checkForUpdates();

    // What a feed says compared with the running version.
    struct Outcome {
        enum class Kind { upToDate, updateAvailable, failed };
        Kind kind = Kind::failed;
        QString version;   // the feed's version
        QUrl downloadPage; // https only; empty otherwise
        QString message;   // what went wrong, for failed
    };
    static Outcome evaluateFeed(const QByteArray& body, const QString& currentVersion);

Q_SIGNALS:
    void checkFinished(const corvane::platform::UpdateChecker::Outcome& outcome);

private:
    void show(const Outcome& outcome);

    QUrl feedURL_;
    QString currentVersion_;
    QNetworkAccessManager* network_;
    bool checking_ = false;
};

} // namespace corvane::platform
