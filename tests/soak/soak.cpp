// Long run of the real main window against the stand-in server on a large
// generated site whose states keep changing. The refresh button starts each
// cycle as soon as the last one is shown, as a user clicking it would, so a
// thousand cycles take minutes instead of the hours the refresh interval
// would. Resident memory is read, after the window has gone quiet, at two
// cycle counts; the run fails when the later figure exceeds the earlier by
// more than the allowed share.
//   tevra-soak [CYCLES] [FIRST] [TICK]   defaults 1000, 100 and 0.2 s per simulation step
#include "apiclient.h"
#include "mainwindow.h"
#include "poller.h"
#include "testmain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

constexpr double AllowedGrowth = 0.05;
// Longer than the window's own wait before it hands freed memory back.
constexpr int QuietMs = 3000;

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    testsupport::prepareEnvironment();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tevra GUI"));
    QApplication::setOrganizationName(QStringLiteral("Halvex"));
    QApplication::setQuitOnLastWindowClosed(false);
    const int cycles = argc > 1 ? atoi(argv[1]) : 1000;
    const int first = argc > 2 ? atoi(argv[2]) : 100;
    const QString tick = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("0.2");

    QTemporaryDir work;
    const QString tokenFile = work.filePath(QStringLiteral("token"));
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // 20 groups, 2000 hosts with 8 checks and 1 port each: 20 020 rows, every one's time changing at
    // every step.
    server.start(QStringLiteral(TEVRA_DEMO_SERVER_BIN),
                 {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--generate"),
                  QStringLiteral("20,2000,8,1"), QStringLiteral("--tick"), tick, QStringLiteral("--tick-all"),
                  QStringLiteral("--seed"), QStringLiteral("11"), QStringLiteral("--issue-token"),
                  QStringLiteral("admin:") + tokenFile});
    if (!server.waitForReadyRead(30000)) {
        std::fprintf(stderr, "stand-in server did not start\n");
        return 2;
    }
    const QString url = QString::fromUtf8(server.readLine()).trimmed();
    QFile token(tokenFile);
    if (!token.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no token file\n");
        return 2;
    }
    ApiClient api(url, QString::fromUtf8(token.readAll()).trimmed());
    const QJsonObject session = api.me();

    int result = 1;
    {
        MainWindow window(&api, session.value(QStringLiteral("user")).toObject(),
                          session.value(QStringLiteral("server_version")).toVariant().toString());
        window.show();
        auto *poller = window.findChild<PollerThread *>();
        auto *refresh = window.findChild<QPushButton *>(QStringLiteral("refreshButton"));
        int done = 0;
        int errors = 0;
        long firstKiB = 0;
        QElapsedTimer clock;
        clock.start();
        QObject::connect(poller, &PollerThread::pollError, &window, [&errors](const QString &) { ++errors; });
        QObject::connect(poller, &PollerThread::treeRead, &window, [&] {
            ++done;
            if (done == first || done == cycles) {
                // Measured after the window's quiet time, the same way both times.
                QTimer::singleShot(QuietMs, &window, [&] {
                    const long kib = residentKiB();
                    std::printf("cycle %d: resident %ld KiB, %lld s, %d poll errors\n", done, kib,
                                clock.elapsed() / 1000, errors);
                    std::fflush(stdout);
                    if (done == first) {
                        firstKiB = kib;
                        refresh->click();
                        return;
                    }
                    const double growth = double(kib - firstKiB) / double(firstKiB);
                    std::printf("growth from cycle %d to %d: %.2f %%\n", first, cycles, growth * 100.0);
                    result = growth <= AllowedGrowth && errors == 0 ? 0 : 1;
                    window.quitApp();
                });
                return;
            }
            // Queued, so the window has shown this tree before the next cycle starts.
            QTimer::singleShot(0, refresh, &QPushButton::click);
        });
        QApplication::exec();
    }
    server.terminate();
    server.waitForFinished(5000);
    return result;
}
