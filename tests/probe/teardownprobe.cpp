// The program's run cut short: the window of a signed-in client quits the moment its poller hands over
// the first tree, while that tree is still being compared off the GUI thread, and everything is torn
// down in start-up's order. Exits 0 once torn down; a teardown that hangs never exits.
//   tevra-teardown-probe URL TOKEN_FILE
#include "apiclient.h"
#include "mainwindow.h"
#include "poller.h"
#include "testmain.h"

#include <QApplication>
#include <QFile>

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: tevra-teardown-probe URL TOKEN_FILE\n");
        return 2;
    }
    testsupport::prepareEnvironment();
    auto app = std::make_unique<QApplication>(argc, argv);
    QApplication::setApplicationName(QStringLiteral(TEVRA_APPLICATION_NAME));
    QApplication::setOrganizationName(QStringLiteral(TEVRA_ORGANIZATION_NAME));
    QApplication::setQuitOnLastWindowClosed(false);
    QFile tokenFile(QString::fromLocal8Bit(argv[2]));
    if (!tokenFile.open(QIODevice::ReadOnly))
        return 2;
    auto api = std::make_unique<ApiClient>(QString::fromLocal8Bit(argv[1]),
                                           QString::fromUtf8(tokenFile.readAll()).trimmed());
    auto window = std::make_unique<MainWindow>(api.get(), api->me().value(QStringLiteral("user")).toObject(),
                                               QString());
    auto *poller = window->findChild<PollerThread *>();
    // Connected after the window's own handler, which has just sent the tree off to be compared.
    QObject::connect(poller, &PollerThread::treeRead, window.get(), [&window] { window->quitApp(); });
    const int result = QApplication::exec();
    window.reset();
    api.reset();
    app.reset();
    return result;
}
