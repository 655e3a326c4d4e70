#include "tokenstore.h"

#include "apiclient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace settings {
namespace {

// A token is a short text; a file much larger than that is not one.
constexpr qint64 MaxTokenFileBytes = 8192;

QString tokenPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/token");
}

} // namespace

QString loadToken()
{
    // Opened without blocking and checked on the open file itself: a FIFO or a
    // device in the token's place must neither hang start-up nor be read.
    const int fd =
        ::open(QFile::encodeName(tokenPath()).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    QByteArray bytes;
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= MaxTokenFileBytes) {
        bytes.resize(MaxTokenFileBytes + 1);
        qint64 filled = 0;
        while (filled < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
            if (got <= 0)
                break;
            filled += got;
        }
        bytes.truncate(filled > MaxTokenFileBytes ? 0 : int(filled));
    }
    ::close(fd);
    const QString token = QString::fromUtf8(bytes).trimmed();
    return ApiClient::fitsHeaderLine(token) ? token : QString();
}

void saveToken(const QString &token)
{
    const QString path = tokenPath();
    const QString dir = QFileInfo(path).absolutePath();
    QDir().mkpath(dir);

    // A temporary file is created owner-only (O_EXCL, 0600) whatever the umask
    // or the mode of an older token file, and only a complete, synced file
    // replaces the old one, so no reader ever sees a partial or readable token.
    QTemporaryFile file(dir + QStringLiteral("/.token-XXXXXX"));
    if (!file.open())
        return;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = token.toUtf8() + '\n';
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0)
        return;
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return;
    file.setAutoRemove(false);
}

void clearToken()
{
    QFile::remove(tokenPath());
}

} // namespace settings
