#pragma once

#include "forkedchild.h"
#include "testmain.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QTemporaryDir>
#include <QVariantMap>

#include <cstdio>
#include <utility>

#include <sys/types.h>

namespace testsupport {

// A session bus of the suite's own: a bus daemon on a socket in a temporary directory, from a
// configuration that offers none of the system's activatable services, ended with the suite (also when
// the suite dies half-way). Started by a plain fork and exec, for the thread sanitizer's sake.
class PrivateSessionBus
{
public:
    bool start();
    // Points DBUS_SESSION_BUS_ADDRESS at this bus; call before anything opens the session bus.
    void becomeSessionBus() const;

    QString address;

private:
    QTemporaryDir dir;
    ForkedChild daemon;
};

// One Notify call as the server received it.
struct NotifyCall
{
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
    // What the server answered; 0 when it failed or did not answer.
    uint id = 0;

    // The "urgency" hint; -1 when absent or not a byte.
    int urgency() const;
    // The "image-data" hint as an image; null when absent or malformed.
    QImage image() const;
};

// A notification server on a bus, as a desktop runs one: it owns org.freedesktop.Notifications on a
// connection of its own, records what it is asked and sends the signals a test tells it to.
class NotificationServer : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // OnRelease: held until releaseAnswers(); Never: held for good.
    enum class Answer { Normally, WithError, Never, OnRelease };

    explicit NotificationServer(const QString &busAddress);
    ~NotificationServer() override;

    // Connects and takes the name; false when the name could not be had.
    bool appear();
    // Drops the connection, and with it the name, as a daemon that ends.
    void leave();
    bool isPresent() const { return connection.isConnected(); }

    void setCapabilities(const QStringList &list) { capabilities = list; }
    void setAnswer(Answer answer) { notifyAnswer = answer; }
    // Answers the Notify calls held so far, each with a new id.
    void releaseAnswers();

    // The signals of a server whose bubble was used; `from` another connection than the server's own.
    void invokeAction(uint id, const QString &key);
    void close(uint id, uint reason);
    void invokeActionFrom(QDBusConnection from, uint id, const QString &key);

    QList<NotifyCall> calls;
    int capabilityQuestions = 0;

public Q_SLOTS:
    uint Notify(const QString &app_name, uint replaces_id, const QString &app_icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints,
                int expire_timeout);
    QStringList GetCapabilities();
    void CloseNotification(uint id);
    QString GetServerInformation(QString &vendor, QString &version, QString &protocolVersion);

private:
    QString address;
    QDBusConnection connection;
    int appearances = 0;
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body"),
                             QStringLiteral("body-markup")};
    Answer notifyAnswer = Answer::Normally;
    uint lastId = 0;
    // Calls held without an answer, with their place in `calls`.
    QList<std::pair<QDBusMessage, qsizetype>> unanswered;
};

} // namespace testsupport

// Like TEVRA_TEST_MAIN, on a session bus of the suite's own that DBUS_SESSION_BUS_ADDRESS names, started
// before the application can open any bus.
#define TEVRA_TEST_MAIN_ON_PRIVATE_BUS(TestObject)                                                           \
    int main(int argc, char **argv)                                                                          \
    {                                                                                                        \
        testsupport::prepareEnvironment();                                                                   \
        testsupport::PrivateSessionBus bus;                                                                  \
        if (!bus.start()) {                                                                                  \
            std::fputs("the suite's own session bus did not start (dbus-daemon)\n", stderr);                 \
            return 1;                                                                                        \
        }                                                                                                    \
        bus.becomeSessionBus();                                                                              \
        QApplication app(argc, argv);                                                                        \
        app.setApplicationName(QStringLiteral(TEVRA_APPLICATION_NAME));                                      \
        app.setOrganizationName(QStringLiteral(TEVRA_ORGANIZATION_NAME));                                    \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }
