/*
 * Serves scripted HTTP answers on a loopback port from a thread of its own, and records the
 * requests it gets. The test's calls and the server thread meet in one State, guarded by its
 * mutex; sockets and connections are touched on the server thread only. Incoming bytes collect in
 * a buffer for each connection, process() cuts requests off it, State::answer() records them and
 * picks a reply, and respond() writes that whole or in timed pieces. The constructor returns only
 * once the port is known, so the address can be used at once.
 */
#include "scriptedserver.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QQueue>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <condition_variable>
#include <mutex>

namespace {

const QByteArray JsonContentType = "application/json";

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

QByteArray findHeader(const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &name,
                      bool *found = nullptr)
{
    // The first match wins when a header is repeated. `found` tells an absent header from one with
    // an empty value.
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            if (found)
                *found = true;
            return header.second;
        }
    }
    if (found)
        *found = false;
    return {};
}

// "Connection: close" on either side ends the connection after the answer.
bool wantsClose(const QList<QPair<QByteArray, QByteArray>> &headers)
{
    return findHeader(headers, "Connection").compare("close", Qt::CaseInsensitive) == 0;
}

QString decodeFormPart(QByteArray part)
{
    // Plus signs go first: "a+b%2Bc" becomes "a b+c", while the other order would turn the encoded
    // plus into a space as well.
    part.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
}

QByteArray serialize(const ScriptedReply &reply)
{
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    bool hasLength = false;
    for (const auto &header : reply.headers) {
        if (header.first.compare("Content-Length", Qt::CaseInsensitive) == 0)
            hasLength = true;
        out += header.first + ": " + header.second + "\r\n";
    }
    // A scripted Content-Length is kept as it is, so a reply can announce a length other than its
    // body's. The body comes last in the output, which respond() relies on to find where it
    // begins.
    if (!hasLength)
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "\r\n";
    out += reply.body;
    return out;
}

} // namespace

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    return findHeader(headers, name);
}

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    bool found = false;
    findHeader(headers, name, &found);
    return found;
}

QList<QPair<QString, QString>> RecordedRequest::formItems() const
{
    return ScriptedServer::decodeForm(body);
}

ScriptedReply ScriptedReply::json(int status, const QByteArray &body)
{
    return raw(status, JsonContentType, body);
}

ScriptedReply ScriptedReply::json(int status, const QJsonObject &object)
{
    return raw(status, JsonContentType, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

ScriptedReply ScriptedReply::inPieces(int status, const QList<QByteArray> &pieces, int gapMs)
{
    ScriptedReply reply = json(status, pieces.join());
    reply.pieceGapMs = gapMs;
    qsizetype cut = 0;
    // Cuts are the running ends of all pieces but the last: sizes 3, 4 and 5 give the cuts 3 and
    // 7. One piece or none gives no cut, and the body goes out whole.
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i)
        reply.bodyCuts.append(cut += pieces[i].size());
    return reply;
}

ScriptedReply ScriptedReply::raw(int status, const QByteArray &contentType, const QByteArray &body)
{
    ScriptedReply reply;
    reply.status = status;
    if (!contentType.isEmpty())
        reply.headers.append({"Content-Type", contentType});
    reply.body = body;
    return reply;
}

ScriptedReply ScriptedReply::redirect(int status, const QByteArray &location)
{
    ScriptedReply reply;
    reply.status = status;
    reply.headers.append({"Location", location});
    return reply;
}

ScriptedReply ScriptedReply::stall()
{
    ScriptedReply reply;
    reply.kind = Kind::Stall;
    return reply;
}

ScriptedReply ScriptedReply::close()
{
    ScriptedReply reply;
    reply.kind = Kind::Close;
    return reply;
}

struct ScriptedServer::State
{
    // std::mutex rather than QMutex: ThreadSanitizer sees only the former,
    // as the toolkit is not built for it.
    mutable std::mutex mutex;
    std::condition_variable listening;
    // Read without the mutex from both threads: it is started before the server thread exists and
    // not restarted after.
    QElapsedTimer clock;
    bool started = false;
    quint16 port = 0;
    QQueue<ScriptedReply> queue;
    ScriptedReply defaultReply = ScriptedReply::json(404, QByteArray(R"({"error":"no scripted reply"})"));
    std::function<ScriptedReply(const RecordedRequest &)> handler;
    QList<RecordedRequest> requests;

    // Records the request and picks its answer. The handler runs unlocked so
    // that it may call back into the server.
    ScriptedReply answer(const RecordedRequest &request)
    {
        std::function<ScriptedReply(const RecordedRequest &)> decide;
        {
            std::lock_guard<std::mutex> locker(mutex);
            requests.append(request);
            // Without a handler each request uses up one queued reply, and the default serves once
            // the queue is empty. A handler takes over entirely and leaves the queue as it is.
            if (!handler)
                return queue.isEmpty() ? defaultReply : queue.dequeue();
            // The copy keeps the function alive if setHandler() replaces it while it runs.
            decide = handler;
        }
        return decide(request);
    }
};

// Owns the listening socket and the connections; lives on the server thread.
class ScriptedServer::Listener : public QObject
{
public:
    explicit Listener(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    ~Listener() override
    {
        // Sockets that close while being deleted emit signals; they must not
        // reach a half-destroyed listener.
        if (!m_server)
            return;
        // The sockets are children of the server and are deleted with it. The delayed answers go
        // too, as their timers have the socket as context.
        for (QTcpSocket *socket : m_server->findChildren<QTcpSocket *>())
            disconnect(socket, nullptr, this, nullptr);
        delete m_server;
    }

    void listen()
    {
        m_server = new QTcpServer(this);
        m_server->listen(QHostAddress::LocalHost, 0);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection())
                accept(socket);
        });
        {
            // Port and flag are set under one lock, so whoever sees `started` also sees the port.
            std::lock_guard<std::mutex> locker(m_state->mutex);
            m_state->port = m_server->serverPort();
            m_state->started = true;
        }
        m_state->listening.notify_all();
    }

