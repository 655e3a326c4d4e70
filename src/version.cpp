#include "version.h"

#include "buildinfo.h"

#include <QCoreApplication>
#include <QFile>

namespace appversion {
namespace {

const QString FallbackVersion = QStringLiteral(TEVRA_VERSION);

} // namespace

QString clientVersion()
{
    QFile file(QCoreApplication::applicationDirPath() + QStringLiteral("/VERSION"));
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray content = file.readAll().trimmed();
        if (!content.isEmpty())
            return QString::fromUtf8(content);
    }
    return FallbackVersion;
}

QString serverVersion(const QString &sent)
{
    // A longer text would be cut to a version the server does not run, and
    // two long texts cut alike would pass for the same version: it is none.
    const QString version = sent.trimmed();
    return version.size() <= MaxServerVersionChars ? version : QString();
}

} // namespace appversion
