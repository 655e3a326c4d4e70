/*
 * Runs the demo server binary as a child process and speaks to it over plain HTTP. One of the two
 * start methods has to succeed first: each passes port 0 and takes the first line the child prints
 * as the base URL. The requests for posting fields and reading the held count then go through one
 * blocking helper, which takes only the port from that URL.
 */
#include "standinserver.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QUrl>

#include <csignal>
#include <sys/prctl.h>
#include <vector>

namespace testsupport {

StandInServer::~StandInServer()
{
    // After startForked() this process was never started, and both calls return without effect.
    process.kill();
    process.waitForFinished(5000);
}

bool StandInServer::startForked(const QStringList &extra, int seed)
{
    const QStringList arguments =
        QStringList{"--port", "0", "--control", "--seed", QString::number(seed)} + extra;
    std::vector<QByteArray> texts{QByteArrayLiteral(TEVRA_DEMO_SERVER_BIN)};
    for (const QString &argument : arguments)
        texts.push_back(argument.toLocal8Bit());
    const QByteArray line = forked.startAndReadLine(std::move(texts), 10000);
    baseUrl = QString::fromUtf8(line).trimmed();
    return baseUrl.startsWith(QLatin1String("http://127.0.0.1:"));
}

bool StandInServer::start(const QStringList &extra, int seed, const std::function<void(QProcess &)> &prepare)
{
    if (prepare)
        prepare(process);
    // The modifier runs in the child before exec. It has the kernel send SIGKILL when the thread
    // that started the server ends, so the server goes even if the destructor never runs.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process.start(QStringLiteral(TEVRA_DEMO_SERVER_BIN),
                  QStringList{"--port", "0", "--control", "--seed", QString::number(seed)} + extra);
    if (!process.waitForStarted(10000))
        return false;
    // Output may arrive in parts, so one ready signal need not mean a whole line. The ten seconds
    // apply to each wait, not to the loop as a whole.
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(10000))
            return false;
    }
    baseUrl = QString::fromUtf8(process.readLine()).trimmed();
    return baseUrl.startsWith(QLatin1String("http://127.0.0.1:"));
}

void StandInServer::post(const QString &path, const QJsonObject &fields)
{
    ask("POST", path, QJsonDocument(fields).toJson(QJsonDocument::Compact));
}

int StandInServer::held()
{
    // A failed request gives an empty object, whose missing "held" turns into -1.
    return ask("GET", QStringLiteral("/_control/state")).value("held").toInt(-1);
}

// Plain HTTP on a socket of this thread: the network access manager would
// start threads, and a suite that forks while it has threads is something
// ThreadSanitizer cannot follow.
QJsonObject StandInServer::ask(const QByteArray &method, const QString &path, const QByteArray &body)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, QUrl(baseUrl).port());
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(method + ' ' + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                 "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                 "\r\n\r\n" + body);
    // Read until the body that Content-Length announces is complete.
    QByteArray answer;
    qsizetype bodyStart = -1;
    qsizetype length = -1;
    QElapsedTimer clock;
    clock.start();
    // With the blank line at offset 100, bodyStart is 104; a length of 20 then ends the loop at
    // 124 bytes.
    while (clock.elapsed() < 5000 && (bodyStart < 0 || answer.size() < bodyStart + length)) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(100)) {
            if (socket.state() != QAbstractSocket::ConnectedState)
                break;
            continue;
        }
        answer += socket.readAll();
        const qsizetype headerEnd = answer.indexOf("\r\n\r\n");
        if (bodyStart < 0 && headerEnd >= 0) {
            bodyStart = headerEnd + 4;
            const QByteArray header = answer.left(headerEnd).toLower();
            const qsizetype field = header.indexOf("content-length:");
            // 15 is the length of "content-length:". Without that field the length is 0 and the
            // loop ends with the header.
            length = field < 0 ? 0
                               : header.mid(field + 15, header.indexOf("\r\n", field) - field - 15)
                                     .trimmed()
                                     .toLongLong();
        }
    }
    return bodyStart < 0 ? QJsonObject() : QJsonDocument::fromJson(answer.mid(bodyStart)).object();
}

} // namespace testsupport
