/*
 * Serves a simulated monitoring installation over HTTP. Each request enters handle(), which
 * answers it through process() or parks it in m_held until release() does so. process() picks a
 * route from one of two tables, checks token and role, parses the fields and calls the handler
 * with a Context; the handler reads or changes m_simulation and returns a Reply, which handle() or
 * release() writes out. The /_control/ handlers set fail, delay and stall counters that handle()
 * spends on later requests outside that prefix. A listener in front of the toolkit drops silent
 * connections and refuses oversized bodies.
 */
#include "server.h"

#include "bodylimit.h"
#include "documents.h"
#include "jsonwriter.h"
#include "metrics.h"
#include "requestinput.h"
#include "servertime.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMetaEnum>
#include <QTcpServer>
#include <QTcpSocket>

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace {

// Shared by the answers written through the toolkit and the one listen() puts together by hand.
const QByteArray JsonType = QByteArrayLiteral("application/json");

// However many periods are asked for, the list (and every document that
// carries it) stays small.
constexpr int MaxDndSessions = 1000;

// Reasons and comments come back in the documents, a do-not-disturb reason once
// for every row the period covers; long ones would make the documents larger
// than a client takes.
constexpr int MaxNoteLength = 500;

// Used both in the listener's ready-made answer and in process(), so a client reads the same words
// whichever refuses it. The size is plain text here and has to follow MaxBodyBytes by hand.
const QString TooLargeText = QStringLiteral("Begäran är för stor (högst 1 MiB)");

// Connections that never finish a request, and idle ones, would otherwise keep
// a socket each for ever; in numbers they take every descriptor and lock all
// clients out.
constexpr int ConnectionQuietLimitMs = 30000;
constexpr int MaxConnections = 256;

// Answers a request whose body is too large as soon as that shows, so the
// toolkit, which keeps a whole request before it hands it on, never holds the
// body. Whatever the peer still sends is read and dropped: closing on unread
// bytes would reset the connection, and the answer could be lost with it.
void refuseTooLarge(QTcpSocket *socket, const QByteArray &answer)
{
    // Cuts every slot off readyRead, the limit check and the toolkit's reader alike. The refusal
    // therefore happens once per connection, and no later bytes reach the request parser.
    QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    // While a read transaction is open, the device keeps bytes already read so that they can be
    // restored. Committing it lets them go, so that the skip below leaves nothing buffered.
    if (socket->isTransactionStarted())
        socket->commitTransaction();
    socket->skip(socket->bytesAvailable());
    // The socket is not closed here. Writing restarts the watchdog, which aborts the connection
    // after another quiet period if the peer has not left by then.
    socket->write(answer);
    QObject::connect(socket, &QTcpSocket::readyRead, socket,
                     [socket]() { socket->skip(socket->bytesAvailable()); });
}

// Closes a connection that has had no answer for the quiet limit (unless the
// server holds an answer for it on purpose), and the oldest connection when
// there are too many; refuses a body that is too large before it is kept.
class GuardedListener : public QTcpServer
{
public:
    GuardedListener(std::function<bool(QTcpSocket *)> holdsAnswer, QByteArray tooLargeAnswer, QObject *parent)
        : QTcpServer(parent)
        , m_holdsAnswer(std::move(holdsAnswer))
        , m_tooLargeAnswer(std::move(tooLargeAnswer))
    {}

protected:
    // Prepares each accepted socket before the toolkit learns of it: watchdog first, then the body
    // limit, then the place in m_open. Handing it over comes last, because the limit check must be
    // connected before the toolkit's reader.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        // Nothing else refers to the socket yet, neither a timer nor m_open, so deleting it is all
        // the cleaning up there is.
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // A child of the socket, so the timer goes when the socket does and cannot fire for a
        // deleted one.
        auto *watchdog = new QTimer(socket);
        watchdog->setInterval(ConnectionQuietLimitMs);
        // Only bytes sent to the peer restart the timer. A peer that trickles in a request byte by
        // byte gains no time by it and is cut off 30 seconds after the connection began or last
        // got data.
        connect(socket, &QTcpSocket::bytesWritten, watchdog, qOverload<>(&QTimer::start));
        // A held answer earns a further full period each time, so a stalled request can wait
        // through any number of them. Without that exception a stall would end after 30 seconds.
        connect(watchdog, &QTimer::timeout, socket, [this, socket, watchdog]() {
            if (m_holdsAnswer(socket))
                watchdog->start();
            else
                socket->abort();
        });
        watchdog->start();
        // Connected before the toolkit's reader, which takes all there is, so each new byte is seen here
        // first.
        const auto limit = std::make_shared<BodyLimit>(DemoServer::MaxBodyBytes);
        // peek() leaves the bytes in the socket for the toolkit's reader, which runs next. The
        // BodyLimit belongs to this one connection through the captured pointer, so its state
        // carries over from one readyRead to the next.
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, limit]() {
            if (!limit->feed(socket->peek(socket->bytesAvailable())))
                refuseTooLarge(socket, m_tooLargeAnswer);
        });
        // Runs on disconnection and again on destruction, whichever come. The second call finds no
        // entry and does nothing, and the pointer is only compared, not followed.
        const auto forget = [this, socket]() { m_open.removeOne(socket); };
        connect(socket, &QTcpSocket::disconnected, this, forget);
        connect(socket, &QObject::destroyed, this, forget);
        m_open.append(socket);
        // The new socket is already in the list, so with a limit of 256 the 257th connection makes
        // one go. The search runs from the oldest and passes over sockets with a held answer; only
        // if all of them have one does the very oldest go.
        while (m_open.size() > MaxConnections) {
            const auto idle = std::find_if(m_open.cbegin(), m_open.cend(),
                                           [this](QTcpSocket *open) { return !m_holdsAnswer(open); });
            QTcpSocket *oldest = idle != m_open.cend() ? *idle : m_open.first();
            // Taken out before abort(), so the loop gets shorter whatever signals abort() sends;
            // the forget slot then finds nothing left to remove.
            m_open.removeOne(oldest);
            oldest->abort();
        }
        addPendingConnection(socket);
    }

