#pragma once

#include "buildinfo.h"

#include <QApplication>
#include <QString>
#include <QtTest>

namespace testsupport {

// Points XDG_CONFIG_HOME at a new empty directory that lives as long as the
// process, the session bus at none, and selects the offscreen platform unless
// one was chosen.
void prepareEnvironment();
// The configuration directory made by prepareEnvironment().
QString configDir();
// Removes everything below configDir(), so a test starts with no settings or token.
void resetConfig();
// Runs the application's event loop, as start-up does (a closed window alone
// does not end it), until something quits it; after `limitMs` it gives up,
// sets `gaveUp` and returns 99.
int runEventLoop(int limitMs, bool &gaveUp);

} // namespace testsupport

// Like QTEST_MAIN, but no suite can ever touch the user's real settings or token.
#define TEVRA_TEST_MAIN(TestObject)                                                                          \
    int main(int argc, char **argv)                                                                          \
    {                                                                                                        \
        testsupport::prepareEnvironment();                                                                   \
        QApplication app(argc, argv);                                                                        \
        app.setApplicationName(QStringLiteral(TEVRA_APPLICATION_NAME));                                      \
        app.setOrganizationName(QStringLiteral(TEVRA_ORGANIZATION_NAME));                                    \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }
