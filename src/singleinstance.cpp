#include "singleinstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int ProbeTimeoutMs = 200;
// How long a start waits for a copy that holds the lock but does not answer
// yet: one that started a moment earlier is between taking the lock and
// listening.
constexpr int StartingCopyWaitMs = 5000;
constexpr int RetryPauseMs = 50;

const QString OwnDirectoryPrefix = QStringLiteral("/tevra-gui-");
const QString LockSuffix = QStringLiteral(".lock");

// A directory of this user that no one else may enter. Checked on the entry
// itself, not on where a link points.
bool isPrivateDirectory(const QByteArray &path)
{
    struct stat info = {};
    return ::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Only a socket this user made is asked: another user's would learn of the
// start, and could answer as if it were our running copy.
bool isOwnSocket(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode) &&
           info.st_uid == ::geteuid();
}

// The user at the other end of a connected local socket, as the kernel saw
// it connect or listen.
bool peerIsThisUser(qintptr descriptor)
{
    struct ucred peer = {};
    socklen_t size = sizeof peer;
    return descriptor >= 0 &&
           ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           size == sizeof peer && peer.uid == ::geteuid();
}

// Connecting is the whole message: the running copy sees the connection.
bool runningCopyAnswers(const QString &path)
{
    if (!isOwnSocket(path))
        return false;
    QLocalSocket probe;
    probe.connectToServer(path, QIODevice::ReadWrite);
    if (!probe.waitForConnected(ProbeTimeoutMs))
        return false;
    const bool ours = peerIsThisUser(probe.socketDescriptor());
    probe.abort();
    return ours;
}

} // namespace

SingleInstance::SingleInstance(const QString &name, QObject *parent) : QObject(parent), name(name) {}

SingleInstance::~SingleInstance()
{
    release();
}

QString SingleInstance::socketDirectory()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && isPrivateDirectory(runtime))
        return QFile::decodeName(runtime);

    const QByteArray own =
        QFile::encodeName(QDir::tempPath() + OwnDirectoryPrefix) + QByteArray::number(::geteuid());
    // The shared temporary directory: another user may have made this name
    // first, so only a directory that turns out to be ours is used.
    if (::mkdir(own.constData(), S_IRWXU) == 0)
        ::chmod(own.constData(), S_IRWXU);
    if (isPrivateDirectory(own))
        return QFile::decodeName(own);
    return {};
}

QString SingleInstance::socketPath(const QString &name)
{
    const QString directory = socketDirectory();
    return directory.isEmpty() ? QString() : directory + QLatin1Char('/') + name;
}

bool SingleInstance::acquire()
{
    if (server)
        return true;
    const QString path = socketPath(name);
    if (path.isEmpty())
        return true;
    if (runningCopyAnswers(path))
        return false;

    // The lock decides between copies started at the same moment: the one
    // that takes it listens, the others find it listening. A copy that died
    // leaves a lock that names a process no longer running, which counts as
    // free; age alone never frees it, since a copy holds it for its whole run.
    auto held = std::make_unique<QLockFile>(path + LockSuffix);
    held->setStaleLockTime(0);
    const QDeadlineTimer deadline(StartingCopyWaitMs);
    while (!held->tryLock(0)) {
        if (held->error() != QLockFile::LockFailedError || deadline.hasExpired())
            return true;
        if (runningCopyAnswers(path))
            return false;
        QThread::msleep(RetryPauseMs);
    }

    // What is left under the name belongs to a copy that ended without
    // cleaning up: nobody else can put anything in this directory.
    QLocalServer::removeServer(path);
    auto *listening = new QLocalServer(this);
    listening->setSocketOptions(QLocalServer::UserAccessOption);
    connect(listening, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    if (!listening->listen(path)) {
        // Runs unguarded; the lock goes, so a later start is not kept waiting.
        listening->deleteLater();
        return true;
    }
    server = listening;
    lock = std::move(held);
    return true;
}

void SingleInstance::release()
{
    if (!server)
        return;
    server->close();
    delete server;
    server = nullptr;
    lock.reset();
}

void SingleInstance::onNewConnection()
{
    while (server) {
        QLocalSocket *peer = server->nextPendingConnection();
        if (!peer)
            return;
        const bool sameUser = peerIsThisUser(peer->socketDescriptor());
        peer->abort();
        peer->deleteLater();
        if (sameUser)
            Q_EMIT activated();
    }
}