private:
    // Asks the server whether it is keeping back an answer for this socket. Such sockets are
    // spared by the watchdog and are the last choice when there are too many connections.
    std::function<bool(QTcpSocket *)> m_holdsAnswer;
    QByteArray m_tooLargeAnswer;
    QList<QTcpSocket *> m_open; // oldest first
};

// Empty parts are dropped, so "/api/dnd/#/cancel" becomes api, dnd, #, cancel. A request path is
// split with its empty parts kept and so has one more segment, which process() allows for.
QStringList segmentsOf(const char *pattern)
{
    return QString::fromLatin1(pattern).split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Either role is enough. process() asks this only for routes marked as actions; the others are
// open to every user with a valid session.
bool canAct(const ScenarioUser &user)
{
    return user.roles.contains(QLatin1String("admin")) || user.roles.contains(QLatin1String("operator"));
}

// Qt 6.4 writes the reason phrase from a table and fails on codes outside it.
bool knownStatusCode(int status)
{
    // valueToKey() gives null for a number that has no enumerator, which is how a code outside the
    // toolkit's own list shows.
    const QMetaEnum codes = QMetaEnum::fromType<QHttpServerResponder::StatusCode>();
    return codes.valueToKey(status) != nullptr;
}

} // namespace

// What process() has worked out for one handler call. It refers to the request and to a user in
// the scenario, so it must not be kept after the handler returns. The user is null on routes
// without login, the ids stand in path order, and item stays -1 unless the route asks for a check
// or port.
struct DemoServer::Context
{
    const Incoming &incoming;
    QList<int> ids;
    const ScenarioUser *user = nullptr;
    QString token;
    RequestFields fields;
    qint64 now = 0;
    int item = -1; // of the check or port the path names
};

DemoServer::DemoServer(const Scenario &scenario, const ServerOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_simulation(scenario, options.seed, servertime::nowMs())
    , m_serverVersion(scenario.serverVersion)
{
    // A "#" in a pattern stands for one id. The action flag works only together with
    // authenticated, because the role is tested inside the token check. A row with an item kind
    // has its ids resolved before the handler runs, so that handler can use context.item without
    // testing it.
    const struct
    {
        const char *method;
        const char *pattern;
        Handler handler;
        bool authenticated;
        bool action;
        ItemKind item = ItemKind::None;
    } api[] = {
        {"POST", "/api/auth/login", &DemoServer::login, false, false},
        {"GET", "/api/auth/me", &DemoServer::me, true, false},
        {"POST", "/api/auth/logout", &DemoServer::logout, true, false},
        {"GET", "/api/status", &DemoServer::status, true, false},
        {"GET", "/api/tree/status", &DemoServer::tree, true, false},
        {"GET", "/api/alarmlog", &DemoServer::alarmLog, true, false},
        {"GET", "/api/dnd", &DemoServer::dndList, true, false},
        {"POST", "/api/dnd", &DemoServer::dndCreate, true, true},
        {"POST", "/api/dnd/#/cancel", &DemoServer::dndCancel, true, true},
        {"GET", "/api/hosts/#/plugins/#/metrics", &DemoServer::metricLabels, true, false, ItemKind::Check},
        {"GET", "/api/hosts/#/plugins/#/metrics/data", &DemoServer::metricSeries, true, false,
         ItemKind::Check},
        {"GET", "/api/hosts/#/switch-ports/#/metrics", &DemoServer::metricLabels, true, false,
         ItemKind::Port},
        {"GET", "/api/hosts/#/switch-ports/#/metrics/data", &DemoServer::metricSeries, true, false,
         ItemKind::Port},
        {"POST", "/api/hosts/#/plugins/#/acknowledge", &DemoServer::acknowledge, true, true, ItemKind::Check},
        {"POST", "/api/hosts/#/plugins/#/acknowledge/clear", &DemoServer::unacknowledge, true, true,
         ItemKind::Check},
        {"POST", "/api/switch-ports/#/acknowledge", &DemoServer::acknowledge, true, true, ItemKind::Port},
        {"POST", "/api/switch-ports/#/acknowledge/clear", &DemoServer::unacknowledge, true, true,
         ItemKind::Port},
        {"POST", "/api/hosts/#/plugins/#/recheck", &DemoServer::recheck, true, true, ItemKind::Check},
        {"POST", "/api/hosts/#/recheck", &DemoServer::recheckHost, true, true},
    };
    for (const auto &route : api)
        m_apiRoutes.append({route.method, segmentsOf(route.pattern), route.handler, route.authenticated,
                            route.action, route.item});

    // These routes carry no login of their own; handle() lets them through only when control is
    // switched on and the peer is on the loopback address. A list of their own keeps them out of
    // reach of ordinary and held requests, which are matched against m_apiRoutes.
    const struct
    {
        const char *method;
        const char *pattern;
        Handler handler;
    } control[] = {
        {"POST", "/_control/revoke-tokens", &DemoServer::controlRevokeTokens},
        {"POST", "/_control/fail", &DemoServer::controlFail},
        {"POST", "/_control/delay", &DemoServer::controlDelay},
        {"POST", "/_control/stall", &DemoServer::controlStall},
        {"POST", "/_control/reset", &DemoServer::controlReset},
        {"POST", "/_control/server-version", &DemoServer::controlServerVersion},
        {"POST", "/_control/pause", &DemoServer::controlPause},
        {"POST", "/_control/tick", &DemoServer::controlTick},
        {"POST", "/_control/force", &DemoServer::controlForce},
        {"GET", "/_control/state", &DemoServer::controlState},
    };
    for (const auto &route : control)
        m_controlRoutes.append(
            {route.method, segmentsOf(route.pattern), route.handler, false, false, ItemKind::None});

    // Paths are matched in process() and not by toolkit routes, so requests arrive through the
    // handler for unmatched ones.
    m_http.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        handle(request, std::move(responder));
    });

    // Seconds become whole milliseconds, at least one: 2.5 gives 2500, while 0.0004 rounds to 0
    // and is raised to 1. An interval of 0 would make the timer fire on every round of the event
    // loop.
    m_tickTimer.setInterval(qMax(1, int(std::lround(m_options.tickSeconds * 1000))));
    connect(&m_tickTimer, &QTimer::timeout, this, &DemoServer::tick);
    m_tickTimer.start();
}

