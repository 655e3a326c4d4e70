/*
 * Sets up the process a benchmark program runs in and supplies the helpers that report its
 * figures. The environment is changed before the application object exists, because Qt picks its
 * platform plugin while that object is constructed. The set-up hook waits until the options have
 * been accepted, so an unknown option returns 1 with neither hook called. The temporary directory
 * is declared ahead of the application object and so outlives it.
 */
#include "benchmain.h"

#include "buildinfo.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

namespace benchsupport {

int runBenchmarks(int argc, char **argv, const Hooks &hooks)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window and the tray read settings; never the user's own.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    // Nor the desktop's session bus: a benchmark's new alarms would reach its notification server.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(config.path()) + "/no-session-bus");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral(TEVRA_APPLICATION_NAME));
    QApplication::setOrganizationName(QStringLiteral(TEVRA_ORGANIZATION_NAME));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (hooks.setUp)
        hooks.setUp();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (hooks.tearDown)
        hooks.tearDown();
    return 0;
}

} // namespace benchsupport

qint64 benchsupport::statusField(const char *name)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmRSS: 2048 kB" loses its name and padding, and 2048 * 1024 gives 2097152
    // bytes.
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(qstrlen(name)).trimmed().split(' ').first().toLongLong() * 1024;
    return -1;
}

void benchsupport::resetPeakRss()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

double benchsupport::median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    // Sorts its own copy; {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}
