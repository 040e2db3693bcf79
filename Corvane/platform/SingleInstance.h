#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace corvane::platform {

// One running program per user. The first launch listens on a local socket
// in the user's private runtime folder; a later launch hands its file
// arguments to it and exits, so files opened from a file manager land in the
// window that is already open. GUI thread only.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // socketPath: where the listening socket lives; tests pass a private one.
    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The default socket: "plumoxedit.sock" in $XDG_RUNTIME_DIR, else in a
    // 0700 folder of the temporary directory named after the user id. Empty
    // when no private folder can be had (then every launch runs on its own).
    static QString defaultSocketPath();

    // Sends the paths to a running instance. True when one took them; false
    // when none listens (or it did not answer within timeoutMs).
    bool forwardToRunningInstance(const QStringList& absolutePaths, int timeoutMs = 2000) const;

    // Starts listening, replacing a stale socket left by a crashed run.
    // False when the socket cannot be created.
    bool listen();

    // Turns command-line file arguments into absolute, lexically normal paths
    // against the given working folder, keeping their order. file:// URLs
    // become their paths; other URLs are dropped. Missing files are kept:
    // the import decides what to do with them.
    static QStringList absolutePaths(const QStringList& arguments, const QString& workingFolder);

Q_SIGNALS:
    // Absolute paths another launch handed over, in the order it was given
    // them (anything else it sent is dropped).
    void filesReceived(const QStringList& absolutePaths);

private:
    void acceptConnection();

    QString socketPath_;
    std::unique_ptr<QLocalServer> server_;
};

} // namespace corvane::platform