DemoServer::~DemoServer() = default;

// Returns the port in use, which matters when 0 is passed and the system picks one. A return value
// of 0 means failure, with the reason in error if the caller gave a string.
quint16 DemoServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    // Binding our own listener avoids the toolkit's console message on failure.
    const Reply tooLarge = DemoServer::error(413, TooLargeText);
    // Written out as raw HTTP because the listener refuses a body before the toolkit has a
    // request, and so without a responder. The length is taken from the same body that follows, so
    // the two agree.
    const QByteArray tooLargeAnswer = "HTTP/1.1 413 Payload Too Large\r\nContent-Type: " + JsonType +
                                      "\r\nContent-Length: " + QByteArray::number(tooLarge.body.size()) +
                                      "\r\nConnection: close\r\n\r\n" + tooLarge.body;
    auto *listener = new GuardedListener(
        [this](QTcpSocket *socket) {
            // Looks the socket up in m_held at the moment of asking, so a connection loses its
            // exemption as soon as release() takes its entry out.
            return std::any_of(m_held.cbegin(), m_held.cend(),
                               [socket](const auto &entry) { return entry.second.socket == socket; });
        },
        tooLargeAnswer, &m_http);
    if (!listener->listen(address, port)) {
        if (error)
            *error = listener->errorString();
        delete listener;
        return 0;
    }
    m_http.bind(listener);
    return listener->serverPort();
}

// Opens a session without a password for a user of the scenario. The session stores the user's
// index in the list, which process() uses to find the user again, so that list must keep its
// order. An unknown name gives an empty string.
QString DemoServer::issueToken(const QString &username)
{
    const auto &users = m_simulation.scenario().users;
    for (int i = 0; i < users.size(); ++i) {
        if (users.at(i).username == username)
            return m_sessions.issue(i, QStringLiteral("issued"), servertime::nowMs());
    }
    return QString();
}

void DemoServer::tick()
{
    // The timer keeps running during a pause and its ticks are simply ignored. controlTick() calls
    // the simulation directly, so single steps still work while paused.
    if (m_paused)
        return;
    if (m_options.tickAll)
        m_simulation.tickAll(servertime::nowMs());
    else
        m_simulation.tick(servertime::nowMs());
}

DemoServer::Reply DemoServer::document(QByteArray body, int status)
{
    return {status, std::move(body)};
}

DemoServer::Reply DemoServer::error(int status, const QString &text)
{
    JsonWriter json;
    json.beginObject();
    json.key("error").value(text);
    json.endObject();
    return {status, json.take()};
}

DemoServer::Reply DemoServer::ok()
{
    return {200, QByteArrayLiteral("{\"ok\":true}")};
}

// Reads the status and text when the answer is given, not when the request came in. A delayed
// failure therefore shows whatever controlFail() set last. Without a text the body is an empty
// object.
DemoServer::Reply DemoServer::failure() const
{
    if (m_failError.isEmpty())
        return {m_failStatus, QByteArrayLiteral("{}")};
    return error(m_failStatus, m_failError);
}

