#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Runs programs as another local user ("nobody"), for what one user must
// never be able to do to another. Only root can switch users.
namespace otheruser {

constexpr uint Uid = 65534;
constexpr uint Gid = 65534;

// Empty when this process can run programs as the other user, else why not.
QString unavailableReason();

// A directory the other user may enter and read, holding a copy of `program`
// (a build tree need not be open to others). Lives as long as the object.
class ProgramCopy
{
public:
    explicit ProgramCopy(const QString &program);
    QString path() const { return copyPath; }
    QString directory() const { return dir.path(); }

private:
    QTemporaryDir dir;
    QString copyPath;
};

// Starts `program` with `arguments` as the other user; it is killed when
// this process ends.
void start(QProcess &process, const QString &program, const QStringList &arguments);

// Makes `path` the other user's, with `mode`.
bool hand(const QString &path, uint mode);

} // namespace otheruser
