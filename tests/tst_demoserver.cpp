/*
 * Tests a monitoring server by talking to it over real HTTP and comparing status codes, JSON
 * documents and timing with what a client relies on. Before each test, init() starts a fresh
 * DemoServer on a loopback port inside the test process and signs in the scenario's users; tests
 * then change state through ApiClient, raw Http requests or the /_control/ paths, and read it back
 * from the status, tree and alarm log documents. The server shares the test's thread, so waiting
 * has to run an event loop or the server stands still too. The default step interval is an hour,
 * which leaves state unchanged unless a test forces or ticks it. The last three tests run the
 * built server program as a child process instead.
 */
#include "apiclient.h"
#include "bodylimit.h"
#include "scenario.h"
#include "server.h"
#include "testmain.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <malloc.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace {

// The text has whole seconds and no zone. serverTime() supplies UTC, and comparisons of times have
// to allow for the lost fraction.
const char *const TimeFormat = "yyyy-MM-dd HH:mm:ss";

// Copies what the tests need out of a QNetworkReply, so it stays usable after the reply is
// deleted.
struct Answer
{
    // Stays 0 when no HTTP answer arrived, as after a transfer timeout; stallUntilReset() checks
    // for that.
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // finish() stores only the time it waited itself. send() overwrites that with the time of the
    // whole round trip, which is the figure delayAnswers() needs.
    qint64 elapsedMs = 0;
    QByteArray contentType;

    // Parses the body anew at each call. A body that is not a JSON object gives an empty object,
    // so lookups then read as false, 0 or empty text.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QString errorText() const { return json().value(QLatin1String("error")).toString(); }
};

// Plain HTTP round trips, so the server's exact answers are visible.
class Http
{
public:
    // The base URL has no slash at its end, because the paths appended to it begin with one.
    explicit Http(QString baseUrl) : m_baseUrl(std::move(baseUrl)) {}

    // Sends the request and returns without waiting, so a test can do other things while it is
    // pending. The reply goes to finish(), which waits for it and frees it. A body given with GET
    // is not sent.
    QNetworkReply *start(const QByteArray &method, const QString &path, const QString &token,
                         const QByteArray &body = {}, const QByteArray &contentType = {},
                         int timeoutMs = 10000)
    {
        QNetworkRequest request(QUrl(m_baseUrl + path));
        // Aborts a reply when no data moves for this long. The abort also emits finished(), which
        // is what ends the loop in finish() when the server never answers.
        request.setTransferTimeout(timeoutMs);
        // No header at all is sent for an empty token, which is how the tests make a request
        // without a session.
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        if (!contentType.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        if (method == "GET")
            return m_network.get(request);
        if (method == "POST")
            return m_network.post(request, body);
        // Any other verb, such as DELETE, goes out under the name given.
        return m_network.sendCustomRequest(request, method, body);
    }

    // Waits for the reply, copies it into an Answer and schedules its deletion, so the caller's
    // pointer must not be used afterwards. Needs no Http object, only the reply.
    static Answer finish(QNetworkReply *reply)
    {
        QElapsedTimer clock;
        clock.start();
        // A reply that is already finished will not emit finished() again, and the loop below
        // would then never quit.
        if (!reply->isFinished()) {
            // This loop also runs the server on the same thread. Blocking here would keep the
            // awaited answer from ever being made.
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        Answer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // An aborted reply is closed, and reading a closed device gives nothing but a warning.
        if (reply->isOpen())
            answer.body = reply->readAll();
        answer.error = reply->error();
        answer.contentType = reply->rawHeader("Content-Type");
        answer.elapsedMs = clock.elapsed();
        reply->deleteLater();
        return answer;
    }

    // The whole round trip in one call: start(), then finish().
    Answer send(const QByteArray &method, const QString &path, const QString &token = {},
                const QByteArray &body = {}, const QByteArray &contentType = {}, int timeoutMs = 10000)
    {
        // Started before the request goes out, so elapsedMs covers sending as well as waiting.
        QElapsedTimer clock;
        clock.start();
        Answer answer = finish(start(method, path, token, body, contentType, timeoutMs));
        answer.elapsedMs = clock.elapsed();
        return answer;
    }

    Answer get(const QString &path, const QString &token = {}) { return send("GET", path, token); }
    Answer postJson(const QString &path, const QString &token, const QJsonObject &object)
    {
        return send("POST", path, token, QJsonDocument(object).toJson(QJsonDocument::Compact),
                    "application/json");
    }
    // The form is sent byte for byte, so the caller does the percent-encoding. That lets tests
    // send broken escapes on purpose.
    Answer postForm(const QString &path, const QString &token, const QByteArray &form)
    {
        return send("POST", path, token, form, "application/x-www-form-urlencoded");
    }

private:
    QString m_baseUrl;
    // Parent of the replies that start() returns, so an Http has to outlive a reply that is still
    // pending.
    QNetworkAccessManager m_network;
};

// The folder is a string literal set at build time and joined to the file name by the
// preprocessor. The child server in issuedTokenFileResumesASession() gets the same path.
QString fixturePath()
{
    return QStringLiteral(TEVRA_TEST_DATA_DIR "/demoserver.json");
}

// Loads the fixture afresh at each call. A fixture that does not load ends the whole run through
// qFatal(), since no test means anything without it.
Scenario fixture()
{
    QString error;
    const auto scenario = Scenario::load(fixturePath(), &error);
    if (!scenario)
        qFatal("fixture scenario: %s", qPrintable(error));
    return *scenario;
}

// "p:HOST:PLUGIN" or "sp:PORT", as the client names rows.
QString itemKey(const QJsonObject &item)
{
    // A null port_id counts as no port, because problem entries for checks carry the field with
    // null in it. Port 11 gives "sp:11"; host 1 with plugin 2 gives "p:1:2".
    if (item.contains(QLatin1String("port_id")) && !item.value(QLatin1String("port_id")).isNull())
        return QStringLiteral("sp:%1").arg(item.value(QLatin1String("port_id")).toInt());
    return QStringLiteral("p:%1:%2")
        .arg(item.value(QLatin1String("host_id")).toInt())
        .arg(item.value(QLatin1String("plugin_id")).toInt());
}

// Looks through checks and ports alike, as a key can name either. When nothing matches, the result
// is an empty object, in which toBool() reads false and toString() gives empty text.
QJsonObject byKey(const QJsonObject &tree, const QString &key)
{
    for (const char *array : {"plugins", "ports"}) {
        for (const QJsonValue &value : tree.value(QLatin1String(array)).toArray()) {
            if (itemKey(value.toObject()) == key)
                return value.toObject();
        }
    }
    return {};
}

// The array argument is the name of a list in the tree document, such as "hosts" or "groups". An
// id that is not there gives an empty object.
QJsonObject byId(const QJsonObject &tree, const char *array, int id)
{
    for (const QJsonValue &value : tree.value(QLatin1String(array)).toArray()) {
        if (value.toObject().value(QLatin1String("id")).toInt() == id)
            return value.toObject();
    }
    return {};
}

// An empty result means that the item is not in the problem list, which tests use to see that it
// has recovered.
QJsonObject problem(const QJsonObject &status, const QString &key)
{
    for (const QJsonValue &value : status.value(QLatin1String("problems")).toArray()) {
        if (itemKey(value.toObject()) == key)
            return value.toObject();
    }
    return {};
}

// Turns a key from itemKey() back into fields: "p:1:2" becomes host_id 1 and plugin_id 2, "sp:11"
// becomes port_id 11 with no host. The key must have one of these two forms, as the parts are
// taken by position.
QJsonObject forceBody(const QString &key, const char *result)
{
    const QStringList parts = key.split(QLatin1Char(':'));
    QJsonObject body{{"result", QString::fromLatin1(result)}};
    if (parts.first() == QLatin1String("sp")) {
        body.insert(QStringLiteral("port_id"), parts.at(1).toInt());
    } else {
        body.insert(QStringLiteral("host_id"), parts.at(1).toInt());
        body.insert(QStringLiteral("plugin_id"), parts.at(2).toInt());
    }
    return body;
}

// A null value reads as empty text, which does not parse, so the result is an invalid time. Tests
// use isValid() on it to tell a set time from a missing one.
QDateTime serverTime(const QJsonValue &value)
{
    QDateTime time = QDateTime::fromString(value.toString(), QLatin1String(TimeFormat));
    // Relabels the parsed digits as UTC without shifting them. Otherwise they would be taken as
    // local time and be wrong by the zone's offset.
    time.setTimeSpec(Qt::UTC);
    return time;
}

// The status of an ApiClient call: 200 when it returned, else the error's.
struct Outcome
{
    int status = 0;
    QString message;
    // Tells which exception type was caught, so a test can see that the client treats an error as
    // the end of its session and not just as a failed call.
    bool authError = false;
};

// Runs a client call and turns its exception into values that can be compared. Exceptions other
// than the two caught here pass through to the caller.
Outcome outcomeOf(const std::function<void()> &call)
{
    try {
        call();
        // The 200 is put in here and not read from the server: it says only that the call returned
        // without throwing.
        return {200, QString(), false};
    } catch (const AuthError &error) {
        return {error.status, error.message, true};
    } catch (const ApiError &error) {
        return {error.status, error.message, false};
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Supplied by the sanitizer's runtime library. C linkage is needed for the linker to find it under
// this exact name.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// The bytes this process holds allocated. Freed memory does not count: the
// sanitizers keep it a while before they give it out again.
qint64 allocatedBytes()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers put their own allocator in place of the C library's, so the figure has to
    // come from them.
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    // Small blocks in use are counted in uordblks, while large ones may be mapped on their own and
    // counted in hblkhd. Both are summed, as the bodies sent by these tests come in blocks of 1
    // MiB.
    const struct mallinfo2 info = ::mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}

// Lets the server, on this thread, take everything the socket has to send; false if that took too long.
bool flush(QTcpSocket &socket, int limitMs = 10000)
{
    // Zero means that Qt's own buffer has been handed to the system. Data written before the
    // connection is up waits in that buffer too, so callers need not wait for the connection
    // first. The wait runs the event loop in which the server reads.
    return QTest::qWaitFor([&socket] { return socket.bytesToWrite() == 0; }, limitMs);
}

// Collects the server's answer on the socket until the whole body of the length it announces is there.
QByteArray rawAnswer(QTcpSocket &socket, int limitMs = 5000)
{
    // Keeps growing from one poll to the next, as an answer may arrive in several pieces.
    QByteArray answer;
    // An answer cut short shows in the checks of what came.
    (void)QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            // Gives -1 until the blank line that ends the head has arrived; before that the length
            // header may itself be cut in half.
            const qsizetype headEnd = answer.indexOf("\r\n\r\n");
            if (headEnd < 0)
                return false;
            // The line break at the front ties the match to the start of a header line, so a
            // longer header name that merely ends in these words does not count.
            const QRegularExpression lengthHeader(QStringLiteral("\r\ncontent-length: *(\\d+)"),
                                                  QRegularExpression::CaseInsensitiveOption);
            // Only the head is searched, so similar text in the body cannot be taken for the
            // header.
            const auto match = lengthHeader.match(QString::fromLatin1(answer.left(headEnd)));
            // The 4 is the length of the blank-line separator. With the head ending at byte 120
            // and a length of 50, the answer is complete at 174 bytes. Without a length header the
            // wait runs to its limit and whatever came is returned.
            return match.hasMatch() && answer.size() >= headEnd + 4 + match.captured(1).toLongLong();
        },
        limitMs);
    return answer;
}

} // namespace