// Control requests are answered at once and use up none of the counters, so a stalled or failing
// server can still be steered. All other requests first pass the stall, fail and delay settings.
void DemoServer::handle(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    Incoming incoming;
    switch (request.method()) {
    case QHttpServerRequest::Method::Get:
        incoming.method = "GET";
        break;
    case QHttpServerRequest::Method::Post:
        incoming.method = "POST";
        break;
    default:
        // No route has this method, so such a request ends as an unknown path with 404.
        incoming.method = "OTHER";
        break;
    }
    // Everything needed later is copied out of the request, since a held answer is worked out long
    // after this call has returned.
    incoming.path = request.url().path();
    incoming.query = request.query();
    incoming.body = request.body();
    incoming.contentType = request.value("content-type");
    incoming.authorization = request.value("authorization");
    incoming.peer = request.remoteAddress();

    auto send = [](QHttpServerResponder &target, const Reply &reply) {
        target.write(reply.body, {{"Content-Type", JsonType}},
                     static_cast<QHttpServerResponder::StatusCode>(reply.status));
    };

    if (incoming.path.startsWith(QLatin1String("/_control/"))) {
        // With control switched off the answer is the same 404 as for an unknown path. The
        // loopback test comes second, so a remote peer gets 403 only where control is on.
        if (!m_options.control)
            send(responder, error(404, QStringLiteral("Okänd sökväg")));
        else if (!incoming.peer.isLoopback())
            send(responder, error(403, QStringLiteral("Styrning tillåts bara från den egna datorn")));
        else
            send(responder, process(incoming, m_controlRoutes));
        return;
    }

    bool fail = false;
    int delay = 0;
    bool stall = false;
    // A stalled request leaves the other counters alone: with one stall and one failure set, the
    // first request hangs and the second fails. Failure and delay can fall on the same request,
    // which then fails late.
    if (m_stallCount > 0) {
        --m_stallCount;
        stall = true;
    } else {
        if (m_failCount > 0) {
            --m_failCount;
            fail = true;
        }
        // A delay count of 0 means no end, so the delay lasts until it is changed. With a count of
        // 2, the second request brings it to 0 and clears m_delayMs, but is still delayed itself
        // because the value was copied first.
        if (m_delayMs > 0) {
            delay = m_delayMs;
            if (m_delayCount > 0 && --m_delayCount == 0)
                m_delayMs = 0;
        }
    }
    if (!stall && delay == 0) {
        send(responder, fail ? failure() : process(incoming, m_apiRoutes));
        return;
    }

    // Held answers are worked out when they are given, like a slow server would.
    const quint64 id = m_nextHeld++;
    Held held;
    // Fetched before the responder is moved away on the next line. It is also what the listener
    // compares with to see that this connection has an answer waiting.
    held.socket = responder.socket();
    held.responder = std::make_unique<QHttpServerResponder>(std::move(responder));
    held.incoming = std::move(incoming);
    held.fail = fail;
    m_held.emplace(id, std::move(held));
    // A peer that gives up takes its held answer with it.
    connect(m_held[id].socket, &QAbstractSocket::disconnected, this, [this, id]() { m_held.erase(id); });
    // A stalled request gets no timer; it stays until controlReset() releases it or the peer
    // disconnects. The timer carries the id and not a pointer, so it does no harm if the entry has
    // gone when it fires.
    if (!stall)
        QTimer::singleShot(delay, this, [this, id]() { release(id); });
}

