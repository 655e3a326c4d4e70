// Whole server answers, bytes on the wire, through the client's request path:
// the toolkit's HTTP reader, then status, size, redirect and JSON decisions.
// The first input byte picks the endpoint, so the answers of the alarm log,
// the metric labels and series, login and the status documents are all read
// as their callers read them.
#include "apiclient.h"
#include "fuzzsupport.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace {

QByteArray current;

QTcpServer &server()
{
    static QTcpServer listener;
    static const bool ready = [] {
        listener.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&listener, &QTcpServer::newConnection, [] {
            while (QTcpSocket *socket = listener.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // Answer once the request is in, then hang up.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write(current);
                    socket->disconnectFromHost();
                });
            }
        });
        return true;
    }();
    Q_UNUSED(ready);
    return listener;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::startApplication();
    server();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    current = fuzzsupport::bytes(data + 1, size - 1);
    // A new client each time: no answer is read on a connection left by the last.
    ApiClient client(QStringLiteral("http://127.0.0.1:%1").arg(server().serverPort()), QStringLiteral("t"));
    try {
        switch (data[0] % 6) {
        case 0:
            client.alarmlog(1, 50, data[0] & 0x80, QStringLiteral("q"));
            break;
        case 1:
            client.metricLabels(1, 2, 0);
            break;
        case 2:
            client.metricSeries(1, 0, 3, QStringLiteral("in"), 24);
            break;
        case 3:
            client.login(QStringLiteral("u"), QStringLiteral("p"), QStringLiteral("c"));
            break;
        case 4:
            client.status();
            break;
        default:
            client.dndSessions();
            break;
        }
    } catch (const ApiError &) {
        // Every failure is an ApiError (or AuthError); anything else escapes and is found.
    }
    return 0;
}