// The stand-in server over real HTTP: auth, actions seen in the next documents,
// alarm log, metrics, faults on request and bad input.
class TestDemoServer : public QObject
{
    Q_OBJECT

private:
    // Declared ahead of the objects that talk to it, so it is also destroyed after them.
    std::unique_ptr<DemoServer> m_server;
    std::unique_ptr<Http> m_http;
    std::map<QString, std::unique_ptr<ApiClient>> m_clients; // signed in through the client, by user name
    QString m_baseUrl;

    // Replaces whatever server is running with a new one on another port. Tests call it again when
    // they need a different scenario or other options. A failed QVERIFY leaves only this function
    // and not the test that called it, so init() also checks the number of clients.
    void startServer(const Scenario &scenario, double tickSeconds = 3600, bool control = true)
    {
        // The clients and the Http object go before the server they are connected to.
        m_clients.clear();
        m_http.reset();
        m_server.reset();
        ServerOptions options;
        // One hour by default, far longer than a test runs, so no step comes in between two
        // requests unless a test asks for it.
        options.tickSeconds = tickSeconds;
        options.control = control;
        // The same seed at each start, so what the server draws from it does not differ between
        // runs.
        options.seed = 7;
        m_server = std::make_unique<DemoServer>(scenario, options);
        // Port 0 lets the system pick a free port, so runs side by side do not collide. The return
        // value is the port actually taken, or 0 on failure.
        const quint16 port = m_server->listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
        m_baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
        m_http = std::make_unique<Http>(m_baseUrl);
        // Every user of the scenario gets a session of its own here, so tests can act in any role
        // without logging in.
        for (const ScenarioUser &user : scenario.users) {
            auto client = std::make_unique<ApiClient>(m_baseUrl, QString());
            // Throws when the login is refused, so only clients that are signed in reach the map.
            client->login(user.username, user.password, QStringLiteral("test"));
            m_clients.emplace(user.username, std::move(client));
        }
    }

    // A name that is not in the scenario makes at() throw, so a misspelt user cannot pass for one
    // without rights.
    ApiClient &api(const char *user) { return *m_clients.at(QLatin1String(user)); }
    // Unlike api(), accepts an unknown name and gives an empty token. authRules() relies on that
    // for its rows without a user.
    QString token(const char *user) const
    {
        const auto it = m_clients.find(QLatin1String(user));
        return it == m_clients.end() ? QString() : it->second->token();
    }
    // Read as the viewer, the role that authRules() shows being refused the actions, so reading is
    // seen to need no more than that.
    QJsonObject statusDocument() { return api("viewer").status(); }
    QJsonObject treeDocument() { return api("viewer").treeStatus(); }
    // Posts to a control path without a token and returns the bare status, so a test can also
    // expect a refusal: 404 when control is off, 400 for bad values.
    int control(const char *what, const QJsonObject &body = {})
    {
        return m_http->postJson(QStringLiteral("/_control/%1").arg(QLatin1String(what)), {}, body).status;
    }
    // Besides the status words, the result may be "offline", which stops new readings, or "auto",
    // which ends the forcing.
    int force(const QString &key, const char *result) { return control("force", forceBody(key, result)); }
    // The log is sorted newest first, so page 1 with a limit of 1 holds the latest alarm, whether
    // open or cleared. Call it only when the log has an entry, since first() must not be used on
    // an empty array.
    QJsonObject newestAlarm()
    {
        return api("viewer")
            .alarmlog(1, 1, false, QString())
            .value(QLatin1String("items"))
            .toArray()
            .first()
            .toObject();
    }

private Q_SLOTS:
    // Runs before each test function and again before each of its data rows, so a row never sees
    // what an earlier one changed.
    void init()
    {
        startServer(fixture());
        // The fixture's users are admin, operator and viewer. A smaller number means that
        // startServer() gave up on the way.
        QCOMPARE(m_clients.size(), size_t(3));
    }

    // Runs after a failed test as well, in the same order of teardown as startServer().
    void cleanup()
    {
        m_clients.clear();
        m_http.reset();
        m_server.reset();
    }

    // Uses a client of its own, so the operator session made by init() remains to show that one
    // session's end leaves the other alone.
    void loginMeLogout()
    {
        ApiClient client(m_baseUrl, QString());
        const Outcome wrong =
            outcomeOf([&] { client.login(QStringLiteral("operator"), QStringLiteral("a-pass"), QString()); });
        QCOMPARE(wrong.status, 401);
        QVERIFY(wrong.authError);
        QCOMPARE(wrong.message, QStringLiteral("Fel användarnamn eller lösenord"));
        // A refused login must leave no token behind in the client.
        QVERIFY(client.token().isEmpty());
        // An unknown name gets the same status as a wrong password.
        QCOMPARE(
            outcomeOf([&] { client.login(QStringLiteral("nobody"), QStringLiteral("x"), QString()); }).status,
            401);

        const QJsonObject answer =
            client.login(QStringLiteral("operator"), QStringLiteral("o-pass"), QStringLiteral("test"));
        // 32 random bytes need at least 43 base64 characters.
        QVERIFY(client.token().size() >= 43);
        // A second login opens a session of its own and does not hand out the token of the first.
        QVERIFY(client.token() != token("operator"));
        QCOMPARE(answer.value(QLatin1String("server_version")).toString(), QStringLiteral("1.0.17"));
        const QJsonObject user = answer.value(QLatin1String("user")).toObject();
        QCOMPARE(user.value(QLatin1String("roles")).toArray(), QJsonArray{"operator"});
        QCOMPARE(user.value(QLatin1String("name")).toString(), QStringLiteral("Olle Operatör"));
        QVERIFY(!user.contains(QLatin1String("password")));

        const QJsonObject me = client.me();
        // The whole user object is compared, so a field added to only one of the two answers fails
        // here.
        QCOMPARE(me.value(QLatin1String("user")).toObject(), user);
        QCOMPARE(me.value(QLatin1String("server_version")).toString(), QStringLiteral("1.0.17"));

        // Kept before the logout, so that the very token whose session has ended can be tried
        // afterwards.
        const QString ended = client.token();
        client.logout();
        // Sent with plain Http, because the ended token has to be put into the header by hand.
        Http http(m_baseUrl);
        const Answer after = http.get(QStringLiteral("/api/auth/me"), ended);
        QCOMPARE(after.status, 401);
        QVERIFY(!after.errorText().isEmpty());
        // Another session of the same user is not touched by the logout.
        QCOMPARE(outcomeOf([&] { api("operator").me(); }).status, 200);
    }
    // Separates the two refusals: 401 when there is no valid session, 403 when the session's role
    // may not do it.
    void authRules_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        // A user name, "bogus" for a token that was never issued, or empty for no token at all.
        QTest::addColumn<QString>("who");
        QTest::addColumn<QByteArray>("form");
        QTest::addColumn<int>("expected");

