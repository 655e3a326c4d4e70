/*
 * Runs programs under another user id by way of setpriv, and uses that to put up a local socket
 * owned by that user. PlantedListener starts a copy of the suite with the socket's path in its
 * environment, and runPlantedListener() does the listening inside that copy. The two talk over the
 * standard streams: "listening" when ready, the end of input as the request to stop, then a line
 * with the count. listen() therefore has to succeed before connections() can give a number.
 */
#include "otheruser.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>
#include <poll.h>

#include <sys/stat.h>
#include <unistd.h>

namespace otheruser {
namespace {

const QString Switcher = QStringLiteral("setpriv");
const char *const PlantVariable = "TEVRA_TEST_PLANTED_SOCKET";

int takePending(QLocalServer &server)
{
    int taken = 0;
    while (QLocalSocket *socket = server.nextPendingConnection()) {
        ++taken;
        delete socket;
    }
    return taken;
}

} // namespace

QString unavailableReason()
{
    if (::geteuid() != 0)
        return QStringLiteral("only root can run a program as another user");
    if (QStandardPaths::findExecutable(Switcher).isEmpty())
        return QStringLiteral("setpriv is not installed");
    return {};
}

// QTemporaryDir creates its directory for the owner alone, so both it and the copy are opened up;
// otherwise the other user could not reach or execute the program.
ProgramCopy::ProgramCopy(const QString &program)
{
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    copyPath = dir.filePath(QFileInfo(program).fileName());
    QFile::copy(program, copyPath);
    ::chmod(QFile::encodeName(copyPath).constData(), 0755);
}

void start(QProcess &process, const QString &program, const QStringList &arguments)
{
    // Clearing the supplementary groups keeps root's from granting access after the switch. The
    // "--" ends setpriv's own options, so those of the program pass through untouched.
    process.start(QStandardPaths::findExecutable(Switcher),
                  QStringList{QStringLiteral("--reuid=%1").arg(Uid), QStringLiteral("--regid=%1").arg(Gid),
                              QStringLiteral("--clear-groups"), QStringLiteral("--pdeathsig=SIGKILL"),
                              QStringLiteral("--"), program} +
                      arguments);
}

bool hand(const QString &path, uint mode)
{
    const QByteArray name = QFile::encodeName(path);
    // The mode is set last because a change of owner can clear set-id bits.
    return ::lchown(name.constData(), Uid, Gid) == 0 && ::chmod(name.constData(), mode) == 0;
}

PlantedListener::PlantedListener(const ProgramCopy &suite, const QString &testFunction)
    : suite(suite), testFunction(testFunction)
{}

PlantedListener::~PlantedListener()
{
    process.kill();
    process.waitForFinished(5000);
}

bool PlantedListener::listen(const QString &path)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(PlantVariable), path);
    // These may name directories that the other user cannot write to.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.remove(QStringLiteral("TMPDIR"));
    process.setProcessEnvironment(env);
    const QString tag = QLatin1String(QTest::currentDataTag());
    // The copy runs the same data row as the caller, as "function:tag", or the plain function when
    // there is no row.
    start(process, suite.path(), {tag.isEmpty() ? testFunction : testFunction + QLatin1Char(':') + tag});
    // The test library's own lines come first.
    for (;;) {
        // The ten seconds apply to each wait for output, not to the whole start.
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(10000))
                return false;
        }
        if (process.readLine() == "listening\n")
            return true;
    }
}

int PlantedListener::connections()
{
    // The copy sees this as end of input and leaves its loop.
    process.closeWriteChannel();
    if (!process.waitForFinished(10000))
        return -1;
    const QList<QByteArray> lines = process.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // The test library's lines are in the output as well, so the count is searched for. The
        // prefix is 12 characters long: "connections 3" gives 3.
        if (line.startsWith("connections "))
            return line.mid(12).toInt();
    }
    return -1;
}

QString plantedPath()
{
    return qEnvironmentVariable(PlantVariable);
}

int runPlantedListener()
{
    QLocalServer server;
    if (!server.listen(plantedPath()))
        return 1;
    std::printf("listening\n");
    // Standard output is a pipe here and thus buffered; without the flush the parent would wait in
    // vain.
    std::fflush(stdout);
    int connections = 0;
    for (;;) {
        server.waitForNewConnection(20);
        connections += takePending(server);
        pollfd input = {STDIN_FILENO, POLLIN, 0};
        char byte;
        // poll() returns at once, so each round costs at most the 20 ms above. Bytes that arrive
        // are dropped; only end of input or a read error ends the loop.
        if (::poll(&input, 1, 0) > 0 && ::read(STDIN_FILENO, &byte, 1) <= 0)
            break;
    }
    // What was offered before the end still counts.
    server.waitForNewConnection(0);
    connections += takePending(server);
    std::printf("connections %d\n", connections);
    std::fflush(stdout);
    return 0;
}

} // namespace otheruser
