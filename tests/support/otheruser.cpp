#include "otheruser.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace otheruser {
namespace {

const QString Switcher = QStringLiteral("setpriv");

} // namespace

QString unavailableReason()
{
    if (::geteuid() != 0)
        return QStringLiteral("only root can run a program as another user");
    if (QStandardPaths::findExecutable(Switcher).isEmpty())
        return QStringLiteral("setpriv is not installed");
    return {};
}

ProgramCopy::ProgramCopy(const QString &program)
{
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    copyPath = dir.filePath(QFileInfo(program).fileName());
    QFile::copy(program, copyPath);
    ::chmod(QFile::encodeName(copyPath).constData(), 0755);
}

void start(QProcess &process, const QString &program, const QStringList &arguments)
{
    process.start(QStandardPaths::findExecutable(Switcher),
                  QStringList{QStringLiteral("--reuid=%1").arg(Uid), QStringLiteral("--regid=%1").arg(Gid),
                              QStringLiteral("--clear-groups"), QStringLiteral("--pdeathsig=SIGKILL"),
                              QStringLiteral("--"), program} +
                      arguments);
}

bool hand(const QString &path, uint mode)
{
    const QByteArray name = QFile::encodeName(path);
    return ::lchown(name.constData(), Uid, Gid) == 0 && ::chmod(name.constData(), mode) == 0;
}

} // namespace otheruser