private:
    struct Connection
    {
        QByteArray buffer;
        bool busy = false; // a delayed answer is pending
        bool stalled = false;
    };

    void accept(QTcpSocket *socket)
    {
        m_connections.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            // While an answer is pending the bytes only pile up here; process() returns at once
            // and is called again when the answer is out.
            m_connections[socket].buffer += socket->readAll();
            process(socket);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_connections.remove(socket);
            // The socket is still emitting this signal, so it cannot be deleted on the spot.
            socket->deleteLater();
        });
    }

    // Handles every complete request in the buffer, one answer at a time.
    void process(QTcpSocket *socket)
    {
        // The entry is looked up anew each round because respond() may have removed it, and
        // operator[] would silently create a new one.
        while (m_connections.contains(socket)) {
            Connection &connection = m_connections[socket];
            if (connection.busy || connection.stalled)
                return;
            RecordedRequest request;
            // An incomplete request stays in the buffer until more bytes arrive.
            if (!takeRequest(connection.buffer, &request))
                return;
            request.receivedMs = m_state->clock.elapsed();
            // A handler runs here on the server thread, so a slow one holds up every connection.
            const ScriptedReply reply = m_state->answer(request);
            const bool closeAfter = wantsClose(request.headers) || wantsClose(reply.headers);
            switch (reply.kind) {
            case ScriptedReply::Kind::Close:
                // The request has been recorded by now, but the client gets no byte in answer.
                m_connections.remove(socket);
                socket->disconnectFromHost();
                return;
            case ScriptedReply::Kind::Stall:
                // The connection stays open and silent; later requests on it are neither answered
                // nor recorded.
                connection.stalled = true;
                return;
            case ScriptedReply::Kind::Respond:
                if (reply.delayMs > 0) {
                    connection.busy = true;
                    QTimer::singleShot(reply.delayMs, socket, [this, socket, reply, closeAfter] {
                        // The client may have left during the delay, with the socket only waiting
                        // for its deletion.
                        if (!m_connections.contains(socket))
                            return;
                        m_connections[socket].busy = false;
                        respond(socket, reply, closeAfter);
                        // Takes up requests that came in during the delay. If respond() has pieces
                        // left to write, the connection is busy again and this does nothing.
                        process(socket);
                    });
                    return;
                }
                respond(socket, reply, closeAfter);
                break;
            }
        }
    }

    void respond(QTcpSocket *socket, const ScriptedReply &reply, bool closeAfter)
    {
        const QByteArray out = serialize(reply);
        // Cuts count from the start of the body, so the length of the head is added to each. With
        // a head of 80 bytes, a body of 12 and the cuts 3 and 7, the pieces are bytes 0 to 82, 83
        // to 86 and 87 to 91; the head travels with the first. The cuts must be in ascending
        // order.
        const qsizetype head = out.size() - reply.body.size();
        QList<QByteArray> pieces;
        qsizetype from = 0;
        for (const qsizetype cut : reply.bodyCuts) {
            pieces.append(out.mid(from, head + cut - from));
            from = head + cut;
        }
        pieces.append(out.mid(from));
        writePieces(socket, pieces, reply.pieceGapMs, closeAfter);
    }

    // Writes the first piece now and the others each after a pause; the
    // connection answers nothing else meanwhile.
    void writePieces(QTcpSocket *socket, QList<QByteArray> pieces, int gapMs, bool closeAfter)
    {
        // There is at least one piece, since respond() appends the remainder even when there are
        // no cuts.
        socket->write(pieces.takeFirst());
        if (!pieces.isEmpty()) {
            m_connections[socket].busy = true;
            QTimer::singleShot(gapMs, socket, [this, socket, pieces, gapMs, closeAfter] {
                if (!m_connections.contains(socket))
                    return;
                m_connections[socket].busy = false;
                // The flag is cleared first and set again by this call while pieces remain, so
                // process() goes on only after the last one. Three pieces leave at about 0, one
                // and two gaps.
                writePieces(socket, pieces, gapMs, closeAfter);
                process(socket);
            });
            return;
        }
        if (closeAfter) {
            m_connections.remove(socket);
            // Bytes already written are still sent before the socket closes.
            socket->disconnectFromHost();
        }
    }

    // Cuts one complete request off the front of the buffer.
    static bool takeRequest(QByteArray &buffer, RecordedRequest *request)
    {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return false;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        // value() gives an empty string for a missing part, so a malformed request line is
        // recorded with empty fields.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        QList<QPair<QByteArray, QByteArray>> headers;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        // Without a Content-Length the request counts as having no body, as an empty value
        // converts to 0.
        const qsizetype length = findHeader(headers, "Content-Length").toLongLong();
        // The 4 is the blank line's "\r\n\r\n". With the head ending at 100 and a length of 20,
        // the request is complete at 124 bytes; until then nothing is taken from the buffer.
        const qsizetype total = headerEnd + 4 + length;
        if (buffer.size() < total)
            return false;

        request->method = requestLine.value(0);
        request->target = requestLine.value(1);
        request->headers = headers;
        request->body = buffer.mid(headerEnd + 4, length);
        // What follows belongs to the next request, which the loop in process() takes up.
        buffer.remove(0, total);

        // The target is split before it is decoded, so an encoded question mark stays in the path.
        // "/a%20b?x=1" gives the path "/a b" and the query item x with 1.
        const qsizetype mark = request->target.indexOf('?');
        request->path = QUrl::fromPercentEncoding(mark < 0 ? request->target : request->target.left(mark));
        request->query = mark < 0 ? QList<QPair<QString, QString>>()
                                  : ScriptedServer::decodeForm(request->target.mid(mark + 1));
        return true;
    }

    std::shared_ptr<State> m_state;
    QTcpServer *m_server = nullptr;
    QHash<QTcpSocket *, Connection> m_connections;
};