        QTest::newRow("status without token") << QByteArray("GET") << "/api/status"
                                              << "" << QByteArray() << 401;
        QTest::newRow("tree with unknown token") << QByteArray("GET") << "/api/tree/status"
                                                 << "bogus" << QByteArray() << 401;
        QTest::newRow("alarm log without token") << QByteArray("GET") << "/api/alarmlog"
                                                 << "" << QByteArray() << 401;
        QTest::newRow("dnd list without token") << QByteArray("GET") << "/api/dnd"
                                                << "" << QByteArray() << 401;
        QTest::newRow("metrics without token") << QByteArray("GET") << "/api/hosts/1/plugins/1/metrics"
                                               << "" << QByteArray() << 401;
        QTest::newRow("me without token") << QByteArray("GET") << "/api/auth/me"
                                          << "" << QByteArray() << 401;
        QTest::newRow("logout without token") << QByteArray("POST") << "/api/auth/logout"
                                              << "" << QByteArray() << 401;
        QTest::newRow("action without token") << QByteArray("POST") << "/api/hosts/1/recheck"
                                              << "" << QByteArray() << 401;
        // The check is ok in a fresh server, for which an operator would get 409. The 403
        // therefore also shows that the role is tested before the state of the item.
        QTest::newRow("acknowledge as viewer") << QByteArray("POST") << "/api/hosts/1/plugins/1/acknowledge"
                                               << "viewer" << QByteArray() << 403;
        QTest::newRow("port acknowledge as viewer")
            << QByteArray("POST") << "/api/switch-ports/11/acknowledge"
            << "viewer" << QByteArray() << 403;
        QTest::newRow("unacknowledge as viewer")
            << QByteArray("POST") << "/api/hosts/1/plugins/1/acknowledge/clear"
            << "viewer" << QByteArray() << 403;
        QTest::newRow("dnd as viewer") << QByteArray("POST") << "/api/dnd"
                                       << "viewer" << QByteArray("scope=host&host_id=1") << 403;
        // A fresh server has no quiet period with id 1. The answer is 403 and not 404, so a viewer
        // is refused before the id is looked up.
        QTest::newRow("dnd cancel as viewer") << QByteArray("POST") << "/api/dnd/1/cancel"
                                              << "viewer" << QByteArray() << 403;
        QTest::newRow("recheck as viewer") << QByteArray("POST") << "/api/hosts/1/plugins/1/recheck"
                                           << "viewer" << QByteArray() << 403;
        QTest::newRow("host recheck as viewer") << QByteArray("POST") << "/api/hosts/1/recheck"
                                                << "viewer" << QByteArray() << 403;
        QTest::newRow("recheck as operator") << QByteArray("POST") << "/api/hosts/1/plugins/1/recheck"
                                             << "operator" << QByteArray() << 200;
        QTest::newRow("host recheck as admin") << QByteArray("POST") << "/api/hosts/1/recheck"
                                               << "admin" << QByteArray() << 200;
        // Nothing is acknowledged on this port, and clearing it answers 200 all the same.
        QTest::newRow("unacknowledge as operator")
            << QByteArray("POST") << "/api/switch-ports/11/acknowledge/clear"
            << "operator" << QByteArray() << 200;
        QTest::newRow("dnd as admin") << QByteArray("POST") << "/api/dnd"
                                      << "admin" << QByteArray("scope=host&host_id=1") << 200;
        QTest::newRow("dnd list as viewer") << QByteArray("GET") << "/api/dnd"
                                            << "viewer" << QByteArray() << 200;
        // Port 12 belongs to host 3; a port asked for under another host is refused in
        // badInputIsRefusedAndServingGoesOn().
        QTest::newRow("metrics as viewer") << QByteArray("GET") << "/api/hosts/3/switch-ports/12/metrics"
                                           << "viewer" << QByteArray() << 200;
    }

    void authRules()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, who);
        QFETCH(QByteArray, form);
        QFETCH(int, expected);

        // For an empty user, token() finds no client and gives an empty string, which sends no
        // header.
        const QString bearer =
            who == QLatin1String("bogus") ? QStringLiteral("not-a-token") : token(qPrintable(who));
        const Answer answer = m_http->send(
            method, path, bearer, form, form.isEmpty() ? QByteArray() : "application/x-www-form-urlencoded");
        QCOMPARE(answer.status, expected);
        // Refusals and successes alike must be JSON objects, as the client reads the error text
        // from them.
        QVERIFY(QJsonDocument::fromJson(answer.body).isObject());
        QCOMPARE(answer.contentType, QByteArray("application/json"));
        if (expected >= 400)
            QVERIFY(!answer.errorText().isEmpty());
    }

    // One row for each kind of item. A 0 marks the id that does not apply, and the client picks
    // the check or the port accordingly.
    void acknowledgementShowsInDocuments_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("hostId");
        QTest::addColumn<int>("pluginId");
        QTest::addColumn<int>("portId");

        QTest::newRow("check") << "p:1:1" << 1 << 1 << 0;
        QTest::newRow("switch port") << "sp:11" << 3 << 0 << 11;
    }

    // Follows one acknowledgement through the problem list, the tree and the alarm log, then takes
    // it away in two ways: cleared by a user, and cleared by the item's recovery.
    void acknowledgementShowsInDocuments()
    {
        QFETCH(QString, key);
        QFETCH(int, hostId);
        QFETCH(int, pluginId);
        QFETCH(int, portId);

        // Nothing to acknowledge while the item is ok.
        const Outcome early =
            outcomeOf([&] { api("operator").acknowledge(hostId, pluginId, portId, QString()); });
        // The item starts out ok, and acknowledging it is a conflict, not a request for something
        // unknown.
        QCOMPARE(early.status, 409);
        QVERIFY(!early.message.isEmpty());
        QCOMPARE(force(key, "critical"), 200);
        api("operator").acknowledge(hostId, pluginId, portId, QStringLiteral("tittar på det"));

        QVERIFY(problem(statusDocument(), key).value(QLatin1String("acknowledged")).toBool());
        QJsonObject tree = treeDocument();
        QJsonObject item = byKey(tree, key);
        QVERIFY(item.value(QLatin1String("acknowledged")).toBool());
        QCOMPARE(item.value(QLatin1String("acknowledged_by_name")).toString(),
                 QStringLiteral("Olle Operatör"));
        // The mark is passed upwards from the item to its host and on to both groups above it. The
        // hosts used here, 1 and 3, lie under groups 1 and 2.
        QVERIFY(byId(tree, "hosts", hostId).value(QLatin1String("has_acked")).toBool());
        for (int group : {1, 2})
            QVERIFY(byId(tree, "groups", group).value(QLatin1String("has_acked")).toBool());
        // Host 2 has nothing acknowledged, which shows that the mark goes only up and not across
        // to other hosts.
        QVERIFY(!byId(tree, "hosts", 2).value(QLatin1String("has_acked")).toBool());
        // The alarm opened by the forced result is the newest one in the log and has to carry the
        // same acknowledgement.
        QJsonObject alarm = newestAlarm();
        QCOMPARE(itemKey(alarm), key);
        QCOMPARE(alarm.value(QLatin1String("ack_by")).toString(), QStringLiteral("Olle Operatör"));
        QCOMPARE(alarm.value(QLatin1String("ack_comment")).toString(), QStringLiteral("tittar på det"));

        // Done by another user than the one who acknowledged, so clearing is not tied to the
        // owner.
        api("admin").unacknowledge(hostId, pluginId, portId);
        QVERIFY(!problem(statusDocument(), key).value(QLatin1String("acknowledged")).toBool());
        item = byKey(treeDocument(), key);
        QVERIFY(!item.value(QLatin1String("acknowledged")).toBool());
        // Null and not empty text, so a client can tell that nobody has acknowledged.
        QVERIFY(item.value(QLatin1String("acknowledged_by_name")).isNull());
        QVERIFY(newestAlarm().value(QLatin1String("ack_by")).isNull());

        // A recovery clears an acknowledgement and closes the alarm.
        api("admin").acknowledge(hostId, pluginId, portId, QString());
        QCOMPARE(force(key, "ok"), 200);
        tree = treeDocument();
        QVERIFY(!byKey(tree, key).value(QLatin1String("acknowledged")).toBool());
        QVERIFY(!byId(tree, "hosts", hostId).value(QLatin1String("has_acked")).toBool());
        // An item that is ok again leaves the problem list altogether.
        QVERIFY(problem(statusDocument(), key).isEmpty());
        // The alarm stays in the log after the recovery. A null cleared_at would parse as an
        // invalid time and fail here.
        QVERIFY(serverTime(newestAlarm().value(QLatin1String("cleared_at"))).isValid());
    }
    void dndShowsInDocuments_data()
    {
        QTest::addColumn<QString>("scope");
        QTest::addColumn<int>("hostId");
        QTest::addColumn<int>("pluginId");
        QTest::addColumn<int>("portId");
        // 0 stands for a period without an end.
        QTest::addColumn<int>("minutes");
        QTest::addColumn<QString>("reason");
        // Every item the period has to reach, and no other. The first one is also forced to
        // critical, so the list must not be empty.
        QTest::addColumn<QStringList>("covered");
        QTest::addColumn<int>("owner"); // the host of the covered items

        // Host 3 has one check and two ports, and a period on the host reaches all three.
        QTest::newRow("whole host until further notice")
            << "host" << 3 << 0 << 0 << 0 << "Byte av fläkt" << QStringList{"p:3:1", "sp:11", "sp:12"} << 3;
        QTest::newRow("one check for an hour")
            << "plugin" << 1 << 2 << 0 << 60 << "" << QStringList{"p:1:2"} << 1;
        // Host 0 shows that the port's id is enough to find it. The plus, ampersand and equals
        // signs would break the form if the client did not escape them.
        QTest::newRow("port named by its id alone")
            << "port" << 0 << 0 << 12 << 240 << "a+b & c=d" << QStringList{"sp:12"} << 3;
    }

    // Creates a period through the client, checks which items, hosts and groups show it, compares
    // the list entry, then cancels it and checks that its marks are gone.
    void dndShowsInDocuments()
    {
        QFETCH(QString, scope);
        QFETCH(int, hostId);
        QFETCH(int, pluginId);
        QFETCH(int, portId);
        QFETCH(int, minutes);
        QFETCH(QString, reason);
        QFETCH(QStringList, covered);
        QFETCH(int, owner);

        // A silenced item has to stay in the problem list with its dnd flag set, so one of the
        // covered items must be a problem.
        QCOMPARE(force(covered.first(), "critical"), 200);
        const QJsonObject created =
            api("operator").dndCreate(scope, hostId, pluginId, portId, minutes, reason);

        QVERIFY(problem(statusDocument(), covered.first()).value(QLatin1String("dnd")).toBool());
        const QJsonObject tree = treeDocument();
        // Walks all rows of the tree and not just the covered ones, so a period that reaches too
        // far fails as well.
        for (const char *array : {"plugins", "ports"}) {
            for (const QJsonValue &value : tree.value(QLatin1String(array)).toArray()) {
                const QJsonObject item = value.toObject();
                const bool under = covered.contains(itemKey(item));
                QCOMPARE(item.value(QLatin1String("dnd")).toBool(), under);
                // Items outside the period must have no reason, which toString() gives as empty
                // text for a null too.
                QCOMPARE(item.value(QLatin1String("suppressed_reason")).toString(),
                         under ? reason : QString());
            }
        }
        const QJsonObject host = byId(tree, "hosts", owner);
        // A host's own dnd flag is set only when the period is on the host itself. has_dnd is set
        // also when just one item under it is silenced.
        QCOMPARE(host.value(QLatin1String("dnd")).toBool(), scope == QLatin1String("host"));
        QVERIFY(host.value(QLatin1String("has_dnd")).toBool());
        QVERIFY(!byId(tree, "hosts", 2).value(QLatin1String("has_dnd")).toBool());
        for (int group : {1, 2}) {
            QVERIFY(byId(tree, "groups", group).value(QLatin1String("has_dnd")).toBool());
            // The groups contain something silenced but are not silenced themselves.
            QVERIFY(!byId(tree, "groups", group).value(QLatin1String("dnd")).toBool());
        }

        const QJsonArray sessions = api("viewer").dndSessions();
        // The fresh server had no periods, so the one just made is the only entry.
        QCOMPARE(sessions.size(), 1);
        const QJsonObject session = sessions.first().toObject();
        const int id = session.value(QLatin1String("id")).toInt();
        QCOMPARE(id, created.value(QLatin1String("session")).toObject().value(QLatin1String("id")).toInt());
        QCOMPARE(session.value(QLatin1String("scope")).toString(), scope);
        QCOMPARE(session.value(QLatin1String("created_by")).toString(), QStringLiteral("Olle Operatör"));
        const QDateTime start = serverTime(session.value(QLatin1String("created_at")));
        // A wide margin, as the server's time has lost its fraction and the requests in between
        // take time.
        QVERIFY(qAbs(start.secsTo(QDateTime::currentDateTimeUtc())) < 60);
        // Without an end, ends_at must be null. Otherwise it lies exactly the asked minutes after
        // the start: 60 minutes give 3600 seconds, with no margin, since both times come from the
        // server.
        if (minutes == 0)
            QVERIFY(session.value(QLatin1String("ends_at")).isNull());
        else
            QCOMPARE(start.secsTo(serverTime(session.value(QLatin1String("ends_at")))), qint64(minutes) * 60);

        // The operator made the period and the admin ends it.
        api("admin").dndCancel(id);
        QVERIFY(!problem(statusDocument(), covered.first()).value(QLatin1String("dnd")).toBool());
        QVERIFY(!byId(treeDocument(), "hosts", owner).value(QLatin1String("has_dnd")).toBool());
        QVERIFY(api("viewer").dndSessions().isEmpty());
        // The id is gone after the first cancel, so a second one finds nothing.
        QCOMPARE(outcomeOf([&] { api("admin").dndCancel(id); }).status, 404);
    }

    // A raw form, as curl or a browser sends it: "+" is a space there.
    void dndListIsBounded()
    {
        // Zero minutes makes periods that do not end, so none can run out and make room while the
        // list is being filled.
        QByteArray form = "scope=plugin&host_id=1&plugin_id=2&minutes=0";
        int made = 0;
        Answer answer;
        // The count is only a stop for the loop: a server without a bound would end in the failed
        // status check below instead of running on.
        for (int i = 0; i < 5000; ++i) {
            answer = m_http->postForm(QStringLiteral("/api/dnd"), token("operator"), form);
            if (answer.status != 200)
                break;
            ++made;
        }
        QCOMPARE(answer.status, 409);
        // The bound named in the message has to be the number of periods that were in fact
        // accepted.
        QCOMPARE(answer.errorText(), QStringLiteral("För många stör ej-perioder (högst %1)").arg(made));
        // The exact bound is left to the server; it just has to be generous enough for real use
        // and be reached within the loop.
        QVERIFY2(made >= 100 && made < 5000, qPrintable(QString::number(made)));
        // The refused period must not have been stored either.
        QCOMPARE(m_http->get(QStringLiteral("/api/dnd"), token("viewer"))
                     .json()
                     .value("sessions")
                     .toArray()
                     .size(),
                 made);
        // A cancelled period makes room for a new one.
        QCOMPARE(m_http->postForm(QStringLiteral("/api/dnd/1/cancel"), token("operator"), {}).status, 200);
        QCOMPARE(m_http->postForm(QStringLiteral("/api/dnd"), token("operator"), form).status, 200);
    }

    // Half-sent requests in numbers neither lock clients out nor stay open for ever.
    void halfSentRequestsDoNotLockClientsOut()
    {
        const QUrl url(m_baseUrl);
        // Holding the sockets here keeps their connections open for the rest of the test. They sit
        // behind pointers because a QTcpSocket can be neither copied nor moved.
        std::vector<std::unique_ptr<QTcpSocket>> half;
        for (int i = 0; i < 300; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, quint16(url.port()));
            // The blank line that ends a head is left out, so the server has to go on waiting for
            // the rest of the request.
            socket->write("GET /api/status HTTP/1.1\r\nHost: x\r\n");
            half.push_back(std::move(socket));
            // The server accepts on this thread.
            QCoreApplication::processEvents();
        }
        // Makes sure that the partial heads have really been sent before the server is asked for a
        // complete answer.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(half.cbegin(), half.cend(),
                                             [](const auto &socket) { return socket->bytesToWrite() == 0; }),
                                 10000);
        // A proper request must get through while hundreds of unfinished ones are outstanding.
        QCOMPARE(m_http->get(QStringLiteral("/api/status"), token("viewer")).status, 200);
        // The oldest ones made way for the newer.
        QTRY_VERIFY_WITH_TIMEOUT(half.front()->state() == QAbstractSocket::UnconnectedState, 5000);
        // The newest connection is still open at this point, so room is made by age and not by
        // dropping everything.
        QCOMPARE(half.back()->state(), QAbstractSocket::ConnectedState);
        // The rest are closed once they have been quiet too long.
        QTRY_VERIFY_WITH_TIMEOUT(half.back()->state() == QAbstractSocket::UnconnectedState, 45000);
        QCOMPARE(m_http->get(QStringLiteral("/api/status"), token("viewer")).status, 200);
    }

    // The stream of one connection as it may arrive, and whether a body in it goes past 100 bytes.
    void bodyLimitFollowsTheStream_data()
    {
        // Raw bytes of one connection, which may hold several requests in a row.
        QTest::addColumn<QByteArray>("stream");
        // The verdict after the last byte, with a limit of 100 bytes for a body.
        QTest::addColumn<bool>("withinLimit");

        // The head is left open, so each row can add its own length header and the blank line.
        const QByteArray post = "POST /api/dnd HTTP/1.1\r\nHost: x\r\n";
        const QByteArray chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
        // Builds one chunk as HTTP frames it: the size in hex, a line break, the data and another
        // line break. chunk(50) starts with "32", since 50 is 0x32.
        const auto chunk = [](int size) {
            return QByteArray::number(size, 16) + "\r\n" + QByteArray(size, 'x') + "\r\n";
        };
        QTest::newRow("no body") << QByteArray("GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n") << true;
        // The limit itself is allowed: 100 passes, while 101 in the next row does not.
        QTest::newRow("length of the limit")
            << post + "Content-Length: 100\r\n\r\n" + QByteArray(100, 'x') << true;
        QTest::newRow("one byte past the limit, from the head alone") << post + "Content-Length: 101\r\n\r\n"
                                                                      << false;
        // Header names are case-insensitive and the space after the colon is optional, so both
        // variations have to be recognised.
        QTest::newRow("header name in another case") << post + "content-LENGTH:101\r\n\r\n" << false;
        // Far above 2^64, which is about 1.8e19. The number must count as too large and not wrap
        // round to a small one.
        QTest::newRow("length past 64 bits") << post + "Content-Length: 99999999999999999999999\r\n\r\n"
                                             << false;
        QTest::newRow("length that is no number is the parser's to refuse")
            << post + "Content-Length: many\r\n\r\n" + QByteArray(200, 'x') << true;
        // The header text is 23 bytes long and is padded with 17 more to the announced 40. The
        // body is within the limit, so only a reader that took it for a head would see 999 and
        // refuse.
        QTest::newRow("a body that looks like a head is not read as one")
            << post + "Content-Length: 40\r\n\r\n" +
                   QByteArray("Content-Length: 999\r\n\r\n").leftJustified(40, 'x')
            << true;
        // The second head begins right after the ten body bytes. Refusing it shows that the reader
        // found where the first body ended.
        QTest::newRow("the second request of a connection past the limit")
            << post + "Content-Length: 10\r\n\r\n0123456789" + post + "Content-Length: 101\r\n\r\n"
            << false;
        // Sizes are added up over the chunks of a body: 50 and 50 make exactly the limit.
        QTest::newRow("chunks up to the limit") << chunked + chunk(50) + chunk(50) + "0\r\n\r\n" << true;
        // 0x33 is 51, which makes 101 with the 50 before it. The refusal must come at the size
        // line, before any data of that chunk.
        QTest::newRow("chunks past the limit, at the chunk line") << chunked + chunk(50) + "33\r\n" << false;
        // 0x65 is 101. What follows the semicolon is an extension and no part of the size.
        QTest::newRow("one chunk past the limit, with an extension") << chunked + "65;name=x\r\n" << false;
        // More hex digits than the sixteen that 64 bits can hold, so again the size must not wrap.
        QTest::newRow("chunk size past 64 bits") << chunked + "fffffffffffffffffffff\r\n" << false;
        // The 90 bytes are within the limit, so the refusal can come only from the second head. To
        // reach it the reader must get past the trailer lines and the blank line after them.
        QTest::newRow("a request after a chunked body with trailers is followed")
            << chunked + chunk(90) + "0\r\nX-Trailer: 1\r\n\r\n" + post + "Content-Length: 101\r\n\r\n"
            << false;
        // The two bodies make 180 bytes together, which would be refused if the count went on from
        // one request to the next.
        QTest::newRow("each chunked body has its own limit")
            << chunked + chunk(90) + "0\r\n\r\n" + chunked + chunk(90) + "0\r\n\r\n"
            << true;
        // Blank lines ahead of a request are skipped and not taken for an empty head.
        QTest::newRow("line breaks between requests")
            << "\r\n" + post + "Content-Length: 5\r\n\r\nabcde\r\n" + post + "Content-Length: 101\r\n\r\n"
            << false;
        // There is no body and no end of the head here. The head has a bound of its own, or an
        // endless one could be sent instead of a body.
        QTest::newRow("a head larger than any client sends")
            << post + "X-Filler: " + QByteArray(70 * 1024, 'x') << false;
    }

    // Feeds the same stream once in one piece and once byte by byte. The verdict must not depend
    // on where the network happens to cut the data.
    void bodyLimitFollowsTheStream()
    {
        QFETCH(QByteArray, stream);
        QFETCH(bool, withinLimit);
        BodyLimit whole(100);
        QCOMPARE(whole.feed(stream), withinLimit);
        // However the bytes are split on their way.
        BodyLimit piecewise(100);
        // Holds the verdict of the latest byte only, so a refusal given earlier has to stand while
        // more bytes come in.
        bool fine = true;
        for (qsizetype i = 0; i < stream.size(); ++i)
            fine = piecewise.feed(QByteArrayView(stream).sliced(i, 1));
        QCOMPARE(fine, withinLimit);
    }

    // A body past the limit is answered from what announces it, before any of it is sent or kept.
    void largeBodyRefusedBeforeItIsSent_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("bodyStart"); // sent before the answer is awaited
        QTest::addColumn<QByteArray>("filler");    // what the rest of the body is made of

        // 536870912 bytes are 512 MiB. No body byte is sent before the answer, so the refusal
        // rests on the head alone.
        QTest::newRow("half a GiB announced to the login, unauthenticated")
            << QByteArray("POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                          "Content-Length: 536870912\r\n\r\n")
            << QByteArray() << QByteArray(1024 * 1024, 'x');
        // 0x100001 is one byte more than 1 MiB, and just the size line of that chunk is sent.
        QTest::newRow("a chunked body whose first chunk passes 1 MiB")
            << QByteArray(
                   "POST /api/dnd HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                   "Transfer-Encoding: chunked\r\n\r\n")
            << QByteArray("100001\r\n") << QByteArray(1024 * 1024, 'x');
        // 0x80000 is 512 KiB and allowed. The next size line, 0x80001, brings the sum to 1 MiB and
        // one byte.
        QTest::newRow("a chunked body that passes 1 MiB in its second chunk")
            << QByteArray("POST /api/dnd HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n")
            << "80000\r\n" + QByteArray(0x80000, 'x') + "\r\n80001\r\n"
            << QByteArray(1024 * 1024, 'x');
    }

    // Awaits the refusal first and only then sends body data, while watching how much memory the
    // process holds.
    void largeBodyRefusedBeforeItIsSent()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, bodyStart);
        QFETCH(QByteArray, filler);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(QUrl(m_baseUrl).port()));
        // The socket need not be connected yet, as Qt buffers the data until it is.
        socket.write(head + bodyStart);
        QVERIFY(flush(socket));

        const QByteArray answer = rawAnswer(socket);
        QVERIFY2(answer.startsWith("HTTP/1.1 413 "), answer.left(200).constData());
        const qsizetype headEnd = answer.indexOf("\r\n\r\n");
        // Lower-cased before the search, because the spelling of header names is free.
        QVERIFY(answer.left(headEnd).toLower().contains("\r\ncontent-type: application/json"));
        QCOMPARE(QJsonDocument::fromJson(answer.mid(headEnd + 4)).object().value("error").toString(),
                 QStringLiteral("Begäran är för stor (högst 1 MiB)"));

        // A peer that sends the body anyway has it read and dropped, not kept.
        const qint64 before = allocatedBytes();
        // Without a working counter the growth check below would prove nothing.
        QVERIFY(before > 0);
        // The number of 1 MiB filler blocks to send, so 64 MiB in all.
        constexpr int SentMiB = 64;
        for (int i = 0; i < SentMiB && socket.state() == QAbstractSocket::ConnectedState; ++i) {
            socket.write(filler);
            // Each block is flushed before the next is written. Blocks waiting in this socket
            // would otherwise count as growth, since client and server share the process.
            QVERIFY(flush(socket));
        }
        // The connection is still open, so the loop ran to its end and the server did take the
        // data.
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
        const qint64 grown = allocatedBytes() - before;
        // The bound is 32 MiB, half of what was sent: wide enough for ordinary buffers, but too
        // small for a server that keeps the body.
        QVERIFY2(grown < SentMiB / 2 * 1024 * 1024, qPrintable(QString::number(grown)));
        QCOMPARE(m_http->get(QStringLiteral("/api/status"), token("viewer")).status, 200);
    }

    // Reasons and comments have a bound, counted without the white space around them.
    void longNotesRefused_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");

        // 500 characters, the longest text that is accepted.
        const QString longest(500, QLatin1Char('x'));
        QTest::newRow("reason of the longest length") << "reason" << longest << 200;
        // 504 characters as sent but 500 once trimmed, so it must pass.
        QTest::newRow("reason of the longest length with spaces around") << "reason"
                                                                         << "  " + longest + "  " << 200;
        QTest::newRow("reason one character too long") << "reason" << longest + "x" << 400;
        QTest::newRow("reason of a million characters")
            << "reason" << QString(1000000, QLatin1Char('x')) << 400;
        QTest::newRow("comment of the longest length") << "comment" << longest << 200;
        QTest::newRow("comment one character too long") << "comment" << longest + "å" << 400;
    }

    // Sends the text either as the reason of a quiet period or as an acknowledgement comment. An
    // accepted text has to show in the documents, and a refused one must leave no trace.
    void longNotesRefused()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(int, expected);
        Answer answer;
        if (field == QLatin1String("reason")) {
            // QUrlQuery does the escaping here, which keeps the spaces around the text intact on
            // the way.
            QUrlQuery form;
            form.addQueryItem(QStringLiteral("scope"), QStringLiteral("host"));
            form.addQueryItem(QStringLiteral("host_id"), QStringLiteral("3"));
            form.addQueryItem(QStringLiteral("reason"), text);
            answer = m_http->postForm(QStringLiteral("/api/dnd"), token("operator"),
                                      form.toString(QUrl::FullyEncoded).toUtf8());
        } else {
            // The check has to be in trouble first, or the acknowledgement would be refused with
            // 409 whatever the comment's length.
            QCOMPARE(force(QStringLiteral("p:1:1"), "critical"), 200);
            answer = m_http->postJson(QStringLiteral("/api/hosts/1/plugins/1/acknowledge"), token("operator"),
                                      {{"comment", text}});
        }
        QCOMPARE(answer.status, expected);
        const QJsonObject tree = treeDocument();
        if (expected == 200) {
            QCOMPARE(answer.json().value("ok").toBool(), true);
            const QString shown =
                field == QLatin1String("reason")
                    ? byKey(tree, QStringLiteral("p:3:1")).value("suppressed_reason").toString()
                    : newestAlarm().value("ack_comment").toString();
            // The text is stored without the white space around it, not merely measured without
            // it.
            QCOMPARE(shown, text.trimmed());
            return;
        }
        // The message begins with the field's name as sent, so the same rule serves reason and
        // comment.
        QCOMPARE(answer.errorText(), QStringLiteral("%1 får vara högst 500 tecken").arg(field));
        // Nothing of it was taken in.
        QVERIFY(m_http->get(QStringLiteral("/api/dnd"), token("viewer"))
                    .json()
                    .value("sessions")
                    .toArray()
                    .isEmpty());
        QVERIFY(!byKey(tree, QStringLiteral("p:1:1")).value("acknowledged").toBool());
    }

    // A bare plus is a space, while %2B is a real plus sign. A decoder therefore has to replace
    // the pluses before it undoes the escapes. %C3%A4 is the UTF-8 form of the letter ä.
    void formPlusReadsAsSpace()
    {
        const Answer created = m_http->postForm(QStringLiteral("/api/dnd"), token("admin"),
                                                "scope=host&host_id=2&reason=Byte+av+fl%C3%A4kt%2B1");
        QCOMPARE(created.status, 200);
        QCOMPARE(api("viewer").dndSessions().first().toObject().value(QLatin1String("reason")).toString(),
                 QStringLiteral("Byte av fläkt+1"));
    }
    // Follows a failing check from its first failure to a hard state, comparing the tree, the
    // problem list and the alarm log at each run, then checks how far a host recheck reaches.
    void recheckCountsAttempts()
    {
        // ping has three attempts: soft twice, hard at the third failed run.
        QCOMPARE(force(QStringLiteral("p:1:1"), "critical"), 200);
        for (int run = 1; run <= 3; ++run) {
            // Forcing the result already counted as the first failed run, so the rechecks begin
            // with the second.
            if (run > 1) {
                const QJsonObject recheck = api("operator").recheckPlugin(1, 1);
                QCOMPARE(recheck.value(QLatin1String("status")).toString(), QStringLiteral("critical"));
            }
            const QJsonObject item = byKey(treeDocument(), QStringLiteral("p:1:1"));
            QCOMPARE(item.value(QLatin1String("consecutive_failures")).toInt(), run);
            QCOMPARE(item.value(QLatin1String("max_attempts")).toInt(), 3);
            QCOMPARE(item.value(QLatin1String("hard")).toBool(), run == 3);
            QCOMPARE(problem(statusDocument(), QStringLiteral("p:1:1")).value(QLatin1String("hard")).toBool(),
                     run == 3);
            const QJsonObject alarm = newestAlarm();
            QCOMPARE(alarm.value(QLatin1String("hard")).toBool(), run == 3);
            // The notification belongs to the hard state: the alarm is in the log from the first
            // failure, but marked as notified only at the third.
            QCOMPARE(alarm.value(QLatin1String("notified")).toBool(), run == 3);
        }
        // Three failed runs in a row are one alarm and not three.
        QCOMPARE(api("viewer").alarmlog(1, 100, true, QString()).value(QLatin1String("total")).toInt(), 1);

        // A host recheck runs every check of that host, and only those.
        QCOMPARE(force(QStringLiteral("p:1:2"), "warning"), 200);
        // Host 1 has two checks, ping and disk, and the answer counts how many were run.
        QCOMPARE(api("admin").recheckHost(1).value(QLatin1String("rechecked")).toInt(), 2);
        const QJsonObject tree = treeDocument();
        // This was the fourth failed run for ping, but the count stops at max_attempts.
        QCOMPARE(byKey(tree, QStringLiteral("p:1:1")).value(QLatin1String("consecutive_failures")).toInt(),
                 3);
        // disk allows one attempt, so its failure is hard at once.
        QVERIFY(byKey(tree, QStringLiteral("p:1:2")).value(QLatin1String("hard")).toBool());
        QCOMPARE(byKey(tree, QStringLiteral("p:2:1")).value(QLatin1String("status")).toString(),
                 QStringLiteral("ok"));
        QCOMPARE(outcomeOf([&] { api("admin").recheckHost(99); }).status, 404);
    }
    // An item that no longer gives readings keeps its last status for two steps and turns stale at
    // the third. The steps are made by hand, so the test does not depend on time.
    void offlineItemTurnsStale()
    {
        const QString key = QStringLiteral("sp:12");
        // Taken before the item goes offline, to compare with after each step.
        const QJsonValue collected = byKey(treeDocument(), key).value(QLatin1String("collected_at"));
        QVERIFY(serverTime(collected).isValid());
        QCOMPARE(force(key, "offline"), 200);
        for (int tick = 1; tick <= 3; ++tick) {
            QCOMPARE(control("tick"), 200);
            const QJsonObject item = byKey(treeDocument(), key);
            QCOMPARE(item.value(QLatin1String("status")).toString(),
                     tick < 3 ? QStringLiteral("ok") : QStringLiteral("stale"));
            // The time stays that of the last real reading. If it moved, clients would take old
            // data for fresh.
            QCOMPARE(item.value(QLatin1String("collected_at")), collected);
        }
        const QJsonObject status = statusDocument();
        QCOMPARE(problem(status, key).value(QLatin1String("status")).toString(), QStringLiteral("stale"));
        QCOMPARE(status.value(QLatin1String("summary")).toObject().value(QLatin1String("stale")).toInt(), 1);
        // A single stale port is enough to make the overall status stale, as everything else is
        // ok.
        QCOMPARE(status.value(QLatin1String("status")).toString(), QStringLiteral("stale"));
        QCOMPARE(byId(treeDocument(), "groups", 1).value(QLatin1String("status")).toString(),
                 QStringLiteral("stale"));

        // Gives the item back to the simulation; the next step brings a reading again and ends the
        // stale state.
        QCOMPARE(force(key, "auto"), 200);
        QCOMPARE(control("tick"), 200);
        QCOMPARE(byKey(treeDocument(), key).value(QLatin1String("status")).toString(), QStringLiteral("ok"));
    }

    // The rows share one history of 17 alarms, five mixed ones followed by twelve on sw01, made
    // anew for each row by the test function.
    void alarmLogPagingAndSearch_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("q");
        // Counts all alarms that match the filter, not just those on the page.
        QTest::addColumn<int>("total");
        // The page the server says it gave, which differs from the one asked for when that lies
        // past the end.
        QTest::addColumn<int>("answered");
        QTest::addColumn<QStringList>("expected"); // host/target of each item, in order

        // 17 alarms at five a page make four pages, with two alarms on the last. As the newest
        // come first, those two are the oldest.
        const QStringList fivePings(5, QStringLiteral("sw01/ping"));
        const QStringList oldest{"DB-Server/ping", "web01/ping"};
        QTest::newRow("first page, newest first") << 1 << 5 << false << "" << 17 << 1 << fivePings;
        QTest::newRow("last page is partial") << 4 << 5 << false << "" << 17 << 4 << oldest;
        // Page 9 does not exist, so page 4 is answered under its own number instead of an empty
        // page.
        QTest::newRow("page past the end answers the last page")
            << 9 << 5 << false << "" << 17 << 4 << oldest;
        // The three alarms of the history that never get an "ok", in reverse order of their start.
        QTest::newRow("open alarms only")
            << 1 << 100 << true << "" << 3 << 1 << QStringList{"lab/disk", "web01/disk", "DB-Server/ping"};
        QTest::newRow("host name in another case")
            << 1 << 100 << false << "WEB01" << 2 << 1 << QStringList{"web01/disk", "web01/ping"};
        QTest::newRow("check name in another case")
            << 1 << 100 << false << "DiSk" << 2 << 1 << QStringList{"lab/disk", "web01/disk"};
        QTest::newRow("port name with slashes")
            << 1 << 100 << false << "gi1/0/1" << 1 << 1 << QStringList{"sw01/Gi1/0/1"};
        QTest::newRow("part of a name with a dash")
            << 1 << 100 << false << "b-s" << 1 << 1 << QStringList{"DB-Server/ping"};
        QTest::newRow("search and open only together")
            << 1 << 100 << true << "web" << 1 << 1 << QStringList{"web01/disk"};
        // Even an empty result is on page 1, not page 0.
        QTest::newRow("nothing matches") << 1 << 100 << false << "zzz" << 0 << 1 << QStringList{};
    }

    void alarmLogPagingAndSearch()
    {
        QFETCH(int, page);
        QFETCH(int, limit);
        QFETCH(bool, active);
        QFETCH(QString, q);
        QFETCH(int, total);
        QFETCH(int, answered);
        QFETCH(QStringList, expected);

        // Oldest first: two alarms that clear, three that stay open, and twelve short ones on sw01.
        const std::pair<const char *, QStringList> history[] = {
            {"p:1:1", {"critical", "ok"}}, {"p:2:1", {"warning"}}, {"p:1:2", {"critical"}},
            {"sp:11", {"critical", "ok"}}, {"p:4:2", {"unknown"}},
        };
        // A failing result opens an alarm and "ok" closes it, so the five items give five alarms,
        // of which two are closed.
        for (const auto &[key, results] : history) {
            for (const QString &result : results)
                QCOMPARE(force(QLatin1String(key), qPrintable(result)), 200);
        }
        // Each round opens and closes one alarm on the same check, so a recovered check gets a new
        // entry the next time it fails.
        for (int i = 0; i < 12; ++i) {
            QCOMPARE(force(QStringLiteral("p:3:1"), "critical"), 200);
            QCOMPARE(force(QStringLiteral("p:3:1"), "ok"), 200);
        }

        const QJsonObject document = api("viewer").alarmlog(page, limit, active, q);
        QCOMPARE(document.value(QLatin1String("total")).toInt(), total);
        QCOMPARE(document.value(QLatin1String("page")).toInt(), answered);
        QStringList seen;
        // Starts at the largest value, so the first id passes the comparison whatever it is.
        qint64 previousId = std::numeric_limits<qint64>::max();
        for (const QJsonValue &value : document.value(QLatin1String("items")).toArray()) {
            const QJsonObject alarm = value.toObject();
            seen.append(alarm.value(QLatin1String("host_name")).toString() + QLatin1Char('/') +
                        alarm.value(QLatin1String("target_name")).toString());
            const qint64 id = alarm.value(QLatin1String("id")).toInteger();
            // Strictly falling ids show that the order is newest first and that no alarm comes
            // twice, even when several started in the same second.
            QVERIFY(id < previousId);
            previousId = id;
            QVERIFY(serverTime(alarm.value(QLatin1String("started_at"))).isValid());
            const QJsonValue cleared = alarm.value(QLatin1String("cleared_at"));
            QVERIFY(cleared.isNull() || serverTime(cleared).isValid());
            // With the filter for open alarms on, none of them may have a cleared time.
            QVERIFY(!active || cleared.isNull());
        }
        QCOMPARE(seen, expected);
    }
    void metricSeries_data()
    {
        QTest::addColumn<int>("hostId");
        QTest::addColumn<int>("pluginId");
        QTest::addColumn<int>("portId");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("hours");
        QTest::addColumn<QString>("unit");
        // Every point must lie between these two bounds, ends included.
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");

        QTest::newRow("check over one hour")
            << 1 << 1 << 0 << QStringList{"rtt", "loss"} << "rtt" << 1 << "ms" << 1.0 << 20.0;
        QTest::newRow("check over thirty days")
            << 2 << 1 << 0 << QStringList{"rtt", "loss"} << "loss" << 720 << "%" << 0.0 << 5.0;
        QTest::newRow("odd number of hours")
            << 1 << 2 << 0 << QStringList{"used"} << "used" << 5 << "%" << 40.0 << 90.0;
        QTest::newRow("port traffic over a day")
            << 3 << 0 << 11 << QStringList{"in", "out"} << "in" << 24 << "bps" << 1e5 << 5e8;
        // A million hours are over a hundred years, so the answer is held to the 400 days that the
        // test function counts as kept.
        QTest::newRow("more hours than are kept")
            << 3 << 0 << 12 << QStringList{"in", "out"} << "out" << 1000000 << "bps" << 1e5 << 2e8;
    }

    // Reads the labels, then one series, and checks its number of points, order, values and the
    // time it covers. Five hours, for example, must give 300 points.
    void metricSeries()
    {
        QFETCH(int, hostId);
        QFETCH(int, pluginId);
        QFETCH(int, portId);
        QFETCH(QStringList, labels);
        QFETCH(QString, label);
        QFETCH(int, hours);
        QFETCH(QString, unit);
        QFETCH(double, low);
        QFETCH(double, high);

        QStringList offered;
        const QJsonObject labelDocument = api("viewer").metricLabels(hostId, pluginId, portId);
        for (const QJsonValue &value : labelDocument.value(QLatin1String("labels")).toArray())
            offered.append(value.toString());
        // The lists are compared whole, so the order of the labels counts too.
        QCOMPARE(offered, labels);

        // Taken before the request, as the mark the last point has to lie close to.
        const QDateTime asked = QDateTime::currentDateTimeUtc();
        const QJsonObject series = api("viewer").metricSeries(hostId, pluginId, portId, label, hours);
        QCOMPARE(series.value(QLatin1String("unit")).toString(), unit);
        const QJsonArray points = series.value(QLatin1String("points")).toArray();
        QVERIFY(points.size() >= 2);
        // One point a minute up to a month; longer periods are thinned to a month's worth.
        if (hours <= 720)
            QCOMPARE(points.size(), qsizetype(hours) * 60);
        else
            QVERIFY(points.size() <= 720 * 60);
        QDateTime previous;
        double largest = 0;
        for (const QJsonValue &value : points) {
            const QJsonObject point = value.toObject();
            const QDateTime t = serverTime(point.value(QLatin1String("t")));
            QVERIFY2(t.isValid(), qPrintable(point.value(QLatin1String("t")).toString()));
            // Times must rise strictly, so two points in the same second would fail. The first
            // point has nothing to be compared with.
            QVERIFY(!previous.isValid() || t > previous);
            previous = t;
            QVERIFY(point.value(QLatin1String("v")).isDouble());
            const double v = point.value(QLatin1String("v")).toDouble();
            QVERIFY2(v >= low && v <= high, qPrintable(QString::number(v)));
            largest = qMax(largest, v);
        }
        // After the loop, previous holds the time of the last point.
        const qint64 span = serverTime(points.first().toObject().value(QLatin1String("t"))).secsTo(previous);
        // The asked hours, but at most 400 days of 24 hours. One hour gives 3600 seconds.
        const qint64 kept = qint64(qMin(hours, 24 * 400)) * 3600;
        // The points fill the period without reaching its full length: 60 points a minute apart
        // span 59 minutes, or 3540 seconds.
        QVERIFY(span < kept);
        // At least nine tenths of the period must be covered; for one hour that is 3240 seconds.
        QVERIFY(span >= kept * 9 / 10);
        // The series has to end near the present. The margin grows with the period, because
        // thinned points lie further apart: for one hour it is 36 + 120 = 156 seconds.
        QVERIFY(qAbs(previous.secsTo(asked)) <= kept / 100 + 120);
        if (unit == QLatin1String("bps"))
            QVERIFY(largest >= 1e6); // port traffic reaches megabits
    }
    void badInputIsRefusedAndServingGoesOn_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("expected");

        const QByteArray json("application/json");
        const QByteArray form("application/x-www-form-urlencoded");
        QTest::newRow("login with malformed JSON")
            << QByteArray("POST") << "/api/auth/login" << json << QByteArray("{\"username\":") << 400;
        // Valid JSON, but the endpoint needs an object, so it is refused like broken JSON.
        QTest::newRow("login with a JSON array")
            << QByteArray("POST") << "/api/auth/login" << json << QByteArray("[\"admin\"]") << 400;
        // A value of the wrong type is refused as bad input; it is not converted to text and tried
        // as a name.
        QTest::newRow("login with a number as name") << QByteArray("POST") << "/api/auth/login" << json
                                                     << QByteArray(R"({"username":5,"password":"x"})") << 400;
        QTest::newRow("login without password") << QByteArray("POST") << "/api/auth/login" << json
                                                << QByteArray(R"({"username":"admin"})") << 400;
        QTest::newRow("acknowledge with malformed JSON")
            << QByteArray("POST") << "/api/hosts/1/plugins/1/acknowledge" << json << QByteArray("{oops}")
            << 400;
        QTest::newRow("acknowledge with a number as comment")
            << QByteArray("POST") << "/api/hosts/1/plugins/1/acknowledge" << json
            << QByteArray(R"({"comment":1})") << 400;
        QTest::newRow("form with a broken escape") << QByteArray("POST") << "/api/dnd" << form
                                                   << QByteArray("scope=host&host_id=1&reason=%zz") << 400;
        // The escape itself is well formed, but a byte of 0xFF never occurs in UTF-8.
        QTest::newRow("form that is not UTF-8") << QByteArray("POST") << "/api/dnd" << form
                                                << QByteArray("scope=host&host_id=1&reason=%FF") << 400;
        QTest::newRow("minutes that are not a number")
            << QByteArray("POST") << "/api/dnd" << form << QByteArray("scope=host&host_id=1&minutes=abc")
            << 400;
        QTest::newRow("negative minutes") << QByteArray("POST") << "/api/dnd" << form
                                          << QByteArray("scope=host&host_id=1&minutes=-5") << 400;
        QTest::newRow("unknown scope")
            << QByteArray("POST") << "/api/dnd" << form << QByteArray("scope=group&host_id=1") << 400;
        QTest::newRow("dnd for an unknown host")
            << QByteArray("POST") << "/api/dnd" << form << QByteArray("scope=host&host_id=99") << 404;
        // Port 11 belongs to host 3. When a host is given along with the port, the two have to
        // agree.
        QTest::newRow("port under another host") << QByteArray("POST") << "/api/dnd" << form
                                                 << QByteArray("scope=port&host_id=1&port_id=11") << 404;
        QTest::newRow("unsupported content type")
            << QByteArray("POST") << "/api/dnd" << QByteArray("text/plain") << QByteArray("scope=host")
            << 415;
        QTest::newRow("alarm log page 0")
            << QByteArray("GET") << "/api/alarmlog?page=0" << QByteArray() << QByteArray() << 400;
        QTest::newRow("alarm log limit as text")
            << QByteArray("GET") << "/api/alarmlog?limit=many" << QByteArray() << QByteArray() << 400;
        QTest::newRow("series without label")
            << QByteArray("GET") << "/api/hosts/1/plugins/1/metrics/data?hours=1" << QByteArray()
            << QByteArray() << 400;
        QTest::newRow("series for 0 hours")
            << QByteArray("GET") << "/api/hosts/1/plugins/1/metrics/data?label=rtt&hours=0" << QByteArray()
            << QByteArray() << 400;
        QTest::newRow("series for text hours")
            << QByteArray("GET") << "/api/hosts/1/plugins/1/metrics/data?label=rtt&hours=x" << QByteArray()
            << QByteArray() << 400;
        QTest::newRow("series of an unknown label")
            << QByteArray("GET") << "/api/hosts/1/plugins/1/metrics/data?label=nope&hours=1" << QByteArray()
            << QByteArray() << 404;
        QTest::newRow("metrics of a port under another host")
            << QByteArray("GET") << "/api/hosts/1/switch-ports/11/metrics" << QByteArray() << QByteArray()
            << 404;
        QTest::newRow("metrics of an unknown check")
            << QByteArray("GET") << "/api/hosts/1/plugins/9/metrics" << QByteArray() << QByteArray() << 404;
        QTest::newRow("unknown path")
            << QByteArray("GET") << "/api/nothing" << QByteArray() << QByteArray() << 404;
        QTest::newRow("trailing slash")
            << QByteArray("GET") << "/api/status/" << QByteArray() << QByteArray() << 404;
        // 4294967297 is 2^32 + 1. Cut down to 32 bits it would be 1 and recheck a host that
        // exists.
        QTest::newRow("id that wraps past 32 bits")
            << QByteArray("POST") << "/api/hosts/4294967297/recheck" << QByteArray() << QByteArray() << 404;
        // 2147483648 is 2^31, one more than a signed 32-bit number can hold.
        QTest::newRow("id beyond the 32-bit range")
            << QByteArray("POST") << "/api/hosts/2147483648/recheck" << QByteArray() << QByteArray() << 404;
        QTest::newRow("negative id") << QByteArray("POST") << "/api/hosts/-1/recheck" << QByteArray()
                                     << QByteArray() << 404;
        // An id has just one accepted spelling, so "01" does not stand for host 1.
        QTest::newRow("id with a leading zero")
            << QByteArray("POST") << "/api/hosts/01/recheck" << QByteArray() << QByteArray() << 404;
        QTest::newRow("id that is not a number")
            << QByteArray("POST") << "/api/hosts/one/recheck" << QByteArray() << QByteArray() << 404;
        // A known path with the wrong method answers 404, the same as a path that does not exist.
        QTest::newRow("GET on a POST endpoint")
            << QByteArray("GET") << "/api/auth/login" << QByteArray() << QByteArray() << 404;
        QTest::newRow("POST on a GET endpoint")
            << QByteArray("POST") << "/api/status" << QByteArray() << QByteArray() << 404;
        QTest::newRow("DELETE") << QByteArray("DELETE") << "/api/dnd/1" << QByteArray() << QByteArray()
                                << 404;
        // The text alone fills 1 MiB, and the JSON around it adds 14 bytes.
        QTest::newRow("body over 1 MiB") << QByteArray("POST") << "/api/hosts/1/plugins/1/acknowledge" << json
                                         << ("{\"comment\":\"" + QByteArray(1024 * 1024, 'x') + "\"}") << 413;
    }

    // Sends each request as admin, so that a missing right cannot be the reason for a refusal. The
    // server must then still answer an ordinary request.
    void badInputIsRefusedAndServingGoesOn()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, expected);

        const Answer answer = m_http->send(method, path, token("admin"), body, contentType);
        QCOMPARE(answer.status, expected);
        QCOMPARE(answer.contentType, QByteArray("application/json"));
        QVERIFY(!answer.errorText().isEmpty());
        QCOMPARE(m_http->get(QStringLiteral("/api/status"), token("viewer")).status, 200);
    }

    // Makes the next requests fail on demand, to see how the client reports it and that the server
    // does not act on a request it fails.
    void failNextRequests()
    {
        // The fault covers two requests and then ends by itself, so the third one succeeds.
        QCOMPARE(control("fail", {{"count", 2}, {"status", 503}, {"error", "Underhåll pågår"}}), 200);
        for (int i = 0; i < 2; ++i) {
            const Outcome failed = outcomeOf([&] { api("viewer").status(); });
            QCOMPARE(failed.status, 503);
            QCOMPARE(failed.message, QStringLiteral("Underhåll pågår"));
        }
        QCOMPARE(outcomeOf([&] { api("viewer").status(); }).status, 200);

        // Without a text the answer is an empty object, and a failed action is not carried out.
        QCOMPARE(force(QStringLiteral("p:2:1"), "critical"), 200);
        QCOMPARE(control("fail", {{"count", 1}, {"status", 500}}), 200);
        const Outcome bare = outcomeOf([&] { api("admin").acknowledge(2, 1, 0, QString()); });
        QCOMPARE(bare.status, 500);
        // With no error text in the answer, the client makes its message from the status.
        QCOMPARE(bare.message, QStringLiteral("HTTP 500"));
        // The acknowledgement was answered with 500, so the problem must still be unacknowledged.
        QVERIFY(!problem(statusDocument(), QStringLiteral("p:2:1"))
                     .value(QLatin1String("acknowledged"))
                     .toBool());
        // A 401 ends a session the way an expired token does.
        QCOMPARE(control("fail", {{"count", 1}, {"status", 401}}), 200);
        QVERIFY(outcomeOf([&] { api("viewer").treeStatus(); }).authError);
        // 299 is not an error status, so the control endpoint refuses it and no fault is set.
        QCOMPARE(control("fail", {{"count", 1}, {"status", 299}}), 400);
    }
    void delayAnswers()
    {
        // Only the next answer is held back, by 800 ms; the one after it has to come at once.
        QCOMPARE(control("delay", {{"ms", 800}, {"count", 1}}), 200);
        const Answer slow = m_http->get(QStringLiteral("/api/status"), token("viewer"));
        QCOMPARE(slow.status, 200);
        // Somewhat less than the 800 ms asked for, as timers may fire a little early.
        QVERIFY2(slow.elapsedMs >= 700, qPrintable(QString::number(slow.elapsedMs)));
        const Answer fast = m_http->get(QStringLiteral("/api/status"), token("viewer"));
        QCOMPARE(fast.status, 200);
        QVERIFY2(fast.elapsedMs < 800, qPrintable(QString::number(fast.elapsedMs)));
    }

    // Shows both ends of a held request: a client that gives up waiting, and one that waits until
    // the faults are reset.
    void stallUntilReset()
    {
        QCOMPARE(control("stall", {{"count", 1}}), 200);
        // The short timeout of 300 ms ends the wait. No answer came, so the status is 0 and an
        // error is set.
        const Answer stalled =
            m_http->send("GET", QStringLiteral("/api/status"), token("viewer"), {}, {}, 300);
        QCOMPARE(stalled.status, 0);
        QVERIFY(stalled.error != QNetworkReply::NoError);
        // The stall was for a single request, so the next one is answered as usual.
        QCOMPARE(m_http->get(QStringLiteral("/api/status"), token("viewer")).status, 200);

        // A held request is answered, and carried out, once the faults are reset.
        QCOMPARE(control("stall", {{"count", 1}}), 200);
        // Sent while the stall is waiting for its request. Control requests are neither held nor
        // counted, so the stall is left for the acknowledgement.
        QCOMPARE(force(QStringLiteral("p:2:1"), "critical"), 200);
        // Started without finish(), which would wait for an answer that comes only after the reset
        // further down.
        QNetworkReply *pending =
            m_http->start("POST", QStringLiteral("/api/hosts/2/plugins/1/acknowledge"), token("operator"));
        // start() merely queues the request, so poll until the server reports it as held. Checking
        // sooner could find the item unacknowledged just because the request had not arrived.
        QTRY_COMPARE(
            m_http->get(QStringLiteral("/_control/state")).json().value(QLatin1String("held")).toInt(), 1);
        QVERIFY(!pending->isFinished());
        QVERIFY(!problem(statusDocument(), QStringLiteral("p:2:1"))
                     .value(QLatin1String("acknowledged"))
                     .toBool());
        QCOMPARE(control("reset"), 200);
        QCOMPARE(Http::finish(pending).status, 200);
        // The action takes effect when the request is let go, not when it came in.
        QVERIFY(
            problem(statusDocument(), QStringLiteral("p:2:1")).value(QLatin1String("acknowledged")).toBool());
    }

    // After this the clients still hold their tokens, but the server knows none of them, so the
    // next call of each role must end as an authentication error with a text.
    void revokeAllTokens()
    {
        QCOMPARE(control("revoke-tokens"), 200);
        for (const char *user : {"admin", "operator", "viewer"}) {
            const Outcome after = outcomeOf([&] { api(user).me(); });
            QVERIFY(after.authError);
            QVERIFY(!after.message.isEmpty());
        }
    }
    // The version can change while sessions stay open. Both documents that carry it have to follow
    // without a new login.
    void changeServerVersion()
    {
        QCOMPARE(statusDocument().value(QLatin1String("server_version")).toString(),
                 QStringLiteral("1.0.17"));
        QCOMPARE(control("server-version", {{"version", "2.0.0"}}), 200);
        QCOMPARE(statusDocument().value(QLatin1String("server_version")).toString(), QStringLiteral("2.0.0"));
        QCOMPARE(api("viewer").me().value(QLatin1String("server_version")).toString(),
                 QStringLiteral("2.0.0"));
    }
    // Steps have to stop while the simulation is paused, a step asked for by hand still has to
    // work, and steps go on once it is resumed.
    void pauseStopsTheSimulation()
    {
        // Replaces the server from init() with one that steps every 50 ms, so that its own steps
        // can be seen.
        startServer(fixture(), 0.05);
        auto ticks = [this]() {
            return m_http->get(QStringLiteral("/_control/state"))
                .json()
                .value(QLatin1String("ticks"))
                .toInt();
        };
        const int first = ticks();
        // Shows first that steps come by themselves; a count that never moved would pass the pause
        // check for the wrong reason.
        QTRY_VERIFY(ticks() >= first + 2);
        QCOMPARE(control("pause", {{"paused", true}}), 200);
        // Read after the pause is confirmed, so a step made just before it is already included.
        const int paused = ticks();
        // Ten step intervals pass without a step.
        QTest::qWait(500);
        QCOMPARE(ticks(), paused);
        QCOMPARE(control("tick"), 200);
        // Exactly one more: the step by hand works during a pause and does not end it.
        QCOMPARE(ticks(), paused + 1);
        QCOMPARE(control("pause", {{"paused", false}}), 200);
        // The step by hand accounts for one, so the count gets past this mark only with further
        // steps of the server's own.
        QTRY_VERIFY(ticks() > paused + 2);
    }

    // Starts the server with control set to false. The control paths then answer 404 like unknown
    // ones, and the refused revocation leaves the sessions alive.
    void controlIsOffByDefault()
    {
        startServer(fixture(), 3600, false);
        QCOMPARE(m_http->get(QStringLiteral("/_control/state")).status, 404);
        QCOMPARE(control("revoke-tokens"), 404);
        QCOMPARE(m_http->get(QStringLiteral("/api/auth/me"), token("admin")).status, 200);
    }

    // Counts the statuses in the tree afresh and compares them with the summary, the problem list,
    // the hosts and the overall status. Runs on the default scenario rather than the fixture.
    void summaryAgreesWithTree()
    {
        QString error;
        const auto scenario = Scenario::load(defaultScenarioPath(), &error);
        QVERIFY2(scenario, qPrintable(error));
        startServer(*scenario);
        // Some acknowledged and silenced problems, so those cannot skew the counts either.
        const QJsonArray open = statusDocument().value(QLatin1String("problems")).toArray();
        // The scenario must have problems from the start, as the first one's host is silenced
        // next.
        QVERIFY(!open.isEmpty());
        const QJsonObject first = open.first().toObject();
        QCOMPARE(m_http
                     ->postForm(QStringLiteral("/api/dnd"), token("admin"),
                                QByteArray("scope=host&host_id=") +
                                    QByteArray::number(first.value(QLatin1String("host_id")).toInt()))
                     .status,
                 200);

        // The two documents come from separate requests and can be compared because no step falls
        // in between at the default interval.
        const QJsonObject status = statusDocument();
        const QJsonObject tree = treeDocument();
        QHash<QString, int> counted;
        QSet<QString> notOk;
        QHash<int, QString> worstOfHost;
        // From the mildest to the worst, with the place in the list as the rank. Stale is last and
        // so outranks critical.
        const QStringList ranking{"ok", "pending", "unknown", "warning", "critical", "stale"};
        int total = 0;
        for (const char *array : {"plugins", "ports"}) {
            for (const QJsonValue &value : tree.value(QLatin1String(array)).toArray()) {
                const QJsonObject item = value.toObject();
                const QString word = item.value(QLatin1String("status")).toString();
                QVERIFY(ranking.contains(word));
                ++counted[word];
                ++total;
                if (word != QLatin1String("ok"))
                    notOk.insert(itemKey(item));
                const int host = item.value(QLatin1String("host_id")).toInt();
                // A host that has no entry yet counts as ok, so only something worse than ok is
                // stored.
                if (ranking.indexOf(word) > ranking.indexOf(worstOfHost.value(host, QStringLiteral("ok"))))
                    worstOfHost[host] = word;
            }
        }
        const QJsonObject summary = status.value(QLatin1String("summary")).toObject();
        // Goes through all known words. One that does not occur in the tree is counted as 0, and
        // the summary has to agree.
        for (const QString &word : ranking)
            QCOMPARE(summary.value(word).toInt(), counted.value(word));
        QCOMPARE(summary.value(QLatin1String("total")).toInt(), total);

        QSet<QString> problems;
        for (const QJsonValue &value : status.value(QLatin1String("problems")).toArray()) {
            const QJsonObject entry = value.toObject();
            problems.insert(itemKey(entry));
            QVERIFY(entry.value(QLatin1String("hard")).isBool());
            QVERIFY(entry.value(QLatin1String("acknowledged")).isBool());
            QVERIFY(entry.value(QLatin1String("dnd")).isBool());
            QVERIFY(!entry.value(QLatin1String("host_name")).toString().isEmpty());
            const bool port = !entry.value(QLatin1String("port_id")).isNull();
            // A port's entry must have a null plugin_id, and a check's entry must have a plugin
            // name to show.
            QVERIFY(port ? entry.value(QLatin1String("plugin_id")).isNull()
                         : !entry.value(QLatin1String("plugin_name")).toString().isEmpty());
        }
        // Equal sets rule out both a problem missing from the list and an item in it that is ok.
        // The silenced ones have to be there too.
        QCOMPARE(problems, notOk);

        QString overall = QStringLiteral("ok");
        for (const QJsonValue &value : tree.value(QLatin1String("hosts")).toArray()) {
            const QJsonObject host = value.toObject();
            // A host without any checks or ports is expected to be ok.
            const QString worst =
                worstOfHost.value(host.value(QLatin1String("id")).toInt(), QStringLiteral("ok"));
            QCOMPARE(host.value(QLatin1String("status")).toString(), worst);
            if (ranking.indexOf(worst) > ranking.indexOf(overall))
                overall = worst;
        }
        QCOMPARE(status.value(QLatin1String("status")).toString(), overall);
        const QDateTime now = serverTime(status.value(QLatin1String("server_time")));
        // The answer is fresh, so only a few seconds are allowed between the two clocks.
        QVERIFY(qAbs(now.secsTo(QDateTime::currentDateTimeUtc())) < 5);
    }

    // Runs the server program with --issue-token and uses the token from the file as a client
    // would, without logging in. Also checks the file's permissions and what the program prints.
    void issuedTokenFileResumesASession()
    {
        QTemporaryDir dir;
        // The folder names are nested and one has a space, so the part of the argument after the
        // user name must be taken as a path unchanged.
        const QString path = dir.filePath(QStringLiteral("Halvex/Tevra GUI/token"));
        // An old file with loose permissions is replaced, not reused.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old\n");
        old.close();
        // Readable by everybody, which must not carry over to the new token: the mode is expected
        // to be 0600 further down.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);

        QProcess server;
        // With port 0 the test cannot know the address beforehand and learns it from the program's
        // first line.
        server.start(QStringLiteral(TEVRA_DEMO_SERVER_BIN),
                     {"--scenario", fixturePath(), "--port", "0", "--issue-token", "operator:" + path});
        QVERIFY(server.waitForStarted());
        // Besides giving the address, this line is the signal that the token file is ready, since
        // the file is read right after it.
        QTRY_VERIFY(server.canReadLine());
        const QString url = QString::fromUtf8(server.readLine()).trimmed();
        QVERIFY2(
            QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:[1-9][0-9]*$")).match(url).hasMatch(),
            qPrintable(url));

        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // st_mode holds the file type as well, so only the permission bits are compared.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        // Exactly one line break at the end, as a reader of the file may strip just one.
        QVERIFY(content.endsWith('\n') && !content.endsWith("\n\n"));
        const QString issued = QString::fromUtf8(content).trimmed();
        // The same least length as for a token from a login.
        QVERIFY(issued.size() >= 43);

        Http http(url);
        const Answer me = http.get(QStringLiteral("/api/auth/me"), issued);
        QCOMPARE(me.status, 200);
        QCOMPARE(
            me.json().value(QLatin1String("user")).toObject().value(QLatin1String("username")).toString(),
            QStringLiteral("operator"));

        server.terminate();
        QVERIFY(server.waitForFinished(5000));
        // The line with the address has been read already, so nothing else may be left: the
        // program prints that one line and no more.
        const QByteArray rest = server.readAllStandardOutput();
        const QByteArray errors = server.readAllStandardError();
        QVERIFY(rest.isEmpty());
        QVERIFY(errors.isEmpty());
        QVERIFY(!rest.contains(issued.toUtf8()) && !errors.contains(issued.toUtf8()));
    }

    // Real servers run each check when its interval has passed, so between two polls only a few rows'
    // times move; --tick-all runs every check at every step, the worst case for a client.
    void stepsMoveTheTimesOfDueChecksOrOfAll_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<double>("lowest"); // share of rows whose time moved between two trees
        QTest::addColumn<double>("highest");

        // With no option, at most one row in twenty may have moved during the wait.
        QTest::newRow("default") << QStringList{} << 0.0 << 0.05;
        // Not quite all are required to move, which leaves room for rows that get no new reading.
        QTest::newRow("every check at every step") << QStringList{"--tick-all"} << 0.8 << 1.0;
    }

    // Compares the reading times of all rows in two trees taken a moment apart, and works out the
    // share that changed.
    void stepsMoveTheTimesOfDueChecksOrOfAll()
    {
        QFETCH(QStringList, arguments);
        QFETCH(double, lowest);
        QFETCH(double, highest);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("token"));
        QProcess server;
        // A step every 0.2 seconds makes about seven within the wait of 1.5 seconds. No scenario
        // is named, so the program runs the one it uses by default.
        server.start(
            QStringLiteral(TEVRA_DEMO_SERVER_BIN),
            QStringList{"--port", "0", "--seed", "3", "--tick", "0.2", "--issue-token", "viewer:" + path} +
                arguments);
        QVERIFY(server.waitForStarted());
        QTRY_VERIFY(server.canReadLine());
        Http http(QString::fromUtf8(server.readLine()).trimmed());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString viewer = QString::fromUtf8(file.readAll()).trimmed();

        // Collects the times in document order, checks first and then ports, so that the same
        // place in two lists means the same row. The field has a different name for each kind.
        const auto times = [&] {
            const QJsonObject tree = http.get(QStringLiteral("/api/tree/status"), viewer).json();
            QStringList found;
            for (const QJsonValue &check : tree.value(QLatin1String("plugins")).toArray())
                found.append(check.toObject().value(QLatin1String("last_success_at")).toString());
            for (const QJsonValue &port : tree.value(QLatin1String("ports")).toArray())
                found.append(port.toObject().value(QLatin1String("collected_at")).toString());
            return found;
        };
        const QStringList before = times();
        // Several steps, and the clock past the next second: times are written to the second.
        QTest::qWait(1500);
        const QStringList after = times();
        // Rows are compared by position, which makes sense only when both trees have the same
        // number of them.
        QCOMPARE(after.size(), before.size());
        QVERIFY(!after.isEmpty());
        int moved = 0;
        // The comparison gives 0 or 1, so the sum is the number of rows that moved.
        for (qsizetype i = 0; i < after.size(); ++i)
            moved += after.at(i) != before.at(i);
        // The list was checked not to be empty, so this never divides by zero.
        const double share = double(moved) / double(after.size());
        QVERIFY2(share >= lowest && share <= highest, qPrintable(QString::number(share)));
        server.terminate();
        QVERIFY(server.waitForFinished(5000));
    }

    // Each row is one mistake on the command line that has to stop the program at the start.
    void commandLineErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");

        // Port numbers end at 65535.
        QTest::newRow("port out of range") << QStringList{"--port", "70000"};
        QTest::newRow("tick of zero") << QStringList{"--tick", "0"};
        QTest::newRow("generate with three numbers") << QStringList{"--generate", "1,2,3"};
        QTest::newRow("generate with a negative number") << QStringList{"--generate", "1,-2,3,4"};
        QTest::newRow("token for an unknown user")
            << QStringList{"--issue-token", "nobody:/tmp/never-written"};
        // There is no colon and path after the user name, so there is nowhere to write the token.
        QTest::newRow("token without a file") << QStringList{"--issue-token", "admin"};
        QTest::newRow("missing scenario") << QStringList{"--scenario", "/nonexistent/scenario.json"};
        // Only an address is accepted, not a host name that would have to be looked up.
        QTest::newRow("listen on a name") << QStringList{"--listen", "example"};
        QTest::newRow("stray argument") << QStringList{"extra"};
    }

    // A faulty command line must end the program by itself, with an error code and a text on the
    // error stream.
    void commandLineErrors()
    {
        QFETCH(QStringList, arguments);
        QProcess server;
        // Port 0 comes first, so that a row with its own --port adds it after this one. It also
        // keeps the other rows from depending on a fixed port being free.
        server.start(QStringLiteral(TEVRA_DEMO_SERVER_BIN), QStringList{"--port", "0"} + arguments);
        // A program that accepted the arguments would go on serving and fail here when the ten
        // seconds are over.
        QVERIFY(server.waitForFinished(10000));
        QVERIFY(server.exitCode() != 0);
        // Standard output is where a caller reads the address, so it has to stay empty when there
        // is no server.
        QVERIFY(server.readAllStandardOutput().isEmpty());
        QVERIFY(!server.readAllStandardError().trimmed().isEmpty());
        // The unknown user must be noticed before anything is written to the path given with the
        // name.
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/never-written")));
    }
};

// The .moc file has to be included after the class, because a Q_OBJECT class defined in a source
// file gets its meta-object code that way.
TEVRA_TEST_MAIN(TestDemoServer)
#include "tst_demoserver.moc"
