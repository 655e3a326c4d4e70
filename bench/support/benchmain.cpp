#include "benchmain.h"

#include "buildinfo.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

namespace benchsupport {

int runBenchmarks(int argc, char **argv, const Hooks &hooks)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window and the tray read settings; never the user's own.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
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
