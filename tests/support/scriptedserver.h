#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

class QThread;

// One request as the scripted server received it.
struct RecordedRequest
{
    QByteArray method;
    QByteArray target;                            // raw request target, e.g. "/api/alarmlog?page=1&limit=50"
    QString path;                                 // percent-decoded path without the query
    QList<QPair<QString, QString>> query;         // decoded like a form ('+' is a space), in order
    QList<QPair<QByteArray, QByteArray>> headers; // as received, in order
    QByteArray body;
    qint64 receivedMs = 0; // ScriptedServer::elapsedMs() when the request was complete

    // Case-insensitive; empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    // The body read as an "application/x-www-form-urlencoded" form.
    QList<QPair<QString, QString>> formItems() const;
};

// What the server does with one request.
struct ScriptedReply
{
    enum class Kind { Respond, Stall, Close };

    Kind kind = Kind::Respond;
    int status = 200;
    // Content-Length is added unless given here; "Connection: close" closes
    // the connection after the answer (with a larger Content-Length, a cut-off answer).
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0; // wait this long before answering; later requests on the connection wait too
    // Offsets in the body, ascending, where it is cut: each further piece is
    // written pieceGapMs after the one before, and later requests wait for the last.
    QList<qsizetype> bodyCuts;
    int pieceGapMs = 0;

    static ScriptedReply json(int status, const QByteArray &body);
    static ScriptedReply json(int status, const QJsonObject &object);
    // A JSON answer whose body is `pieces` joined, each written `gapMs` after the one before.
    static ScriptedReply inPieces(int status, const QList<QByteArray> &pieces, int gapMs);
    static ScriptedReply raw(int status, const QByteArray &contentType, const QByteArray &body);
    static ScriptedReply redirect(int status, const QByteArray &location);
    // Reads the request and never answers; the connection stays open.
    static ScriptedReply stall();
    // Closes the connection without answering.
    static ScriptedReply close();
};

// An HTTP/1.1 server on 127.0.0.1 with a system-chosen port, on its own thread,
// that answers from a script and records every request. Keep-alive connections
// and Content-Length bodies are understood. All members are thread-safe.
class ScriptedServer
{
public:
    ScriptedServer();
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer &) = delete;
    ScriptedServer &operator=(const ScriptedServer &) = delete;

    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:PORT"

    // Replies are used first in, first out, one per request.
    void enqueue(const ScriptedReply &reply);
    // Used when the queue is empty; initially 404 with {"error":"no scripted reply"}.
    void setDefaultReply(const ScriptedReply &reply);
    // When set, decides every answer (queue and default are not used); runs on
    // the server thread, after the request has been recorded.
    void setHandler(std::function<ScriptedReply(const RecordedRequest &)> handler);

    QList<RecordedRequest> requests() const;
    int requestCount() const;
    // Forgets the recorded requests; queued replies, default and handler stay.
    void clear();

    // Steady-clock milliseconds since the server started: the clock of receivedMs.
    qint64 elapsedMs() const;

    // Decodes "a=1&b=x+y%21" like a form: '+' is a space, escapes are UTF-8.
    static QList<QPair<QString, QString>> decodeForm(const QByteArray &encoded);

private:
    struct State;
    class Listener;
    class Thread;
    std::shared_ptr<State> m_state;
    std::unique_ptr<QThread> m_thread;
};
