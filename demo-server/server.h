#pragma once

#include "scenario.h"
#include "sessions.h"
#include "simulation.h"

#include <QByteArray>
#include <QHostAddress>
#include <QHttpServer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <map>
#include <memory>

class QHttpServerRequest;
class QHttpServerResponder;
class QTcpSocket;
class RequestFields;

struct ServerOptions
{
    double tickSeconds = 5;
    // Every check runs at every step instead of when its interval has passed.
    bool tickAll = false;
    bool control = false; // the fault and test API under "/_control/"
    quint64 seed = 0;
};

// The stand-in monitoring server: the client's HTTP/JSON API over a simulated
// installation, with faults on request. Lives on the thread that creates it.
class DemoServer : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype MaxBodyBytes = 1024 * 1024;

    DemoServer(const Scenario &scenario, const ServerOptions &options, QObject *parent = nullptr);
    ~DemoServer() override;

    // The bound port, or 0 with `error` set.
    quint16 listen(const QHostAddress &address, quint16 port, QString *error = nullptr);
    // A session for the user as a login would make it; empty for an unknown user.
    QString issueToken(const QString &username);

    Simulation &simulation() { return m_simulation; }
    const QString &serverVersion() const { return m_serverVersion; }

private:
    struct Reply
    {
        int status = 200;
        QByteArray body;
    };
    // What is kept of a request; answers may be given after Qt's request object is gone.
    struct Incoming
    {
        QByteArray method;
        QString path;
        QUrlQuery query;
        QByteArray body;
        QByteArray contentType;
        QByteArray authorization;
        QHostAddress peer;
    };
    struct Context;
    using Handler = Reply (DemoServer::*)(const Context &);
    // What the ids of a path name: checks and ports share their handlers, which find the item in the
    // context.
    enum class ItemKind { None, Check, Port };
    struct Route
    {
        const char *method;
        QStringList segments; // "#" stands for an id
        Handler handler;
        bool authenticated;
        bool action; // needs the role admin or operator
        ItemKind item;
    };
    struct Held
    {
        std::unique_ptr<QHttpServerResponder> responder;
        QPointer<QTcpSocket> socket;
        Incoming incoming;
        bool fail = false;
    };

    void handle(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    void release(quint64 id);
    Reply process(const Incoming &incoming, const QList<Route> &routes);
    Reply failure() const;
    void tick();

    static Reply document(QByteArray body, int status = 200);
    static Reply error(int status, const QString &text);
    static Reply ok();

    // The index of the item the path's ids name, or -1 with the answer for an unknown one in `reply`.
    int itemFromPath(const QList<int> &ids, ItemKind kind, Reply *reply) const;

    Reply login(const Context &context);
    Reply me(const Context &context);
    Reply logout(const Context &context);
    Reply status(const Context &context);
    Reply tree(const Context &context);
    Reply alarmLog(const Context &context);
    Reply dndList(const Context &context);
    Reply dndCreate(const Context &context);
    Reply dndCancel(const Context &context);
    // Of the check or port the path names.
    Reply metricLabels(const Context &context);
    Reply metricSeries(const Context &context);
    Reply acknowledge(const Context &context);
    Reply unacknowledge(const Context &context);
    Reply recheck(const Context &context);
    Reply recheckHost(const Context &context);

    Reply controlRevokeTokens(const Context &context);
    Reply controlFail(const Context &context);
    Reply controlDelay(const Context &context);
    Reply controlStall(const Context &context);
    Reply controlReset(const Context &context);
    Reply controlServerVersion(const Context &context);
    Reply controlPause(const Context &context);
    Reply controlTick(const Context &context);
    Reply controlForce(const Context &context);
    Reply controlState(const Context &context);

    ServerOptions m_options;
    Simulation m_simulation;
    SessionStore m_sessions;
    QString m_serverVersion;
    QHttpServer m_http;
    QTimer m_tickTimer;
    QList<Route> m_apiRoutes;
    QList<Route> m_controlRoutes;
    bool m_paused = false;

    // Faults asked for through the control API.
    int m_failCount = 0;
    int m_failStatus = 500;
    QString m_failError;
    int m_delayMs = 0;
    int m_delayCount = 0; // 0: every request while a delay is set
    int m_stallCount = 0;
    std::map<quint64, Held> m_held;
    quint64 m_nextHeld = 1;

    // Documents of the current simulation revision.
    QByteArray m_statusTail;
    quint64 m_statusRevision = 0;
    QString m_statusVersion;
    QByteArray m_tree;
    quint64 m_treeRevision = 0;
};
