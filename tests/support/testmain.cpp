#include "testmain.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

namespace testsupport {
namespace {

QTemporaryDir &configRoot()
{
    static QTemporaryDir dir;
    return dir;
}

QTemporaryDir &runtimeRoot()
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
    // The program's single-instance socket lives here: suites that run at
    // the same time, or a copy the developer runs, never meet.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeRoot().path()));
    // No session bus: a suite never reaches the desktop's notification server or anything else of the
    // developer's session. A suite that needs a bus starts one of its own and points this at it.
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            "unix:path=" + QFile::encodeName(runtimeRoot().path()) + "/no-session-bus");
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

int runEventLoop(int limitMs, bool &gaveUp)
{
    gaveUp = false;
    QApplication::setQuitOnLastWindowClosed(false);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [&gaveUp] {
        gaveUp = true;
        QCoreApplication::exit(99);
    });
    limit.start(limitMs);
    return QCoreApplication::exec();
}

} // namespace testsupport

#if defined(__SANITIZE_THREAD__)
// The toolkit and GLib are not built for ThreadSanitizer: it cannot see their
// own locks and atomics, so it would report their internal memory (events,
// buffers, descriptors handed between the toolkit's threads) as races. Accesses
// made from those libraries are ignored; locks they take still count, and all
// of this program's code is checked. Suites that start a program through
// QProcess fork while the toolkit's threads run; the child only calls exec, so
// the runtime is told not to end it for that.
extern "C" const char *__tsan_default_options()
{
    return "ignore_noninstrumented_modules=1:die_after_fork=0";
}
#endif
