#pragma once

#include "scriptedserver.h"
#include "version.h"

#include <QJsonObject>
#include <QString>

#include <memory>

class ApiClient;
class MainWindow;
class PollerThread;
class QAction;
class QLineEdit;
class QTreeView;
class TevraTray;

namespace testsupport {

// A main window on a scripted server that fails every poll unless a test
// scripts answers, so only the test feeds it documents.
struct WindowFixture
{
    // By default the server runs the client's own version, so no version notice opens.
    explicit WindowFixture(const QJsonObject &user = {},
                           const QString &serverVersion = appversion::clientVersion());
    ~WindowFixture();
    WindowFixture(const WindowFixture &) = delete;
    WindowFixture &operator=(const WindowFixture &) = delete;

    QTreeView *tree() const;
    QLineEdit *search() const;
    // The text of the status-line label with this object name.
    QString label(const char *name) const;
    TevraTray *tray() const;
    PollerThread *poller() const;
    // The tray menu's entry with this text, or null.
    QAction *trayEntry(const QString &text) const;

    // In this order, so the window goes first: it borrows the client, and its poller talks to the server.
    ScriptedServer http;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<MainWindow> window;
};

// Hands the window a tree document the way the poller does and waits until the tree shows it.
bool showTree(MainWindow &window, const QJsonObject &tree);

} // namespace testsupport
