/*
 * Keeps at most one notice waiting and hands it to the notification server through a chain of
 * asynchronous D-Bus calls. show() fills the waiting slot, and sendNext() picks the next step: ask
 * for the server's capabilities if they are not known yet, else send the notice. The answer to
 * either call clears callUnderWay and returns to sendNext(), which keeps the chain moving without
 * blocking. Calls are stamped with ownerGeneration, and the stamp is compared on arrival to tell
 * the present server's answers from those of one that has gone.
 */
#include "desktopnotifier.h"

#include "buildinfo.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
const QString BusService = QStringLiteral("org.freedesktop.DBus");
const QString BusPath = QStringLiteral("/org/freedesktop/DBus");
const QString ActionsCapability = QStringLiteral("actions");
const QString ActionInvokedSignal = QStringLiteral("ActionInvoked");
const QString NotificationClosedSignal = QStringLiteral("NotificationClosed");
// These texts must match the slots' normalised signatures, where a const reference is written as
// the plain type. The trailing QDBusMessage makes Qt pass the raw message along, from which the
// slots read the sender.
const char *const ActionInvokedSlot = SLOT(onActionInvoked(uint, QString, QDBusMessage));
const char *const NotificationClosedSlot = SLOT(onNotificationClosed(uint, uint, QDBusMessage));

// A server that does not answer within this time is taken as one that failed.
constexpr int CallTimeoutMs = 5000;

enum Urgency : uchar { NormalUrgency = 1, CriticalUrgency = 2 };

// The "image-data" hint: width, height, row stride, alpha, bits per sample, channels and the RGBA bytes.
QDBusArgument imageData(const QImage &icon)
{
    // Converting first fixes the byte order and the four channels announced below. A 32 by 32 icon
    // gives a stride of 128 and 4096 bytes, which the byte array copies, so the image may end with
    // this function.
    const QImage image = icon.convertToFormat(QImage::Format_RGBA8888);
    QDBusArgument argument;
    argument.beginStructure();
    argument << image.width() << image.height() << int(image.bytesPerLine()) << true << 8 << 4
             << QByteArray(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
    argument.endStructure();
    return argument;
}

QVariantMap hintsOf(const DesktopNotice &notice)
{
    QVariantMap hints;
    // The uchar makes the value travel as a D-Bus byte; a plain int would go out as a 32-bit
    // integer.
    hints.insert(QStringLiteral("urgency"),
                 QVariant::fromValue(uchar(notice.critical ? CriticalUrgency : NormalUrgency)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral(TEVRA_EXECUTABLE_NAME));
    if (!notice.icon.isNull())
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(imageData(notice.icon)));
    return hints;
}

// Key and label after each other, as the server reads them.
QStringList flatActions(const DesktopNotice &notice)
{
    // The pairs ("default", "Open") and ("ack", "Confirm") become default, Open, ack, Confirm.
    QStringList actions;
    for (const auto &[key, label] : notice.actions)
        actions << key << label;
    return actions;
}

} // namespace

const QString DesktopNotifier::DefaultAction = QStringLiteral("default");

DesktopNotifier::DesktopNotifier(QObject *parent, const QDBusConnection &bus)
    : QObject(parent)
    , bus(bus)
    , watcher(new QDBusServiceWatcher(Service, bus, QDBusServiceWatcher::WatchForOwnerChange, this))
{
    // The subscriptions are in place before askOwner() runs, so a server that comes or goes while
    // that question is open is still noticed. The parameter bus is const and hides the member,
    // hence this->bus for the connects.
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &DesktopNotifier::ownerChanged);
    // From any sender: naming the service would make the toolkit ask the bus for its owner and wait.
    this->bus.connect(QString(), Path, Interface, ActionInvokedSignal, this, ActionInvokedSlot);
    this->bus.connect(QString(), Path, Interface, NotificationClosedSignal, this, NotificationClosedSlot);
    askOwner();
}

DesktopNotifier::~DesktopNotifier()
{
    bus.disconnect(QString(), Path, Interface, ActionInvokedSignal, this, ActionInvokedSlot);
    bus.disconnect(QString(), Path, Interface, NotificationClosedSignal, this, NotificationClosedSlot);
}

void DesktopNotifier::show(const DesktopNotice &notice)
{
    // A notice already on its way is not recalled; this one follows once that call is answered.
    waiting = notice;
    sendNext();
}