// Called by the delay timer and by controlReset(). An id that is no longer there is normal: the
// peer may have left, or a reset may have answered before the timer ran out.
void DemoServer::release(quint64 id)
{
    auto it = m_held.find(id);
    if (it == m_held.end())
        return;
    // Moved out and erased before the answer is written, so a disconnection on the way finds
    // nothing to erase and cannot destroy the responder in use.
    Held held = std::move(it->second);
    m_held.erase(it);
    // Qt deletes the socket, and the request with it, once the peer has gone.
    if (!held.socket || held.socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Token, role and data are judged now and not on arrival. A request delayed while its token
    // was revoked gets 401.
    const Reply reply = held.fail ? failure() : process(held.incoming, m_apiRoutes);
    held.responder->write(reply.body, {{"Content-Type", JsonType}},
                          static_cast<QHttpServerResponder::StatusCode>(reply.status));
}

// The order of the tests decides which error a client sees: size 413, path 404, token 401, role
// 403, body 415 or 400, and last the ids in the path. Someone without a session thus cannot learn
// which hosts or ports exist.
DemoServer::Reply DemoServer::process(const Incoming &incoming, const QList<Route> &routes)
{
    if (incoming.body.size() > MaxBodyBytes)
        return error(413, TooLargeText);

    // Ids are taken as text and parsed strictly: Qt 6.4's integer placeholders
    // wrap modulo 2^32, and a wrong method must answer 404 like an unknown path.
    const QStringList segments = incoming.path.split(QLatin1Char('/'));
    const Route *match = nullptr;
    QList<int> ids;
    for (const Route &route : routes) {
        if (incoming.method != route.method || segments.size() != route.segments.size() + 1 ||
            !segments.first().isEmpty())
            continue;
        // A route that fails late may already have gathered ids. For
        // "/api/hosts/5/plugins/7/recheck" the acknowledge route takes 5 and 7 before its last
        // segment differs; without clearing, the recheck route would end up with 5, 7, 5, 7.
        ids.clear();
        bool matches = true;
        for (qsizetype i = 0; i < route.segments.size() && matches; ++i) {
            const QString &part = segments.at(i + 1);
            if (route.segments.at(i) == QLatin1String("#")) {
                const auto id = requestinput::strictId(part);
                matches = id.has_value();
                if (id)
                    ids.append(*id);
            } else {
                matches = part == route.segments.at(i);
            }
        }
        if (matches) {
            match = &route;
            break;
        }
    }
    if (!match)
        return error(404, QStringLiteral("Okänd sökväg"));

    const qint64 now = servertime::nowMs();
    const ScenarioUser *user = nullptr;
    QString token;
    if (match->authenticated) {
        const QByteArray header = incoming.authorization.trimmed();
        // The prefix with its space is seven characters, so the header must be longer to hold a
        // token. A bare "Bearer" leaves the token empty and gets the answer that login is
        // required.
        if (header.size() > 7 && header.left(7).compare("Bearer ", Qt::CaseInsensitive) == 0)
            token = QString::fromUtf8(header.mid(7).trimmed());
        if (token.isEmpty())
            return error(401, QStringLiteral("Inloggning krävs"));
        const auto session = m_sessions.find(token);
        if (!session)
            return error(401, QStringLiteral("Sessionen är ogiltig eller har upphört"));
        user = &m_simulation.scenario().users.at(session->user);
        if (match->action && !canAct(*user))
            return error(403,
                         QStringLiteral("Behörighet saknas: åtgärden kräver rollen admin eller operator"));
    }

    RequestFields::BodyError bodyError = RequestFields::BodyError::None;
    QString problem;
    // Only POST reads the body. For GET the fields come from the query and bodyError keeps its
    // first value, so neither test below can refuse it.
    RequestFields fields =
        incoming.method == "POST"
            ? RequestFields::fromBody(incoming.body, incoming.contentType, &bodyError, &problem)
            : RequestFields::fromQuery(incoming.query);
    if (bodyError == RequestFields::BodyError::UnsupportedType)
        return error(415, problem);
    if (bodyError != RequestFields::BodyError::None)
        return error(400, problem);

    // The same time goes to expireDnd() and to the handler, so both judge the periods at one
    // moment. The timer may tick seldom or be paused, and requests do not depend on it for this.
    m_simulation.expireDnd(now);
    int item = -1;
    if (match->item != ItemKind::None) {
        Reply unknown;
        item = itemFromPath(ids, match->item, &unknown);
        if (item < 0)
            return unknown;
    }
    const Context context{incoming, ids, user, token, std::move(fields), now, item};
    return (this->*match->handler)(context);
}

// Turns the path ids into an index in the simulation's items, or returns -1 with the 404 in reply.
// The route must supply the ids: one or two for a port, two for a check.
int DemoServer::itemFromPath(const QList<int> &ids, ItemKind kind, Reply *reply) const
{
    if (kind == ItemKind::Port) {
        // Port paths with a host name it first; the acknowledgement paths name only the port.
        const int portId = ids.last();
        const int index = m_simulation.portIndex(portId);
        // For "/api/hosts/3/switch-ports/12/metrics" the ids are 3 and 12, and port 12 must sit on
        // the host with id 3. With the port id alone there is no host to compare. The index is
        // tested before it is used to read an item.
        const bool onHost =
            ids.size() < 2 ||
            (index >= 0 &&
             m_simulation.scenario().hosts.at(m_simulation.items()[index].host).id == ids.first());
        if (index < 0 || !onHost) {
            *reply = error(404, QStringLiteral("Okänd port"));
            return -1;
        }
        return index;
    }
    // Asked first so that the answer can tell an unknown host from a known host that lacks the
    // check.
    if (m_simulation.hostIndex(ids.at(0)) < 0) {
        *reply = error(404, QStringLiteral("Okänd enhet"));
        return -1;
    }
    const int index = m_simulation.checkIndex(ids.at(0), ids.at(1));
    if (index < 0)
        *reply = error(404, QStringLiteral("Okänd check"));
    return index;
}

DemoServer::Reply DemoServer::login(const Context &context)
{
    // All fields write to the same string, which is tested once after the last of them; nothing
    // read may be used before that test. The other handlers follow the same pattern.
    QString problem;
    const QString username = context.fields.text("username", &problem);
    const QString password = context.fields.text("password", &problem);
    const QString client = context.fields.text("client", &problem);
    if (!problem.isEmpty())
        return error(400, problem);
    if (username.isEmpty() || password.isEmpty())
        return error(400, QStringLiteral("Användarnamn och lösenord krävs"));

    const auto &users = m_simulation.scenario().users;
    const QByteArray given = sessions::digest(password);
    int found = -1;
    for (int i = 0; i < users.size(); ++i) {
        // Every password is compared, so the time taken does not tell which user names exist.
        const bool passwordMatches =
            sessions::constantTimeEquals(sessions::digest(users.at(i).password), given);
        // The comparison stands in a variable of its own because && would skip it for every other
        // user name. The loop also runs on after a hit, so the position of a user in the list does
        // not show either.
        if (users.at(i).username == username && passwordMatches)
            found = i;
    }
    if (found < 0)
        return error(401, QStringLiteral("Fel användarnamn eller lösenord"));

    const QString token = m_sessions.issue(found, client, context.now);
    JsonWriter json;
    json.beginObject();
    json.key("token").value(token);
    json.key("user").raw(documents::user(users.at(found)));
    json.key("server_version").value(m_serverVersion);
    json.endObject();
    return document(json.take());
}

DemoServer::Reply DemoServer::me(const Context &context)
{
    JsonWriter json;
    json.beginObject();
    json.key("user").raw(documents::user(*context.user));
    json.key("server_version").value(m_serverVersion);
    json.endObject();
    return document(json.take());
}

DemoServer::Reply DemoServer::logout(const Context &context)
{
    m_sessions.revoke(context.token);
    return ok();
}

DemoServer::Reply DemoServer::status(const Context &context)
{
    // The costly part is kept between requests and only the time is added anew. The version needs
    // its own comparison because controlServerVersion() changes it without touching the
    // simulation, whose revision then stays the same.
    if (m_statusRevision != m_simulation.revision() || m_statusVersion != m_serverVersion) {
        m_statusTail = documents::statusTail(m_simulation, m_serverVersion);
        m_statusRevision = m_simulation.revision();
        m_statusVersion = m_serverVersion;
    }
    return document(documents::status(m_statusTail, context.now));
}

DemoServer::Reply DemoServer::tree(const Context &)
{
    // The tree is built from the simulation alone, so its revision is enough to tell whether the
    // kept copy still holds.
    if (m_treeRevision != m_simulation.revision()) {
        m_tree = documents::tree(m_simulation);
        m_treeRevision = m_simulation.revision();
    }
    return document(m_tree);
}

DemoServer::Reply DemoServer::alarmLog(const Context &context)
{
    QString problem;
    documents::AlarmQuery query;
    // Absent fields give page 1 with 50 rows. The upper bound on limit keeps one answer from
    // carrying the whole log, which can be far longer.
    query.page = context.fields.integer("page", &problem, 1);
    query.limit = context.fields.integer("limit", &problem, 50);
    query.active = context.fields.flag("active", &problem, false);
    query.q = context.fields.text("q", &problem).trimmed();
    if (!problem.isEmpty())
        return error(400, problem);
    if (query.page < 1)
        return error(400, QStringLiteral("page ska vara minst 1"));
    if (query.limit < 1 || query.limit > 1000)
        return error(400, QStringLiteral("limit ska vara mellan 1 och 1000"));
    return document(documents::alarmLog(m_simulation, query));
}

DemoServer::Reply DemoServer::dndList(const Context &)
{
    return document(documents::dndSessions(m_simulation));
}

// The scope decides which ids count: host needs host_id, plugin needs host_id and plugin_id, and
// port needs port_id. Ids the scope does not use are read but otherwise ignored, and all tests
// come before anything is added.
DemoServer::Reply DemoServer::dndCreate(const Context &context)
{
    QString problem;
    const QString scope = context.fields.text("scope", &problem);
    const int hostId = context.fields.integer("host_id", &problem);
    const int pluginId = context.fields.integer("plugin_id", &problem);
    const int portId = context.fields.integer("port_id", &problem);
    const int minutes = context.fields.integer("minutes", &problem);
    const QString reason = context.fields.text("reason", &problem).trimmed();
    if (!problem.isEmpty())
        return error(400, problem);
    if (reason.size() > MaxNoteLength)
        return error(400, QStringLiteral("reason får vara högst %1 tecken").arg(MaxNoteLength));
    if (minutes < 0)
        return error(400, QStringLiteral("minutes får inte vara negativt"));

    // Has no starting value: each branch below either sets it or returns an error.
    DndScope kind;
    int host = -1;
    int item = -1;
    if (scope == QLatin1String("host")) {
        kind = DndScope::Host;
        host = m_simulation.hostIndex(hostId);
        if (host < 0)
            return error(404, QStringLiteral("Okänd enhet"));
    } else if (scope == QLatin1String("plugin")) {
        kind = DndScope::Plugin;
        host = m_simulation.hostIndex(hostId);
        item = m_simulation.checkIndex(hostId, pluginId);
        if (host < 0)
            return error(404, QStringLiteral("Okänd enhet"));
        if (item < 0)
            return error(404, QStringLiteral("Okänd check"));
    } else if (scope == QLatin1String("port")) {
        kind = DndScope::Port;
        item = m_simulation.portIndex(portId);
        // The client names the port alone; a host id, when sent, must be the port's.
        if (item < 0 || (hostId != 0 && m_simulation.hostIndex(hostId) != m_simulation.items()[item].host))
            return error(404, QStringLiteral("Okänd port"));
        host = m_simulation.items()[item].host;
    } else if (scope.isEmpty()) {
        return error(400, QStringLiteral("scope krävs (host, plugin eller port)"));
    } else {
        return error(400, QStringLiteral("Okänt scope: %1").arg(scope));
    }

    // process() has called expireDnd() just before, so the count is taken after that. With 1000
    // periods in the list, the next one is refused.
    if (m_simulation.activeDnd().size() >= MaxDndSessions)
        return error(409, QStringLiteral("För många stör ej-perioder (högst %1)").arg(MaxDndSessions));
    const int id = m_simulation.addDnd(kind, host, item, minutes, reason, context.user->name, context.now);
    // Relies on addDnd() putting the new period last, which the assertion checks in debug builds.
    // The reference is used up before anything else can change the list.
    const DndSession &session = m_simulation.activeDnd().last();
    Q_ASSERT(session.id == id);
    JsonWriter json;
    json.beginObject();
    json.key("ok").value(true);
    json.key("session").raw(documents::dndSession(m_simulation, session));
    json.endObject();
    return document(json.take());
}

DemoServer::Reply DemoServer::dndCancel(const Context &context)
{
    if (!m_simulation.cancelDnd(context.ids.at(0)))
        return error(404, QStringLiteral("Okänd stör ej-period"));
    return ok();
}

// Serves both checks and switch ports: the item kind in the route has already settled which one
// context.item is.
DemoServer::Reply DemoServer::metricLabels(const Context &context)
{
    return document(
        metrics::labelsDocument(metrics::definitions(m_simulation, m_simulation.items()[context.item])));
}

DemoServer::Reply DemoServer::metricSeries(const Context &context)
{
    QString problem;
    const QString label = context.fields.text("label", &problem);
    const int hours = context.fields.integer("hours", &problem, 24);
    if (!problem.isEmpty())
        return error(400, problem);
    if (label.isEmpty())
        return error(400, QStringLiteral("label krävs"));
    if (hours < 1)
        return error(400, QStringLiteral("hours ska vara minst 1"));
    const Item &item = m_simulation.items()[context.item];
    const MetricDefinition *definition = metrics::find(metrics::definitions(m_simulation, item), label);
    if (!definition)
        return error(404, QStringLiteral("Okänt mätvärde: %1").arg(label));
    // No stored samples are passed in: the series is made from the definition, a key built from
    // the seed, item and label, the number of hours and the current time.
    return document(metrics::seriesDocument(*definition, metrics::seriesKey(m_options.seed, item, label),
                                            hours, context.now));
}

DemoServer::Reply DemoServer::acknowledge(const Context &context)
{
    QString problem;
    const QString comment = context.fields.text("comment", &problem).trimmed();
    if (!problem.isEmpty())
        return error(400, problem);
    if (comment.size() > MaxNoteLength)
        return error(400, QStringLiteral("comment får vara högst %1 tecken").arg(MaxNoteLength));
    // The simulation decides whether there is an alarm to acknowledge; its refusal becomes 409,
    // since the item itself exists.
    if (!m_simulation.acknowledge(context.item, context.user->name, comment))
        return error(409, QStringLiteral("Det finns inget larm att kvittera"));
    return ok();
}

DemoServer::Reply DemoServer::unacknowledge(const Context &context)
{
    // Answers ok whatever state the item was in, so a client can repeat the call without getting
    // an error.
    m_simulation.unacknowledge(context.item);
    return ok();
}

DemoServer::Reply DemoServer::recheck(const Context &context)
{
    m_simulation.recheck(context.item, context.now);
    JsonWriter json;
    json.beginObject();
    json.key("ok").value(true);
    // Read after the recheck, so the client gets the new status and need not fetch the whole
    // status document to see it.
    json.key("status").value(status::word(m_simulation.items()[context.item].status));
    json.endObject();
    return document(json.take());
}

DemoServer::Reply DemoServer::recheckHost(const Context &context)
{
    // This route names no item, so process() has only parsed the id; looking up the host is left
    // to the handler.
    const int host = m_simulation.hostIndex(context.ids.at(0));
    if (host < 0)
        return error(404, QStringLiteral("Okänd enhet"));
    const int count = m_simulation.recheckHost(host, context.now);
    JsonWriter json;
    json.beginObject();
    json.key("ok").value(true);
    json.key("rechecked").value(count);
    json.endObject();
    return document(json.take());
}

DemoServer::Reply DemoServer::controlRevokeTokens(const Context &)
{
    JsonWriter json;
    json.beginObject();
    json.key("revoked").value(m_sessions.revokeAll());
    json.endObject();
    return document(json.take());
}

DemoServer::Reply DemoServer::controlFail(const Context &context)
{
    QString problem;
    const int count = context.fields.integer("count", &problem, 1);
    const int status = context.fields.integer("status", &problem, 500);
    const QString text = context.fields.text("error", &problem);
    if (!problem.isEmpty())
        return error(400, problem);
    // The range alone is not enough: a code between 400 and 599 that the toolkit does not know
    // could not be written later, when the failure is due.
    if (count < 0 || status < 400 || status > 599 || !knownStatusCode(status))
        return error(400, QStringLiteral("count ska vara minst 0 och status en felkod mellan 400 och 599"));
    // Replaces what was set before and does not add to it, so a count of 0 turns failures off.
    // Requests already held keep their own fail mark.
    m_failCount = count;
    m_failStatus = status;
    m_failError = text;
    return ok();
}

DemoServer::Reply DemoServer::controlDelay(const Context &context)
{
    QString problem;
    const int ms = context.fields.integer("ms", &problem, 0);
    const int count = context.fields.integer("count", &problem, 0);
    if (!problem.isEmpty())
        return error(400, problem);
    if (ms < 0 || count < 0)
        return error(400, QStringLiteral("ms och count får inte vara negativa"));
    // Both fields are 0 when absent, so an empty request turns the delay off. A time without a
    // count delays every request until further notice.
    m_delayMs = ms;
    m_delayCount = count;
    return ok();
}

DemoServer::Reply DemoServer::controlStall(const Context &context)
{
    QString problem;
    const int count = context.fields.integer("count", &problem, 1);
    if (!problem.isEmpty())
        return error(400, problem);
    if (count < 0)
        return error(400, QStringLiteral("count får inte vara negativt"));
    // Sets how many coming requests will hang. Setting 0 stops new stalls but does not release
    // those already held; that takes controlReset().
    m_stallCount = count;
    return ok();
}

DemoServer::Reply DemoServer::controlReset(const Context &)
{
    // Cleared before the held answers are given. The failure status and text are left as they are,
    // because a held request marked to fail still needs them.
    m_failCount = 0;
    m_delayMs = 0;
    m_delayCount = 0;
    m_stallCount = 0;
    // The ids are copied first because release() erases from m_held, which would invalidate the
    // iterator of a loop over the map itself.
    QList<quint64> held;
    for (const auto &entry : m_held)
        held.append(entry.first);
    for (quint64 id : held)
        release(id);
    JsonWriter json;
    json.beginObject();
    // Counts the entries that were held, including those whose peer turned out to be gone and so
    // got no answer.
    json.key("released").value(int(held.size()));
    json.endObject();
    return document(json.take());
}

DemoServer::Reply DemoServer::controlServerVersion(const Context &context)
{
    QString problem;
    const QString version = context.fields.text("version", &problem);
    if (!problem.isEmpty())
        return error(400, problem);
    m_serverVersion = version;
    return ok();
}

DemoServer::Reply DemoServer::controlPause(const Context &context)
{
    QString problem;
    const bool paused = context.fields.flag("paused", &problem, true);
    if (!problem.isEmpty())
        return error(400, problem);
    m_paused = paused;
    return ok();
}

DemoServer::Reply DemoServer::controlTick(const Context &context)
{
    // A step asked for runs every check, so that a test sees each one move on.
    m_simulation.tickAll(context.now);
    // Answers with the state after the step, so a test can read the new tick count without a
    // second request.
    return controlState(context);
}

DemoServer::Reply DemoServer::controlForce(const Context &context)
{
    QString problem;
    const int hostId = context.fields.integer("host_id", &problem);
    const int pluginId = context.fields.integer("plugin_id", &problem);
    const int portId = context.fields.integer("port_id", &problem);
    const QString result = context.fields.text("result", &problem);
    if (!problem.isEmpty())
        return error(400, problem);
    // A port id wins when both kinds are sent, and 0 counts as absent. Host and plugin id are
    // looked at only without a port.
    const int item = portId != 0 ? m_simulation.portIndex(portId) : m_simulation.checkIndex(hostId, pluginId);
    if (item < 0)
        return error(404, QStringLiteral("Okänd check eller port"));
    // Offline is handled apart because it goes through forceOffline() and is not a status to hand
    // to forceResult().
    if (result == QLatin1String("offline")) {
        m_simulation.forceOffline(item);
    } else if (result.isEmpty() || result == QLatin1String("auto")) {
        // An absent result means the same as auto: the simulation is given no forced status.
        m_simulation.forceResult(item, std::nullopt, context.now);
    } else {
        const auto forced = status::fromWord(result);
        // Pending and stale are statuses too, but cannot be forced; they are turned away with the
        // same answer as a word that is not known.
        if (!forced || *forced == Status::Pending || *forced == Status::Stale)
            return error(
                400, QStringLiteral("result ska vara ok, warning, critical, unknown, offline eller auto"));
        m_simulation.forceResult(item, forced, context.now);
    }
    return ok();
}

DemoServer::Reply DemoServer::controlState(const Context &)
{
    JsonWriter json;
    json.beginObject();
    json.key("ticks").value(m_simulation.tickCount());
    json.key("paused").value(m_paused);
    json.key("sessions").value(m_sessions.count());
    // Control requests are not held themselves, so this counts only delayed and stalled ones. A
    // test can wait for it to rise before it calls reset.
    json.key("held").value(int(m_held.size()));
    json.endObject();
    return document(json.take());
}
