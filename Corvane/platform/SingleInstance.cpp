#include "Corvane/platform/SingleInstance.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform {
namespace {

// A message is one QStringList in a QDataStream; the answer is one byte.
constexpr QDataStream::Version streamVersion = QDataStream::Qt_6_4;
constexpr char acknowledgement = 'k';
// A launch hands over a few paths; anything larger is not ours.
constexpr qint64 maximumMessageBytes = 64 * 1024 * 1024;

// A folder only this user can enter: created 0700 when missing, refused when
// it is a link, someone else's, or open to others.
bool isPrivateFolder(const QByteArray& path)
{
    ::mkdir(path.constData(), 0700);
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0) {
        return false;
    }
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath))
{
}

SingleInstance::~SingleInstance()
{
    if (server_) {
        server_->close();
    }
}

QString SingleInstance::defaultSocketPath()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    QByteArray folder = runtime;
    if (folder.isEmpty() || !isPrivateFolder(folder)) {
        folder = QDir::tempPath().toLocal8Bit() + "/plumoxedit-" + QByteArray::number(::getuid());
        if (!isPrivateFolder(folder)) {
            return {};
        }
    }
    return QString::fromLocal8Bit(folder) + QStringLiteral("/plumoxedit.sock");
}

bool SingleInstance::forwardToRunningInstance(const QStringList& absolutePaths, int timeoutMs) const
{
    if (socketPath_.isEmpty()) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out.setVersion(streamVersion);
    out << absolutePaths;
    QDataStream framed(&socket);
    framed.setVersion(streamVersion);
    framed << message;
    if (!socket.waitForBytesWritten(timeoutMs) && socket.bytesToWrite() > 0) {
        return false;
    }
    if (!socket.waitForReadyRead(timeoutMs)) {
        return false;
    }
    char answer = 0;
    return socket.getChar(&answer) && answer == acknowledgement;
}

bool SingleInstance::listen()
{
    if (socketPath_.isEmpty()) {
        return false;
    }
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // No one answered a moment ago, so a socket file left here is stale.
    QLocalServer::removeServer(socketPath_);
    if (!server_->listen(socketPath_)) {
        server_.reset();
        return false;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
    return true;
}

void SingleInstance::acceptConnection()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QPointer<QLocalSocket> guard(socket);
        connect(socket, &QLocalSocket::readyRead, this, [this, guard] {
            if (!guard) {
                return;
            }
            QDataStream in(guard.data());
            in.setVersion(streamVersion);
            in.startTransaction();
            QByteArray message;
            in >> message;
            if (!in.commitTransaction()) {
                if (guard->bytesAvailable() > maximumMessageBytes) {
                    guard->abort();
                }
                return;
            }
            QDataStream body(message);
            body.setVersion(streamVersion);
            QStringList paths;
            body >> paths;
            if (body.status() != QDataStream::Ok) {
                guard->abort();
                return;
            }
            guard->putChar(acknowledgement);
            guard->flush();
            // The sender resolved its arguments against its own working
            // folder; a relative path here would name a file of ours.
            paths.removeIf([](const QString& path) { return !QDir::isAbsolutePath(path); });
            if (!paths.isEmpty()) {
                Q_EMIT filesReceived(paths);
            }
        });
    }
}

QStringList SingleInstance::absolutePaths(const QStringList& arguments, const QString& workingFolder)
{
    QStringList paths;
    paths.reserve(arguments.size());
    const QDir base(workingFolder);
    for (const QString& argument : arguments) {
        if (argument.isEmpty()) {
            continue;
        }
        if (argument.contains(QStringLiteral("://"))) {
            // A desktop launcher may pass file URLs; other schemes are not files.
            const QUrl url(argument);
            if (url.isLocalFile()) {
                paths.append(QDir::cleanPath(url.toLocalFile()));
            }
            continue;
        }
        paths.append(QDir::cleanPath(base.absoluteFilePath(argument)));
    }
    return paths;
}

} // namespace corvane::platform