// Runs the listener and its event loop; the listener and its sockets are
// made and deleted on this thread.
class ScriptedServer::Thread : public QThread
{
public:
    explicit Thread(std::shared_ptr<State> state) : m_state(std::move(state)) {}

protected:
    void run() override
    {
        Listener listener(m_state);
        listener.listen();
        exec();
    }

private:
    std::shared_ptr<State> m_state;
};

ScriptedServer::ScriptedServer() : m_state(std::make_shared<State>())
{
    // Has to run before the thread starts, which stamps requests with this clock.
    m_state->clock.start();
    m_thread = std::make_unique<Thread>(m_state);
    m_thread->start();
    std::unique_lock<std::mutex> locker(m_state->mutex);
    // The condition also covers a thread that was ready before the wait began.
    m_state->listening.wait(locker, [this] { return m_state->started; });
}

ScriptedServer::~ScriptedServer()
{
    m_thread->quit();
    // The thread must be over before its object goes. A handler still running is waited for;
    // delayed answers not yet due are dropped.
    m_thread->wait();
}

quint16 ScriptedServer::port() const
{
    std::lock_guard<std::mutex> locker(m_state->mutex);
    return m_state->port;
}

QString ScriptedServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void ScriptedServer::enqueue(const ScriptedReply &reply)
{
    std::lock_guard<std::mutex> locker(m_state->mutex);
    m_state->queue.enqueue(reply);
}

void ScriptedServer::setDefaultReply(const ScriptedReply &reply)
{
    std::lock_guard<std::mutex> locker(m_state->mutex);
    m_state->defaultReply = reply;
}

void ScriptedServer::setHandler(std::function<ScriptedReply(const RecordedRequest &)> handler)
{
    std::lock_guard<std::mutex> locker(m_state->mutex);
    // An empty function brings back the queue and the default reply.
    m_state->handler = std::move(handler);
}

QList<RecordedRequest> ScriptedServer::requests() const
{
    std::lock_guard<std::mutex> locker(m_state->mutex);
    // A list of its own: one sharing the server's would be copied out from
    // under the server thread's next append when the caller first changes it
    // (a range-for over the answer does).
    return QList<RecordedRequest>(m_state->requests.cbegin(), m_state->requests.cend());
}

int ScriptedServer::requestCount() const
{
    std::lock_guard<std::mutex> locker(m_state->mutex);
    return int(m_state->requests.size());
}

void ScriptedServer::clear()
{
    std::lock_guard<std::mutex> locker(m_state->mutex);
    // Only the record is emptied; queued replies, default and handler stay.
    m_state->requests.clear();
}

qint64 ScriptedServer::elapsedMs() const
{
    // The same clock as receivedMs, so the two can be compared directly.
    return m_state->clock.elapsed();
}

QList<QPair<QString, QString>> ScriptedServer::decodeForm(const QByteArray &encoded)
{
    QList<QPair<QString, QString>> items;
    if (encoded.isEmpty())
        return items;
    // Order and repeated names are kept. "a=1&b" gives a with 1 and b with an empty value; only
    // the first equals sign splits, so "a=b=c" gives a with "b=c".
    for (const QByteArray &part : encoded.split('&')) {
        const qsizetype equals = part.indexOf('=');
        if (equals < 0)
            items.append({decodeFormPart(part), QString()});
        else
            items.append({decodeFormPart(part.left(equals)), decodeFormPart(part.mid(equals + 1))});
    }
    return items;
}
