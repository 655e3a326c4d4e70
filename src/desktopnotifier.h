#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>
#include <utility>

class QDBusMessage;
class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

// One announcement for the desktop's notification server.
struct DesktopNotice
{
    QString title;
    // Read as markup by the server.
    QString body;
    QImage icon;
    bool critical = false;
    int timeoutMs = -1;
    // Key and label of each action, the default one first; offered only where the server takes actions.
    QList<std::pair<QString, QString>> actions;
    // What the notice is about, handed back with the action chosen on it.
    QVariant subject;
};

// The desktop's notification server (org.freedesktop.Notifications on the session bus), reached without
// ever waiting on it: every call is asynchronous and one is under way at a time. It shows one notice at a
// time, each replacing the one before, follows the server leaving and coming back, and reports only the
// actions chosen on the notice it shows now.
class DesktopNotifier : public QObject
{
    Q_OBJECT
public:
    // The key of the action a click on the notice chooses.
    static const QString DefaultAction;

    explicit DesktopNotifier(QObject *parent, const QDBusConnection &bus = QDBusConnection::sessionBus());
    ~DesktopNotifier() override;

    // Whether a notification server is on the bus now.
    bool isAvailable() const { return !owner.isEmpty(); }
    // Shows the notice in place of the one shown before; a notice still waiting for its turn is
    // replaced by this one.
    void show(const DesktopNotice &notice);

Q_SIGNALS:
    void actionInvoked(const QString &key, const QVariant &subject);
    // The server could not be reached for a notice, or left before showing it.
    void notShown(const QString &title, const QString &body);

private Q_SLOTS:
    // The server's signals, which the toolkit connects by signature only. Taken only from the server
    // that owns the name now: any client on the bus can send a signal of that name.
    void onActionInvoked(uint id, const QString &key, const QDBusMessage &message);
    void onNotificationClosed(uint id, uint reason, const QDBusMessage &message);

private:
    void askOwner();
    void ownerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);
    void sendNext();
    void askCapabilities();
    void sendNotice(const DesktopNotice &notice);
    void capabilitiesArrived(QDBusPendingCallWatcher *call);
    void noticeArrived(QDBusPendingCallWatcher *call, const DesktopNotice &notice);
    void forgetShown();
    // A call's answer counts only while the server it went to still owns the name.
    bool isCurrent(const QDBusPendingCallWatcher *call) const;

    QDBusConnection bus;
    QDBusServiceWatcher *watcher;
    // The unique bus name of the server; empty while there is none.
    QString owner;
    // Bumped whenever the owner changes, so that answers from a server that left are not taken.
    quint64 ownerGeneration = 0;
    std::optional<bool> takesActions;
    bool callUnderWay = false;
    std::optional<DesktopNotice> waiting;
    // The server's id of the notice shown now, 0 for none, and what it is about.
    uint shownId = 0;
    QVariant shownSubject;
};
