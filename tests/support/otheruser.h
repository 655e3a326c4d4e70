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

// A local socket of the other user, listening where it must not be reached.
// It is a copy of the running suite, started with one of its test functions,
// which must begin with:
//     if (!otheruser::plantedPath().isEmpty()) { QCOMPARE(otheruser::runPlantedListener(), 0); return; }
class PlantedListener
{
public:
    PlantedListener(const ProgramCopy &suite, const QString &testFunction);
    ~PlantedListener();

    // Starts it listening on `path`, in a directory the other user may write.
    bool listen(const QString &path);
    // How many connections reached it; it ends.
    int connections();

private:
    const ProgramCopy &suite;
    const QString testFunction;
    QProcess process;
};

// In the copy the other user runs: where to listen; empty in the suite itself.
QString plantedPath();
// Listens there and counts the connections offered until standard input
// closes, then writes the count.
int runPlantedListener();

} // namespace otheruser
