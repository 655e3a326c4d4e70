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

} // namespace appversion