void DesktopNotifier::askOwner()
{
    if (!bus.isConnected())
        return;
    const QDBusMessage message =
        QDBusMessage::createMethodCall(BusService, BusPath, BusService, QStringLiteral("GetNameOwner"))
        << Service;
    auto *call = new QDBusPendingCallWatcher(bus.asyncCall(message, CallTimeoutMs), this);
    // If the owner changes before the answer comes, this stamp is lower than ownerGeneration and
    // the answer is dropped. When nobody owns the name the bus replies with an error, and owner
    // stays empty until the watcher reports a server.
    call->setProperty("generation", ownerGeneration);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QString> reply = *call;
        // A change of owner seen meanwhile is newer than this answer.
        if (!isCurrent(call) || reply.isError())
            return;
        owner = reply.value();
        sendNext();
    });
}

void DesktopNotifier::ownerChanged(const QString &, const QString &, const QString &newOwner)
{
    // What was learned from the old server is void for the next one, its notice id included.
    // callUnderWay has to be cleared here, because answers to the old calls are stale and no
    // longer clear it.
    ++ownerGeneration;
    owner = newOwner;
    takesActions.reset();
    callUnderWay = false;
    forgetShown();
    if (owner.isEmpty() && waiting) {
        // The slot is emptied before the signal goes out, so a receiver that calls show() at once
        // does not have its new notice wiped.
        const DesktopNotice notice = *std::exchange(waiting, std::nullopt);
        emit notShown(notice.title, notice.body);
        return;
    }
    sendNext();
}

void DesktopNotifier::sendNext()
{
    if (callUnderWay || !waiting || owner.isEmpty())
        return;
    if (!takesActions) {
        // The notice stays in waiting during this question, so a newer one can still replace it
        // before capabilitiesArrived() comes back here.
        askCapabilities();
        return;
    }
    sendNotice(*std::exchange(waiting, std::nullopt));
}

void DesktopNotifier::askCapabilities()
{
    callUnderWay = true;
    const QDBusMessage message =
        QDBusMessage::createMethodCall(owner, Path, Interface, QStringLiteral("GetCapabilities"));
    auto *call = new QDBusPendingCallWatcher(bus.asyncCall(message, CallTimeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, &DesktopNotifier::capabilitiesArrived);
    call->setProperty("generation", ownerGeneration);
}

void DesktopNotifier::capabilitiesArrived(QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    // A stale answer must leave callUnderWay alone: a call to the new server may have set it
    // again.
    if (!isCurrent(call))
        return;
    callUnderWay = false;
    const QDBusPendingReply<QStringList> reply = *call;
    // A server that cannot say what it does is taken as one without actions.
    takesActions = !reply.isError() && reply.value().contains(ActionsCapability);
    sendNext();
}

void DesktopNotifier::sendNotice(const DesktopNotice &notice)
{
    callUnderWay = true;
    QDBusMessage message = QDBusMessage::createMethodCall(owner, Path, Interface, QStringLiteral("Notify"));
    // The types and order make up the signature of Notify. A shownId of 0 asks for a new notice,
    // another value for replacing that one.
    message << QCoreApplication::applicationName() << shownId << QString() << notice.title << notice.body
            << (*takesActions ? flatActions(notice) : QStringList()) << hintsOf(notice) << notice.timeoutMs;
    auto *call = new QDBusPendingCallWatcher(bus.asyncCall(message, CallTimeoutMs), this);
    // The lambda holds its own copy, since the notice has left waiting and the reference ends with
    // sendNext().
    connect(call, &QDBusPendingCallWatcher::finished, this,
            [this, notice](QDBusPendingCallWatcher *call) { noticeArrived(call, notice); });
    call->setProperty("generation", ownerGeneration);
}

void DesktopNotifier::noticeArrived(QDBusPendingCallWatcher *call, const DesktopNotice &notice)
{
    call->deleteLater();
    const QDBusPendingReply<uint> reply = *call;
    // Reported before the check for staleness, so a notice whose call failed because its server
    // left is still announced as not shown.
    if (reply.isError())
        emit notShown(notice.title, notice.body);
    if (!isCurrent(call))
        return;
    callUnderWay = false;
    if (!reply.isError()) {
        shownId = reply.value();
        shownSubject = notice.subject;
    }
    sendNext();
}

void DesktopNotifier::onActionInvoked(uint id, const QString &key, const QDBusMessage &message)
{
    // shownId is 0 while no notice is shown, so an id of 0 must be refused separately or it would
    // match.
    if (id == 0 || id != shownId || message.service() != owner)
        return;
    emit actionInvoked(key, shownSubject);
}

void DesktopNotifier::onNotificationClosed(uint id, uint, const QDBusMessage &message)
{
    if (id != 0 && id == shownId && message.service() == owner)
        forgetShown();
}

void DesktopNotifier::forgetShown()
{
    shownId = 0;
    shownSubject.clear();
}

bool DesktopNotifier::isCurrent(const QDBusPendingCallWatcher *call) const
{
    return call->property("generation").toULongLong() == ownerGeneration;
}
