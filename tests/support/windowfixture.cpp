/*
 * Puts a main window in front of a scripted HTTP server and gives tests access to its parts. The
 * constructor builds server reply, client and window in that order; the accessors then look
 * children up by object name or type on each call. Showing a tree blocks until the window has
 * taken it in.
 */
#include "windowfixture.h"

#include "apiclient.h"
#include "mainwindow.h"
#include "poller.h"
#include "tray.h"
#include "treemodel.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

namespace testsupport {

WindowFixture::WindowFixture(const QJsonObject &user, const QString &serverVersion)
{
    // Set before the client exists, so any request without a scripted answer gets a 503.
    http.setDefaultReply(ScriptedReply::json(503, QByteArray(R"({"error":"inga dokument i detta test"})")));
    api = std::make_unique<ApiClient>(http.baseUrl(), QStringLiteral("test-token"));
    window = std::make_unique<MainWindow>(api.get(), user, serverVersion);
}

WindowFixture::~WindowFixture() = default;

bool showTree(MainWindow &window, const QJsonObject &tree)
{
    // Large trees under a sanitizer take their time; the wait ends as soon as the tree is shown.
    constexpr int TimeoutMs = 120000;
    auto *model = window.findChild<QStandardItemModel *>(QStringLiteral("treeModel"));
    // The spy must be in place before onTree(), or a signal sent during that call would be missed.
    const QSignalSpy shown(&window, &MainWindow::treeShown);
    window.onTree(tree);
    // Both conditions must hold; the result is false if they do not within the timeout.
    return QTest::qWaitFor([&] { return !shown.isEmpty() && !treemodel::refreshUnderWay(model); }, TimeoutMs);
}

QTreeView *WindowFixture::tree() const
{
    return window->findChild<QTreeView *>(QStringLiteral("tree"));
}

QLineEdit *WindowFixture::search() const
{
    return window->findChild<QLineEdit *>(QStringLiteral("searchEdit"));
}

QString WindowFixture::label(const char *name) const
{
    // The label has to exist, as the lookup result is used unchecked.
    return window->findChild<QLabel *>(QLatin1String(name))->text();
}

TevraTray *WindowFixture::tray() const
{
    return window->findChild<TevraTray *>();
}

PollerThread *WindowFixture::poller() const
{
    return window->findChild<PollerThread *>();
}

QAction *WindowFixture::trayEntry(const QString &text) const
{
    const auto actions = tray()->contextMenu()->actions();
    for (QAction *action : actions) {
        // The text must match exactly, including any mnemonic "&".
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace testsupport
