/*
 * Runs a private bus daemon for a test suite and plays the desktop's notification service on such
 * a bus. appear() connects, exports the slots and takes the service name; from then on D-Bus calls
 * arrive in Notify() and the other slots. Notify() records what it receives in `calls` and answers
 * as notifyAnswer says, parking held calls in `unanswered` until releaseAnswers() replies to them.
 * leave() undoes appear(), and the pair can be repeated on one object.
 */
#include "notificationserver.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QFile>

namespace testsupport {
namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");

// Anyone on the bus may own any name and call anyone; no service directories, so nothing is ever
// started on demand.
const char *const BusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

} // namespace

bool PrivateSessionBus::start()
{
    const QString config = dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QString::fromUtf8(BusConfig).arg(dir.filePath(QStringLiteral("bus"))).toUtf8()) < 0)
        return false;
    // Closing flushes the buffered text to disk; the daemon opens the file by name right after.
    file.close();
    // The daemon prints its address on descriptor 1 once it has set up its socket, so this one
    // line tells both where the bus is and that it is ready. With --nofork the daemon stays the
    // very process that `daemon` started and later kills.
    const QByteArray line = daemon.startAndReadLine(
        {"dbus-daemon", "--config-file=" + QFile::encodeName(config), "--nofork", "--print-address=1"},
        10000);
    address = QString::fromUtf8(line).trimmed();
    // An empty line, from a daemon that did not start or stayed silent for ten seconds, fails here
    // too.
    return address.startsWith(QLatin1String("unix:"));
}

void PrivateSessionBus::becomeSessionBus() const
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
}

int NotifyCall::urgency() const
{
    const QVariant value = hints.value(QStringLiteral("urgency"));
    // Only a D-Bus byte counts: an urgency of 2 sent as a 32-bit integer gives -1, not 2.
    return value.metaType().id() == QMetaType::UChar ? int(value.value<uchar>()) : -1;
}

QImage NotifyCall::image() const
{
    const QVariant value = hints.value(QStringLiteral("image-data"));
    // A structure inside the hints arrives still packed in a QDBusArgument; an absent hint is an
    // invalid variant and stops here.
    if (!value.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument argument = value.value<QDBusArgument>();
    // Three integers, a boolean, two integers and a byte array: the reads below rely on exactly
    // this order.
    if (argument.currentSignature() != QLatin1String("(iiibiiay)"))
        return {};
    int width = 0;
    int height = 0;
    int stride = 0;
    bool alpha = false;
    int bitsPerSample = 0;
    int channels = 0;
    QByteArray bytes;
    argument.beginStructure();
    argument >> width >> height >> stride >> alpha >> bitsPerSample >> channels >> bytes;
    argument.endStructure();
    // Ten rows with a stride of 40 need at least 400 bytes. The product is computed as qsizetype
    // so that large values do not overflow an int.
    if (!alpha || bitsPerSample != 8 || channels != 4 || bytes.size() < qsizetype(stride) * height)
        return {};
    // This QImage only borrows the memory of `bytes`, which ends with the function; copy() gives
    // the result pixels of its own.
    return QImage(reinterpret_cast<const uchar *>(bytes.constData()), width, height, stride,
                  QImage::Format_RGBA8888)
        .copy();
}

NotificationServer::NotificationServer(const QString &busAddress)
    : address(busAddress), connection(QStringLiteral("unconnected"))
{}

NotificationServer::~NotificationServer()
{
    leave();
}

bool NotificationServer::appear()
{
    leave();
    // connectToBus() hands back an existing connection when the name is already in use, so each
    // appearance counts up to a fresh one.
    connection =
        QDBusConnection::connectToBus(address, QStringLiteral("notification-server-%1").arg(++appearances));
    if (!connection.isConnected())
        return false;
    // The object is exported before the name is taken, so a client that sees the name appear can
    // call it at once.
    if (!connection.registerObject(Path, this, QDBusConnection::ExportAllSlots))
        return false;
    return connection.registerService(Service);
}

void NotificationServer::leave()
{
    if (!connection.isConnected())
        return;
    unanswered.clear();
    const QString name = connection.name();
    connection.unregisterObject(Path);
    // The member gives up its reference first, since a connection is not closed while a
    // QDBusConnection still refers to it. The name had to be read before that.
    connection = QDBusConnection(QStringLiteral("unconnected"));
    QDBusConnection::disconnectFromBus(name);
}

void NotificationServer::invokeAction(uint id, const QString &key)
{
    invokeActionFrom(connection, id, key);
}

void NotificationServer::invokeActionFrom(QDBusConnection from, uint id, const QString &key)
{
    // The signal carries the unique bus name of `from` as its sender, by which a receiver can tell
    // it from one of the server's own.
    from.send(QDBusMessage::createSignal(Path, Interface, QStringLiteral("ActionInvoked")) << id << key);
}

void NotificationServer::close(uint id, uint reason)
{
    connection.send(QDBusMessage::createSignal(Path, Interface, QStringLiteral("NotificationClosed"))
                    << id << reason);
}

uint NotificationServer::Notify(const QString &app_name, uint replaces_id, const QString &app_icon,
                                const QString &summary, const QString &body, const QStringList &actions,
                                const QVariantMap &hints, int expire_timeout)
{
    NotifyCall call{app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout, 0};
    switch (notifyAnswer) {
    case Answer::WithError:
        sendErrorReply(QDBusError::Failed, QStringLiteral("the test's server refuses"));
        break;
    case Answer::Never:
    case Answer::OnRelease:
        setDelayedReply(true);
        // The call is appended to `calls` only below, so the present size is the index it will
        // get. The delayed reply keeps the returned 0 from being sent.
        unanswered.append({message(), calls.size()});
        break;
    case Answer::Normally:
        // A replaced bubble keeps its id, as the protocol has it.
        call.id = replaces_id != 0 ? replaces_id : ++lastId;
        break;
    }
    calls.append(call);
    return call.id;
}

void NotificationServer::releaseAnswers()
{
    // The list is emptied before replying, so no call is answered twice. With lastId at 4, held
    // calls that replace 0 and 2 get the ids 5 and 2. The stored places hold only while nothing is
    // removed from `calls`.
    for (const auto &[call, place] : std::exchange(unanswered, {})) {
        NotifyCall &recorded = calls[place];
        recorded.id = recorded.replacesId != 0 ? recorded.replacesId : ++lastId;
        connection.send(call.createReply(recorded.id));
    }
}

QStringList NotificationServer::GetCapabilities()
{
    ++capabilityQuestions;
    return capabilities;
}

void NotificationServer::CloseNotification(uint id)
{
    // In the notification protocol, reason 3 means closed by a call to CloseNotification.
    close(id, 3);
}

QString NotificationServer::GetServerInformation(QString &vendor, QString &version, QString &protocolVersion)
{
    vendor = QStringLiteral("Tevra tests");
    version = QStringLiteral("1");
    protocolVersion = QStringLiteral("1.2");
    return QStringLiteral("test-notifications");
}

} // namespace testsupport
