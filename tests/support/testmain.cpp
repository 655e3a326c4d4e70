#include "testmain.h"

#include <QDir>
#include <QTemporaryDir>

namespace testsupport {
namespace {

QTemporaryDir &configRoot()
{
    static QTemporaryDir dir;
    return dir;
}

} // namespace

void prepareEnvironment()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configRoot().path()));
}

QString configDir()
{
    return configRoot().path();
}

void resetConfig()
{
    QDir dir(configRoot().path());
    const auto entries = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &entry : entries) {
        QFileInfo info(dir.filePath(entry));
        if (info.isDir())
            QDir(info.filePath()).removeRecursively();
        else
            QFile::remove(info.filePath());
    }
}

} // namespace testsupport
