/*
 * Exercises ApiClient over real loopback HTTP against scripted answers, checking both what it
 * sends and what each answer turns into. A test scripts a ScriptedServer or takes a refused port,
 * points a client at it, makes the call and then reads the recorded requests. Results and thrown
 * errors are flattened into an Outcome, so a table row can name the expected kind, status and
 * message. Tree calls run in two forms, whole and streamed into a RecordingReader, and are held to
 * the same results. Replies must be scripted before the call, since the call returns only once it
 * has ended.
 */
#include "apiclient.h"
#include "recordingreader.h"
#include "refusedport.h"
#include "scriptedserver.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <functional>

using Call = std::function<void(ApiClient &)>;
using Read = std::function<QJsonObject(ApiClient &)>;
using Items = QList<QPair<QString, QString>>;
// A type used in QTest::addColumn and QFETCH has to be known to Qt's meta-type system, and these
// declarations must stand at global scope, ahead of the first use. Items needs none, because Qt
// covers its own QList and QPair of known types.
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(Read)
Q_DECLARE_METATYPE(ScriptedReply)

namespace {

const QString TestToken = QStringLiteral("tok-3f9a.Zq");
// Goes with status 0, the mark of a call that got no usable HTTP answer. What follows the prefix
// is the toolkit's own error text, so most tests match only the start and then check that
// something comes after it.
const QString NoAnswerPrefix = QStringLiteral("Kan inte nå servern: ");

// What a call ended with, caught the way the program's callers catch it.
struct Outcome
{
    QString kind; // "object", "ApiError" or "AuthError"
    // Stays -1 when the call returns, because only the catch branches set it. A row expecting
    // "object" therefore expects -1 here, not 200.
    int status = -1;
    QString message;
    QJsonObject object;
};

// Runs the call and turns either of the client's two exception types into data. On success the
// message stays empty; on an error the whole struct is replaced, so the object is empty. An
// exception of another type passes through and fails the test.
Outcome outcomeOf(const std::function<QJsonObject()> &call)
{
    Outcome outcome;
    try {
        // The kind is set only after the call has returned, so a throwing call cannot leave
        // "object" behind.
        outcome.object = call();
        outcome.kind = QStringLiteral("object");
    } catch (const AuthError &error) {
        // Handlers are tried in order, so AuthError has to come before ApiError: if it derives
        // from ApiError, the more general handler placed first would catch it and the 401 rows
        // would report the wrong kind.
        outcome = {QStringLiteral("AuthError"), error.status, error.message, {}};
    } catch (const ApiError &error) {
        outcome = {QStringLiteral("ApiError"), error.status, error.message, {}};
    }
    return outcome;
}

// A loopback port that nobody listens on any more.
// The toolkit's own description of what goes wrong with a plain GET of url.
QString toolkitErrorFor(const QString &url)
{
    // The reply is declared after its manager and so destroyed before it, which keeps the
    // unique_ptr from deleting a reply the manager has already deleted as its child.
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(url))));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A quit() that arrives before exec() has no effect, so a reply that has already finished must
    // skip the loop or the test would hang.
    if (!reply->isFinished())
        loop.exec();
    return reply->errorString();
}

QJsonObject parseObject(const QByteArray &json)
{
    // Text that does not parse, or whose top level is no object, gives an empty object rather than
    // an error. Comparing two parsed objects ignores whitespace and key order.
    return QJsonDocument::fromJson(json).object();
}

const QString InvalidAnswer = QStringLiteral("Ogiltigt svar från servern");

QString tooLarge(qint64 bound)
{
    // Integer division, so the message shows whole MiB and a bound that is no multiple of a MiB
    // would be rounded down.
    return QStringLiteral("Svaret från servern är för stort (mer än %1 MiB)").arg(bound / ApiClient::MiB);
}

// A JSON object of `bytes` bytes: `object` padded with spaces.
QByteArray padded(const QByteArray &object, qint64 bytes)
{
    // JSON allows whitespace after the closing brace, so the padding changes the size and nothing
    // else. `{"ok":true}` is 11 bytes, so a body of bound + 1 bytes carries bound - 10 spaces. An
    // object already longer than `bytes` comes back unpadded.
    return object + QByteArray(bytes - object.size(), ' ');
}

// `{"<key>":[item,item,...]}` of `count` items.
QByteArray listOf(const char *key, const QByteArray &item, int count)
{
    // The key and the item are pasted in as they are, so both must already be valid JSON text.
    // With key "h", item `{}` and count 2 the result is `{"h":[{},{}]}`; a count of 0 gives
    // `{"h":[]}`.
    QByteArray json = QByteArray("{\"") + key + "\":[";
    // Room for each item with a comma, plus the closing `]}`. That is one byte more than needed,
    // since the first item has no comma, and it spares the loop repeated reallocations at a
    // million items.
    json.reserve(json.size() + count * (item.size() + 1) + 2);
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            json += ',';
        json += item;
    }
    return json + "]}";
}

// A tree whose structure costs more or less than its bytes allow.
struct TreeShape
{
    const char *name;
    QByteArray body;
    // True when the tree call must accept the body. Both the whole and the streamed tests read
    // these shapes, so the two forms of the call are held to the same verdicts.
    bool affordable;
};

QList<TreeShape> treeShapes()
{
    // Size alone does not decide. A million `{}` make about 3 MB and are refused, while 200000
    // checks of 64 bytes each make about 13 MB and pass. The second row's objects spend 22 bytes
    // on a single member, the lean checks 64 bytes on four. In the last row a scanner that took
    // `\"` for the end of the string would count the braces after it, and one that took the quote
    // after `\\` for an escaped one would run on past the string's end.
    return {
        {"tree of a million empty hosts", listOf("hosts", "{}", 1000000), false},
        {"tree of objects too small for rows", listOf("hosts", R"({"id":123456789012345})", 200000), false},
        {"tree of lean checks",
         listOf("plugins", R"({"host_id":12345,"plugin_id":123456,"name":"ping","status":"ok"})", 200000),
         true},
        // Brackets, commas and escaped quotes inside strings are text, not values; an escaped
        // backslash before a quote ends the string.
        {"structure inside strings costs nothing",
         listOf("hosts", R"({"name":")" + QByteArray(200, '{') + R"("})", 20000), true},
        {"escaped quotes and backslashes",
         listOf("names", "\"x\\\"{{{{{{{{{{,,,,,,,,,,::::::::\\\\\"", 100000), true},
    };
}

bool isSuccess(int status)
{
    // Redirect codes count as no success here, so a 302 body must be kept from the reader just as
    // a 404 body is.
    return status >= 200 && status < 300;
}

// A streamed tree call caught as the whole one is: a body read to its end
// gives the object it makes.
Outcome streamedOutcome(ApiClient &client, RecordingReader &reader)
{
    // When the streamed call throws, the return is not reached and the object stays empty, which
    // is also what a throwing whole call leaves. That lets the two outcomes be compared field by
    // field.
    return outcomeOf([&] {
        client.treeStatus(reader);
        return parseObject(reader.body());
    });
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to build its rows. Names and types given to addColumn must match the QFETCH lines exactly.
// Every test body builds its own server and client, once per row, so no token, queue or connection
// carries over between rows.
class TestApiClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void baseUrlLosesTrailingSlashes_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("no slash") << QString();
        QTest::newRow("one slash") << QStringLiteral("/");
        QTest::newRow("two slashes") << QStringLiteral("//");
    }

    void baseUrlLosesTrailingSlashes()
    {
        QFETCH(QString, suffix);
        ScriptedServer server;
        server.setDefaultReply(ScriptedReply::json(200, QByteArray("{}")));
        ApiClient client(server.baseUrl() + suffix, QString());
        QCOMPARE(client.baseUrl(), server.baseUrl());
        // The stored base URL may look right while the joined one is wrong, so a request is made
        // as well: a slash left over would show up as `//api/status` in the target.
        client.status();
        // value(0) yields a default-constructed request when nothing arrived, so a missing request
        // fails the comparison instead of reading past the end of the list.
        QCOMPARE(server.requests().value(0).target, QByteArray("/api/status"));
    }

    void bearerHeader_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("authenticated");
        QTest::addColumn<bool>("sent");
        // The header goes out only when the call is authenticated and the token is not empty. An
        // empty token means no header at all, not a "Bearer " with nothing after it.
        QTest::newRow("token on an authenticated call") << TestToken << true << true;
        QTest::newRow("token on an unauthenticated call") << TestToken << false << false;
        QTest::newRow("empty token") << QString() << true << false;
    }

    void bearerHeader()
    {
        QFETCH(QString, token);
        QFETCH(bool, authenticated);
        QFETCH(bool, sent);
        ScriptedServer server;
        server.setDefaultReply(ScriptedReply::json(200, QByteArray("{}")));
        ApiClient client(server.baseUrl(), token);
        client.request("GET", QStringLiteral("/api/status"), {}, {}, {}, authenticated);
        const RecordedRequest request = server.requests().value(0);
        QCOMPARE(request.hasHeader("Authorization"), sent);
        // QVERIFY prints only the expression when it fails, whereas QCOMPARE would print both
        // values and so put the token in the test log.
        if (sent)
            QVERIFY(request.header("Authorization") == "Bearer " + token.toUtf8());
    }

    void methodBodyAndContentType_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("sentMethod");
        QTest::addColumn<QByteArray>("sentBody");
        QTest::addColumn<QByteArray>("sentType");
        // The content type is handed in but must not be sent, because there is no body for it to
        // describe.
        QTest::newRow("POST with empty body has no type")
            << QByteArray("POST") << QByteArray() << QByteArray("application/json") << QByteArray("POST")
            << QByteArray() << QByteArray();
        QTest::newRow("POST with a body carries its type")
            << QByteArray("POST") << QByteArray(R"({"a":1})") << QByteArray("application/json")
            << QByteArray("POST") << QByteArray(R"({"a":1})") << QByteArray("application/json");
        // Only POST keeps its method here. PUT goes out as a GET, and the body "x" given with it
        // is dropped.
        QTest::newRow("other methods are a GET without body")
            << QByteArray("PUT") << QByteArray("x") << QByteArray() << QByteArray("GET") << QByteArray()
            << QByteArray();
    }

    void methodBodyAndContentType()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, sentMethod);
        QFETCH(QByteArray, sentBody);
        QFETCH(QByteArray, sentType);
        ScriptedServer server;
        server.setDefaultReply(ScriptedReply::json(200, QByteArray("{}")));
        ApiClient client(server.baseUrl(), TestToken);
        client.request(method, QStringLiteral("/api/x"), body, contentType);
        const RecordedRequest request = server.requests().value(0);
        QCOMPARE(request.method, sentMethod);
        QCOMPARE(request.body, sentBody);
        // Presence and value are checked apart: a Content-Type header sent with an empty value
        // would pass the comparison below but fail here.
        QCOMPARE(request.hasHeader("Content-Type"), !sentType.isEmpty());
        QCOMPARE(request.header("Content-Type"), sentType);
    }

    void answers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("object");
        // A bare string literal streamed into a row is stored as a QString. That suits the kind
        // and message columns, while the QByteArray columns need a value that is a QByteArray
        // already, such as this one.
        const QByteArray json = "application/json";
        QTest::newRow("200 object") << 200 << json << QByteArray(R"({"a":[1,2],"b":"c"})") << "object"
                                    << QString() << QByteArray(R"({"a":[1,2],"b":"c"})");
        // No body counts as `{}` for a general request. The tree and login calls are stricter and
        // turn an empty 200 into an error; their own tests show that.
        QTest::newRow("empty 200 is an empty object")
            << 200 << json << QByteArray() << "object" << QString() << QByteArray("{}");
        QTest::newRow("204 is an empty object")
            << 204 << QByteArray() << QByteArray() << "object" << QString() << QByteArray("{}");
        QTest::newRow("200 array is invalid") << 200 << json << QByteArray("[1,2]") << "ApiError"
                                              << "Ogiltigt svar från servern" << QByteArray();
        QTest::newRow("200 text is invalid")
            << 200 << QByteArray("text/plain") << QByteArray("ok") << "ApiError"
            << "Ogiltigt svar från servern" << QByteArray();
        QTest::newRow("403 with error text")
            << 403 << json << QByteArray(R"({"error":"Saknar behörighet"})") << "ApiError"
            << "Saknar behörighet" << QByteArray();
        QTest::newRow("404 without error text")
            << 404 << json << QByteArray(R"({"detail":"x"})") << "ApiError"
            << "HTTP 404" << QByteArray();
        // The message comes from "error" only when that is a string with text in it. A number, an
        // empty string, a missing key or a body that is not JSON falls back to "HTTP " and the
        // status.
        QTest::newRow("400 with a number as error")
            << 400 << json << QByteArray(R"({"error":5})") << "ApiError"
            << "HTTP 400" << QByteArray();
        QTest::newRow("409 with an empty error") << 409 << json << QByteArray(R"({"error":""})") << "ApiError"
                                                 << "HTTP 409" << QByteArray();
        QTest::newRow("500 HTML page")
            << 500 << QByteArray("text/html") << QByteArray("<html><body>error: Internal</body></html>")
            << "ApiError"
            << "HTTP 500" << QByteArray();
        QTest::newRow("503 error text")
            << 503 << json << QByteArray(R"({"error":"Underhåll pågår"})") << "ApiError"
            << "Underhåll pågår" << QByteArray();
        // 401 is the one status here that raises AuthError; its message follows the same rule as
        // for other errors.
        QTest::newRow("401 empty") << 401 << QByteArray() << QByteArray() << "AuthError"
                                   << "HTTP 401" << QByteArray();
        QTest::newRow("401 with error text")
            << 401 << json << QByteArray(R"({"error":"Sessionen har gått ut"})") << "AuthError"
            << "Sessionen har gått ut" << QByteArray();
    }

    void answers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(QByteArray, object);
        ScriptedServer server;
        // The queue is served in order: the first reply goes to the call under test, the second to
        // the treeStatus() call that follows it.
        server.enqueue(ScriptedReply::raw(status, contentType, body));
        server.enqueue(ScriptedReply::json(200, QByteArray(R"({"next":true})")));
        ApiClient client(server.baseUrl(), TestToken);

        const Outcome outcome =
            outcomeOf([&] { return client.request("GET", QStringLiteral("/api/status")); });
        QCOMPARE(outcome.kind, kind);
        // A returned object carries no status, so status and message are compared only for the
        // errors.
        if (kind == QLatin1String("object")) {
            QCOMPARE(outcome.object, parseObject(object));
        } else {
            QCOMPARE(outcome.status, status);
            QCOMPARE(outcome.message, message);
        }
        // The client stays usable after any answer.
        QCOMPARE(client.treeStatus(), parseObject(R"({"next":true})"));
        // Exactly two requests: a silent retry of a failed call would have used up the second
        // reply and shown up here as a third.
        QCOMPARE(server.requestCount(), 2);
    }

    void noHttpAnswer_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::addColumn<ScriptedReply>("reply");
        // Promises 60 bytes and closes after none, so the client holds a 200 status and full
        // headers but no complete answer. The variant below sends the 10 bytes of `{"status":` and
        // leaves 50 missing.
        ScriptedReply cutOff = ScriptedReply::json(200, QByteArray());
        cutOff.headers += {{"Content-Length", "60"}, {"Connection", "close"}};
        ScriptedReply cutOffInBody = ScriptedReply::json(200, QByteArray(R"({"status":)"));
        cutOffInBody.headers += {{"Content-Length", "60"}, {"Connection", "close"}};
        QTest::newRow("connection refused") << false << ScriptedReply();
        QTest::newRow("closed without answer") << true << ScriptedReply::close();
        // A status line alone is no answer: never an empty document.
        QTest::newRow("cut off after the headers") << true << cutOff;
        QTest::newRow("cut off in the body") << true << cutOffInBody;
    }

    void noHttpAnswer()
    {
        QFETCH(bool, listening);
        QFETCH(ScriptedReply, reply);
        ScriptedServer server;
        // Set as the default rather than queued, because the same reply is fetched twice: once by
        // the plain GET that supplies the expected text and once by the client.
        server.setDefaultReply(reply);
        const RefusedPort refused;
        const QString url = listening ? server.baseUrl() : refused.url();
        // The expected text is taken from a real failure of the same URL, so the test does not
        // depend on how the toolkit words its errors or which Qt release wrote them.
        const QString expected = NoAnswerPrefix + toolkitErrorFor(url + QStringLiteral("/api/status"));
        ApiClient client(url, TestToken);
        const Outcome outcome = outcomeOf([&] { return client.status(); });
        QCOMPARE(outcome.kind, QStringLiteral("ApiError"));
        // Status 0 holds even for the cut off rows, whose status line said 200: an answer that
        // never became complete has no status to report.
        QCOMPARE(outcome.status, 0);
        QCOMPARE(outcome.message, expected);
        // Guards against an empty toolkit text, in which case the comparison above would pass with
        // the bare prefix on both sides.
        QVERIFY(outcome.message.size() > NoAnswerPrefix.size());
    }

    void silentServerTimesOut()
    {
        ScriptedServer server;
        server.setDefaultReply(ScriptedReply::stall());
        ApiClient client(server.baseUrl(), TestToken);
        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = outcomeOf([&] { return client.status(); });
        const qint64 waited = clock.elapsed();
        QCOMPARE(outcome.kind, QStringLiteral("ApiError"));
        QCOMPARE(outcome.status, 0);
        QVERIFY2(outcome.message.startsWith(NoAnswerPrefix), qPrintable(outcome.message));
        QVERIFY(outcome.message.size() > NoAnswerPrefix.size());
        // The lower limit shows that the client really waited instead of failing at once; the
        // upper one shows that it gave up by itself. The wide gap between them leaves room for a
        // slow machine.
        QVERIFY2(waited >= 9500 && waited < 30000, qPrintable(QString::number(waited)));
    }

    // Each endpoint takes answers up to its own bound in bytes, and no answer
    // whose values cost memory out of proportion to its bytes.
    void answerBounds_data()
    {
        QTest::addColumn<Read>("call");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message"); // empty: accepted
        // Each Read fixes the arguments, so the test body can run any endpoint through the same
        // call(client). The zero passed last to metricLabels picks the check, not a port.
        const Read tree = [](ApiClient &c) { return c.treeStatus(); };
        const Read status = [](ApiClient &c) { return c.status(); };
        const Read page = [](ApiClient &c) { return c.alarmlog(1, 100, false, QString()); };
        const Read labels = [](ApiClient &c) { return c.metricLabels(5, 7, 0); };
        const Read series = [](ApiClient &c) { return c.metricSeries(5, 7, 0, QStringLiteral("rtt"), 720); };
        const Read session = [](ApiClient &c) { return c.me(); };
        const Read action = [](ApiClient &c) { return c.recheckHost(5); };
        const QByteArray small = R"({"ok":true})";

        // The bound is inclusive: a body of exactly that many bytes passes, and one byte more is
        // refused with the bound in the message. The padded object has a single value, so its
        // structure cannot be what decides.
        QTest::newRow("alarm log page at its bound")
            << page << padded(small, ApiClient::AlarmLogAnswerBytes) << QString();
        QTest::newRow("alarm log page past its bound")
            << page << padded(small, ApiClient::AlarmLogAnswerBytes + 1)
            << tooLarge(ApiClient::AlarmLogAnswerBytes);
        QTest::newRow("metric labels past their bound")
            << labels << padded(small, ApiClient::SmallAnswerBytes + 1)
            << tooLarge(ApiClient::SmallAnswerBytes);
        QTest::newRow("session past its bound") << session << padded(small, ApiClient::SmallAnswerBytes + 1)
                                                << tooLarge(ApiClient::SmallAnswerBytes);
        QTest::newRow("action answer past its bound")
            << action << padded(small, ApiClient::SmallAnswerBytes + 1)
            << tooLarge(ApiClient::SmallAnswerBytes);
        QTest::newRow("series at its bound")
            << series << padded(small, ApiClient::SeriesAnswerBytes) << QString();
        QTest::newRow("series past its bound") << series << padded(small, ApiClient::SeriesAnswerBytes + 1)
                                               << tooLarge(ApiClient::SeriesAnswerBytes);

        // The name is a string literal and the body is copied into the row, so nothing in a row
        // refers to the temporary list once the loop is over.
        for (const TreeShape &shape : treeShapes())
            QTest::newRow(shape.name) << tree << shape.body << (shape.affordable ? QString() : InvalidAnswer);
        QTest::newRow("alarm log page of a million empty items")
            << page << listOf("items", "{}", 1000000) << InvalidAnswer;
        // A million `[]` take three bytes each with the comma and are refused, while a million `0`
        // take two and pass. An empty list thus weighs more than a plain number, though both
        // bodies hold a million values.
        QTest::newRow("status of a million empty lists")
            << status << listOf("problems", "[]", 1000000) << InvalidAnswer;
        // The densest values JSON has cost what the bound allows, and no more.
        QTest::newRow("status of a million zeros") << status << listOf("problems", "0", 1000000) << QString();
        // The tree refuses these very objects under "hosts", so the allowance belongs to the
        // endpoint and is not one figure shared by all calls.
        QTest::newRow("the same objects in a status document")
            << status << listOf("problems", R"({"id":123456789012345})", 200000) << QString();
        // 43200 points are 30 days of 24 hours with 60 minutes each, so the longest series at this
        // step has to fit.
        QTest::newRow("series of a month at one-minute steps")
            << series << listOf("points", R"({"t":"2026-01-05 10:00:00","v":0})", 43200) << QString();
        QTest::newRow("labels of one letter") << labels << listOf("labels", R"("a")", 100000) << QString();
    }

    void answerBounds()
    {
        QFETCH(Read, call);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        ScriptedServer server;
        server.enqueue(ScriptedReply::json(200, body));
        server.enqueue(ScriptedReply::json(200, QByteArray(R"({"next":true})")));
        ApiClient client(server.baseUrl(), TestToken);
        const Outcome outcome = outcomeOf([&] { return call(client); });
        QCOMPARE(outcome.kind, message.isEmpty() ? QStringLiteral("object") : QStringLiteral("ApiError"));
        QCOMPARE(outcome.message, message);
        // Refusing a body does not hide that the server answered: the error keeps the HTTP status
        // 200. An accepted answer has -1 in the Outcome, hence the condition.
        if (!message.isEmpty())
            QCOMPARE(outcome.status, 200);
        // Refused or not, the client goes on.
        QCOMPARE(client.treeStatus(), parseObject(R"({"next":true})"));
    }

    // The tree's bound leaves room for the largest sites: an answer announced just past it is refused at
    // its head, with the bound named, and the client goes on.
    void treeAnnouncedPastItsBound()
    {
        ScriptedServer server;
        ScriptedReply huge = ScriptedReply::json(200, QByteArray(R"({"hosts":[]})"));
        // Only the announced length is past the bound; the body is 12 bytes. A client that read on
        // instead of judging the header would meet a connection closed too early and report status
        // 0, not the 200 checked below. The assignment replaces the headers that json() set, so no
        // second Content-Length can contradict this one.
        huge.headers = {{"Content-Length", QByteArray::number(ApiClient::TreeAnswerBytes + 1)},
                        {"Connection", "close"}};
        server.enqueue(huge);
        server.enqueue(ScriptedReply::json(200, QByteArray(R"({"next":true})")));
        ApiClient client(server.baseUrl(), TestToken);
        const Outcome outcome = outcomeOf([&] { return client.treeStatus(); });
        QCOMPARE(outcome.kind, QStringLiteral("ApiError"));
        QCOMPARE(outcome.status, 200);
        QCOMPARE(outcome.message, tooLarge(ApiClient::TreeAnswerBytes));
        QCOMPARE(client.treeStatus(), parseObject(R"({"next":true})"));
    }

    // An error answer is read for its text only when it is affordable too.
    void errorTextOfABomb()
    {
        ScriptedServer server;
        QByteArray body = listOf("pad", "{}", 1000000);
        // Position 1 is just after the opening brace, and the inserted text ends in a comma, so
        // the body stays valid: `{"error":"Internt fel","pad":[{},...]}`. The text is there to be
        // found, and the fallback "HTTP 500" shows that it was not read.
        body.insert(1, R"("error":"Internt fel",)");
        server.enqueue(ScriptedReply::json(500, body));
        // The same shape with two items instead of a million. Its text does come through, so it is
        // the cost and not the layout that decided the first answer.
        server.enqueue(ScriptedReply::json(500, QByteArray(R"({"error":"Internt fel","pad":[{},{}]})")));
        ApiClient client(server.baseUrl(), TestToken);
        QCOMPARE(outcomeOf([&] { return client.status(); }).message, QStringLiteral("HTTP 500"));
        QCOMPARE(outcomeOf([&] { return client.status(); }).message, QStringLiteral("Internt fel"));
    }

    // The streamed tree fails exactly as the whole one does, and the body of
    // an answer that is no success never reaches the reader.
    void streamedTreeFailsAsTheWholeOne_data()
    {
        QTest::addColumn<ScriptedReply>("reply");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message"); // exact, or the start of the toolkit's own text
        const QByteArray json = "application/json";
        const QByteArray tree = R"({"hosts":[{"id":1}]})";
        ScriptedReply cutOff = ScriptedReply::json(200, QByteArray());
        cutOff.headers += {{"Content-Length", "60"}, {"Connection", "close"}};
        ScriptedReply cutOffInBody = ScriptedReply::json(200, QByteArray(R"({"hosts":)"));
        cutOffInBody.headers += {{"Content-Length", "60"}, {"Connection", "close"}};
        ScriptedReply announcedPastBound = ScriptedReply::json(200, QByteArray(R"({"hosts":[]})"));
        // Assigned, not appended as for the cut off replies above, so that the announced length is
        // the only one sent.
        announcedPastBound.headers = {{"Content-Length", QByteArray::number(ApiClient::TreeAnswerBytes + 1)},
                                      {"Connection", "close"}};

        QTest::newRow("401 empty") << ScriptedReply::raw(401, {}, {}) << true << false << "AuthError" << 401
                                   << "HTTP 401";
        QTest::newRow("401 with error text")
            << ScriptedReply::json(401, QByteArray(R"({"error":"Sessionen har gått ut"})")) << true << false
            << "AuthError" << 401 << "Sessionen har gått ut";
        QTest::newRow("403 with error text")
            << ScriptedReply::json(403, QByteArray(R"({"error":"Saknar behörighet"})")) << true << false
            << "ApiError" << 403 << "Saknar behörighet";
        QTest::newRow("404 without error text") << ScriptedReply::json(404, QByteArray(R"({"detail":"x"})"))
                                                << true << false << "ApiError" << 404 << "HTTP 404";
        QTest::newRow("500 HTML page")
            << ScriptedReply::raw(500, "text/html", "<html><body>error: Internal</body></html>") << true
            << false << "ApiError" << 500 << "HTTP 500";
        QTest::newRow("503 error text")
            << ScriptedReply::json(503, QByteArray(R"({"error":"Underhåll pågår"})")) << true << false
            << "ApiError" << 503 << "Underhåll pågår";
        // The body has an error text, yet the message is "HTTP 302": the text is not used for a
        // redirect status, unlike for 403 or 503.
        QTest::newRow("302 without a Location")
            << ScriptedReply::json(302, QByteArray(R"({"error":"Flyttad"})")) << true << false << "ApiError"
            << 302 << "HTTP 302";
        QTest::newRow("connection refused")
            << ScriptedReply() << false << false << "ApiError" << 0 << NoAnswerPrefix;
        QTest::newRow("closed without answer")
            << ScriptedReply::close() << true << false << "ApiError" << 0 << NoAnswerPrefix;
        QTest::newRow("cut off after the headers")
            << cutOff << true << false << "ApiError" << 0 << NoAnswerPrefix;
        QTest::newRow("cut off in the body")
            << cutOffInBody << true << false << "ApiError" << 0 << NoAnswerPrefix;
        // The server has a good tree ready, so the failure comes from the cancel check alone. It
        // is reported like a lost connection, with status 0 and the prefix.
        QTest::newRow("cancelled") << ScriptedReply::json(200, tree) << true << true << "ApiError" << 0
                                   << NoAnswerPrefix;
        QTest::newRow("announced past the bound") << announcedPastBound << true << false << "ApiError" << 200
                                                  << tooLarge(ApiClient::TreeAnswerBytes);

        // A general request takes an empty 200 or a 204 for `{}`; the tree call does not, so a
        // blank answer cannot pass for a site without hosts.
        QTest::newRow("empty 200") << ScriptedReply::json(200, QByteArray()) << true << false << "ApiError"
                                   << 200 << InvalidAnswer;
        QTest::newRow("204") << ScriptedReply::raw(204, {}, {}) << true << false << "ApiError" << 204
                             << InvalidAnswer;
        QTest::newRow("200 array") << ScriptedReply::json(200, QByteArray("[1,2]")) << true << false
                                   << "ApiError" << 200 << InvalidAnswer;
        QTest::newRow("200 text") << ScriptedReply::raw(200, "text/plain", "ok") << true << false
                                  << "ApiError" << 200 << InvalidAnswer;
        QTest::newRow("200 object") << ScriptedReply::json(200, tree) << true << false << "object" << -1
                                    << QString();
        for (const TreeShape &shape : treeShapes()) {
            // The accepted shapes expect -1 and no message, the refused ones the 200 they arrived
            // with, just as when the tree is read whole.
            QTest::newRow(shape.name)
                << ScriptedReply::json(200, shape.body) << true << false
                << (shape.affordable ? "object" : "ApiError") << (shape.affordable ? -1 : 200)
                << (shape.affordable ? QString() : InvalidAnswer);
        }
    }

    void streamedTreeFailsAsTheWholeOne()
    {
        QFETCH(ScriptedReply, reply);
        QFETCH(bool, listening);
        QFETCH(bool, cancelled);
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QString, message);
        ScriptedServer server;
        // A default reply, since the whole call and the streamed call each fetch it once.
        server.setDefaultReply(reply);
        const RefusedPort refused;
        ApiClient client(listening ? server.baseUrl() : refused.url(), TestToken);
        client.setCancelCheck([cancelled] { return cancelled; });

        const Outcome whole = outcomeOf([&] { return client.treeStatus(); });
        RecordingReader reader;
        const Outcome streamed = streamedOutcome(client, reader);
        // First the two forms are compared with each other, then the whole one with the row.
        // Together that ties both to the table, and a failure tells whether they disagree or are
        // wrong in the same way.
        QCOMPARE(streamed.kind, whole.kind);
        QCOMPARE(streamed.status, whole.status);
        QCOMPARE(streamed.message, whole.message);
        QVERIFY(streamed.object == whole.object);

        QCOMPARE(whole.kind, kind);
        QCOMPARE(whole.status, status);
        // Rows without an HTTP answer give only the prefix, so a message equal to it stands for
        // "starts with this and goes on"; other messages must match exactly.
        if (message == NoAnswerPrefix) {
            QVERIFY2(whole.message.startsWith(message), qPrintable(whole.message));
            QVERIFY(whole.message.size() > message.size());
        } else {
            QCOMPARE(whole.message, message);
        }
        if (kind == QLatin1String("object")) {
            // The pieces put together must equal the sent body byte for byte, which comparing
            // parsed objects would not show.
            QVERIFY(reader.body() == reply.body);
            QVERIFY(reader.finishCalled());
        }
        // A 200 that is cut off or refused midway may have handed over pieces before it failed, so
        // nothing is claimed about those rows here.
        if (!isSuccess(reply.status) || reply.kind != ScriptedReply::Kind::Respond)
            QCOMPARE(reader.pieces(), QList<QByteArray>());

        // With a refused port there is no server that could answer the follow-up call.
        if (!listening)
            return;
        // Refused or not, the client goes on.
        client.setCancelCheck({});
        server.setDefaultReply(ScriptedReply::json(200, QByteArray(R"({"next":true})")));
        RecordingReader next;
        QCOMPARE(streamedOutcome(client, next).object, parseObject(R"({"next":true})"));
    }

    // A body that arrives in pieces reaches the reader as it comes, whole and
    // in order; a large one in many pieces, so the reply never holds it all.
    void streamedTreeArrivesInPieces()
    {
        // Joined, the pieces make one object with two hosts and an empty group list. The middle
        // piece holds an escaped quote, so the count of structure has to cope with escapes in an
        // ordinary body as well.
        const QList<QByteArray> pieces{R"({"hosts":[{"id":1,"name":"a"},)",
                                       "{\"id\":2,\"name\":\"b\\\"c\"}],", R"("groups":[]})"};
        // 100000 checks of 64 bytes and a comma each come to about 6.5 MB.
        const QByteArray large =
            listOf("plugins", R"({"host_id":12345,"plugin_id":123456,"name":"ping","status":"ok"})", 100000);
        ScriptedServer server;
        server.enqueue(ScriptedReply::inPieces(200, pieces, 200));
        server.enqueue(ScriptedReply::json(200, large));
        ApiClient client(server.baseUrl(), TestToken);

        RecordingReader reader;
        QCOMPARE(streamedOutcome(client, reader).object, parseObject(pieces.join()));
        // Exact equality works because the server pauses 200 ms between pieces, which gives each
        // one time to be read before the next arrives. Without the pause TCP could merge them.
        QCOMPARE(reader.pieces(), pieces);
        QVERIFY(reader.finishCalled());

        RecordingReader largeReader;
        QCOMPARE(streamedOutcome(client, largeReader).kind, QStringLiteral("object"));
        QVERIFY(largeReader.body() == large);
        // How a large body is split depends on buffers and timing, so only "more than one" can be
        // asked for.
        QVERIFY2(largeReader.pieces().size() > 1, qPrintable(QString::number(largeReader.pieces().size())));
        QCOMPARE(server.requests().value(1).path, QStringLiteral("/api/tree/status"));
    }

    // A reader's refusal ends the call at once, before the rest of the body
    // arrives, as an invalid answer; a refusal at the end is one too.
    void streamedTreeRefusedByItsReader_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<qsizetype>("acceptedBytes");
        QTest::addColumn<int>("reads");
        QTest::addColumn<bool>("finishCalled");
        const QList<QByteArray> object{R"({"hosts":[)", R"({"id":1},)", R"({"id":2}]})"};
        // Accepting 0 bytes, the reader turns down the first piece. In the next row it accepts the
        // 10 bytes of `{"hosts":[` and turns down the second. `[1,2]` is taken in all three pieces
        // and fails only at the end, after finish was called, because it is no object.
        QTest::newRow("the first piece") << object << qsizetype(0) << 1 << false;
        QTest::newRow("a later piece") << object << object[0].size() << 2 << false;
        QTest::newRow("at the end") << QList<QByteArray>{"[1,", "2", "]"} << qsizetype(-1) << 3 << true;
    }

    void streamedTreeRefusedByItsReader()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(qsizetype, acceptedBytes);
        QFETCH(int, reads);
        QFETCH(bool, finishCalled);
        // Long enough to tell "ended on this piece" from "waited for the next one", even on a busy
        // machine.
        constexpr int GapMs = 600;
        ScriptedServer server;
        server.enqueue(ScriptedReply::inPieces(200, pieces, GapMs));
        server.enqueue(ScriptedReply::json(200, QByteArray(R"({"next":true})")));
        ApiClient client(server.baseUrl(), TestToken);

        RecordingReader reader(acceptedBytes);
        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = streamedOutcome(client, reader);
        const qint64 waited = clock.elapsed();
        QCOMPARE(outcome.kind, QStringLiteral("ApiError"));
        QCOMPARE(outcome.status, 200);
        QCOMPARE(outcome.message, InvalidAnswer);
        // The piece that was turned down is recorded too, so `reads` counts the pieces offered,
        // not those accepted.
        QCOMPARE(reader.pieces(), pieces.mid(0, reads));
        QCOMPARE(reader.finishCalled(), finishCalled);
        // Piece n is due about (n - 1) * 600 ms after the first. A refusal of the second piece
        // comes at some 600 ms and must be over before 1200, when the third is due; a client that
        // drained the body first would miss the limit.
        QVERIFY2(waited < reads * GapMs, qPrintable(QString::number(waited)));
        RecordingReader next;
        QCOMPARE(streamedOutcome(client, next).object, parseObject(R"({"next":true})"));
    }

    // A tree of millions of empty objects is refused within its first
    // megabyte, without waiting for the rest.
    void hostileTreeRefusedAsItArrives()
    {
        constexpr int GapMs = 2000;
        // About 3 MB. The server sends the first MiB, then pauses for GapMs, so a refusal within
        // that time can rest on nothing but the first part.
        const QByteArray hostile = listOf("hosts", "{}", 1000000);
        ScriptedServer server;
        server.enqueue(
            ScriptedReply::inPieces(200, {hostile.left(ApiClient::MiB), hostile.mid(ApiClient::MiB)}, GapMs));
        ApiClient client(server.baseUrl(), TestToken);

        RecordingReader reader;
        QElapsedTimer clock;
        clock.start();
        const Outcome outcome = streamedOutcome(client, reader);
        QVERIFY2(clock.elapsed() < GapMs, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(outcome.kind, QStringLiteral("ApiError"));
        QCOMPARE(outcome.status, 200);
        QCOMPARE(outcome.message, InvalidAnswer);
        const QByteArray read = reader.body();
        // Fewer bytes than the first part held: the client stops within it and does not hand the
        // whole of it to the reader before judging. What was handed over is an unchanged prefix of
        // the body.
        QVERIFY2(read.size() < ApiClient::MiB, qPrintable(QString::number(read.size())));
        QVERIFY(hostile.startsWith(read));
        QVERIFY(!reader.finishCalled());
    }

    // The structure count keeps a string, and an escape in it, across the
    // boundary between two pieces: a tree's millions of objects after the
    // string are counted, and braces inside it are not.
    void pieceBoundaryInsideAString_data()
    {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("affordable");
        // Dropping the opening brace lets the list continue an object begun in the first piece.
        // `braces` is the counterpart: a million braces that are only text in a string.
        const QByteArray hosts = listOf("h", "{}", 1000000).mid(1); // "h":[{},{},...]}
        const QByteArray braces = "\"s\":\"" + QByteArray(1000000, '{') + "\"}";
        // Joined, the bytes read `{"n":"a\\",` and the string ends at that quote. If the pending
        // escape were forgotten at the boundary, the second piece's `\"` would pass for an escaped
        // quote. Inside and outside would then be swapped, and the million objects would be taken
        // for text and let through.
        QTest::newRow("after an escaping backslash, objects follow")
            << QByteArray("{\"n\":\"a\\") << QByteArray("\\\",") + hosts << false;
        // The same split with the opposite verdict: the swapped state would count the braces in
        // the string as objects and refuse a harmless answer.
        QTest::newRow("after an escaping backslash, braces in a string follow")
            << QByteArray("{\"n\":\"a\\") << QByteArray("\\\",") + braces << true;
        // Here the escape is complete before the boundary, so the quote that opens the second
        // piece does end the string. Remembering merely that the last byte was a backslash would
        // get this wrong.
        QTest::newRow("after an escaped backslash, objects follow")
            << QByteArray("{\"n\":\"a\\\\") << QByteArray("\",") + hosts << false;
        QTest::newRow("after an escaped backslash, braces in a string follow")
            << QByteArray("{\"n\":\"a\\\\") << QByteArray("\",") + braces << true;
        // The first piece ends in a quote that belongs to the text. The string is still open at
        // the boundary, and the next quote closes it.
        QTest::newRow("after an escaped quote, objects follow")
            << QByteArray("{\"n\":\"a\\\"") << QByteArray("\",") + hosts << false;
        QTest::newRow("inside a string of braces")
            << QByteArray("{\"s\":\"{{{{") << QByteArray(1000000, '{') + "\"}" << true;
    }

    void pieceBoundaryInsideAString()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, affordable);
        ScriptedServer server;
        server.enqueue(ScriptedReply::inPieces(200, {first, second}, 200));
        server.enqueue(ScriptedReply::json(200, first + second));
        ApiClient client(server.baseUrl(), TestToken);

        RecordingReader reader;
        const Outcome streamed = streamedOutcome(client, reader);
        // Makes sure that the split happened where the row puts it. Had the two pieces arrived as
        // one, the test would pass without touching the boundary.
        QCOMPARE(reader.pieces().value(0), first);
        QCOMPARE(streamed.kind, affordable ? QStringLiteral("object") : QStringLiteral("ApiError"));
        QCOMPARE(streamed.message, affordable ? QString() : InvalidAnswer);
        if (affordable)
            QVERIFY(reader.body() == first + second);
        // Read whole, the same answer meets the same rule.
        QCOMPARE(outcomeOf([&] { return client.treeStatus(); }).kind, streamed.kind);
    }

    void endpoints_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<Items>("query");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body"); // JSON compared as an object, forms item by item
        QTest::addColumn<bool>("authenticated");
        const QByteArray get = "GET";
        const QByteArray post = "POST";
        const QByteArray json = "application/json";
        const QByteArray form = "application/x-www-form-urlencoded";
        const QByteArray none;

        QTest::newRow("login")
            << Call([](ApiClient &c) { c.login("anna", QStringLiteral("hemligt ord"), "dator-1"); }) << post
            << "/api/auth/login" << Items() << json
            << QByteArray(R"({"username":"anna","password":"hemligt ord","client":"dator-1"})") << false;
        QTest::newRow("me") << Call([](ApiClient &c) { c.me(); }) << get << "/api/auth/me" << Items() << none
                            << none << true;
        QTest::newRow("logout") << Call([](ApiClient &c) { c.logout(); }) << post << "/api/auth/logout"
                                << Items() << none << none << true;
        QTest::newRow("status") << Call([](ApiClient &c) { c.status(); }) << get << "/api/status" << Items()
                                << none << none << true;
        QTest::newRow("tree status") << Call([](ApiClient &c) { c.treeStatus(); }) << get
                                     << "/api/tree/status" << Items() << none << none << true;
        // Optional parameters are left out, not sent empty: `active` appears only when true and
        // `q` only when there is a search text. Items is a list, so the order of the parameters is
        // checked as well.
        QTest::newRow("alarm log, all, no search")
            << Call([](ApiClient &c) { c.alarmlog(2, 100, false, QString()); }) << get << "/api/alarmlog"
            << Items{{"page", "2"}, {"limit", "100"}} << none << none << true;
        QTest::newRow("alarm log, active, search")
            << Call([](ApiClient &c) { c.alarmlog(1, 50, true, QStringLiteral("disk full")); }) << get
            << "/api/alarmlog" << Items{{"page", "1"}, {"limit", "50"}, {"active", "1"}, {"q", "disk full"}}
            << none << none << true;
        // `50%2B` is typed text and must come back as those same characters. Left unescaped on the
        // way, it would be decoded to `50+`, the `&` would split the query and the `#` would cut
        // it off.
        QTest::newRow("alarm log search keeps + & = % #")
            << Call([](ApiClient &c) { c.alarmlog(1, 50, false, QStringLiteral("C++ & a=b 50%2B #1 å")); })
            << get << "/api/alarmlog"
            << Items{{"page", "1"}, {"limit", "50"}, {"q", QStringLiteral("C++ & a=b 50%2B #1 å")}} << none
            << none << true;
        QTest::newRow("dnd sessions") << Call([](ApiClient &c) { c.dndSessions(); }) << get << "/api/dnd"
                                      << Items() << none << none << true;
        QTest::newRow("metric labels of a check")
            << Call([](ApiClient &c) { c.metricLabels(5, 7, 0); }) << get << "/api/hosts/5/plugins/7/metrics"
            << Items() << none << none << true;
        // A port id other than 0 wins over the plugin id: 7 is passed too but does not appear in
        // the path.
        QTest::newRow("metric labels of a port")
            << Call([](ApiClient &c) { c.metricLabels(5, 7, 12); }) << get
            << "/api/hosts/5/switch-ports/12/metrics" << Items() << none << none << true;
        QTest::newRow("metric series of a port")
            << Call([](ApiClient &c) { c.metricSeries(5, 0, 12, QStringLiteral("in"), 24); }) << get
            << "/api/hosts/5/switch-ports/12/metrics/data" << Items{{"label", "in"}, {"hours", "24"}} << none
            << none << true;
        QTest::newRow("metric series of a check")
            << Call([](ApiClient &c) { c.metricSeries(5, 7, 0, QStringLiteral("load 1+5"), 168); }) << get
            << "/api/hosts/5/plugins/7/metrics/data" << Items{{"label", "load 1+5"}, {"hours", "168"}} << none
            << none << true;
        // An empty comment still sends the object `{}` with its JSON type; clearing an
        // acknowledgement, by contrast, sends no body and no type.
        QTest::newRow("acknowledge a check without comment")
            << Call([](ApiClient &c) { c.acknowledge(5, 7, 0, QString()); }) << post
            << "/api/hosts/5/plugins/7/acknowledge" << Items() << json << QByteArray("{}") << true;
        // Acknowledging a port uses a path without the host, although host 5 is passed. The metric
        // paths for a port do keep the host.
        QTest::newRow("acknowledge a port with comment")
            << Call([](ApiClient &c) { c.acknowledge(5, 7, 12, QStringLiteral("Tittar på \"det\"")); })
            << post << "/api/switch-ports/12/acknowledge" << Items() << json
            << QByteArray("{\"comment\":\"Tittar på \\\"det\\\"\"}") << true;
        QTest::newRow("unacknowledge a check")
            << Call([](ApiClient &c) { c.unacknowledge(5, 7, 0); }) << post
            << "/api/hosts/5/plugins/7/acknowledge/clear" << Items() << none << none << true;
        QTest::newRow("unacknowledge a port")
            << Call([](ApiClient &c) { c.unacknowledge(5, 7, 12); }) << post
            << "/api/switch-ports/12/acknowledge/clear" << Items() << none << none << true;
        // Ids and minutes of 0 and an empty reason are omitted from the form, so only the scope
        // and the host remain.
        QTest::newRow("dnd for a host, nothing optional")
            << Call([](ApiClient &c) { c.dndCreate("host", 5, 0, 0, 0, QString()); }) << post << "/api/dnd"
            << Items() << form << QByteArray("scope=host&host_id=5") << true;
        QTest::newRow("dnd for a check, every field")
            << Call([](ApiClient &c) { c.dndCreate("plugin", 5, 7, 0, 30, QStringLiteral("Byte av fläkt")); })
            << post << "/api/dnd" << Items() << form
            << QByteArray("scope=plugin&host_id=5&plugin_id=7&minutes=30&reason=Byte+av+fl%C3%A4kt") << true;
        // In a form a space becomes `+`, so a real plus has to go as `%2B`. `&`, `=` and `%` are
        // escaped as well, or the reason would break up into further fields.
        QTest::newRow("dnd for a port, reason keeps + & = %")
            << Call([](ApiClient &c) { c.dndCreate("port", 0, 0, 12, 60, QStringLiteral("C++ & a=b 100%")); })
            << post << "/api/dnd" << Items() << form
            << QByteArray("scope=port&port_id=12&minutes=60&reason=C%2B%2B+%26+a%3Db+100%25") << true;
        QTest::newRow("dnd cancel") << Call([](ApiClient &c) { c.dndCancel(9); }) << post
                                    << "/api/dnd/9/cancel" << Items() << none << none << true;
        QTest::newRow("recheck a check")
            << Call([](ApiClient &c) { c.recheckPlugin(5, 7); }) << post << "/api/hosts/5/plugins/7/recheck"
            << Items() << none << none << true;
        QTest::newRow("recheck a host") << Call([](ApiClient &c) { c.recheckHost(5); }) << post
                                        << "/api/hosts/5/recheck" << Items() << none << none << true;
    }

    void endpoints()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(Items, query);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(bool, authenticated);
        ScriptedServer server;
        // login() fails without a token in the answer, so this reply carries one and can serve
        // every row.
        server.setDefaultReply(ScriptedReply::json(200, QByteArray(R"({"ok":true,"token":"t"})")));
        ApiClient client(server.baseUrl(), TestToken);
        call(client);

        // One call, one request: nothing is fetched ahead of it or repeated.
        QCOMPARE(server.requestCount(), 1);
        const RecordedRequest request = server.requests().value(0);
        QCOMPARE(request.method, method);
        QCOMPARE(request.path, path);
        QCOMPARE(request.query, query);
        // The decoded query would be empty for a bare `?` too, so the raw target is checked.
        QCOMPARE(request.target.contains('?'), !query.isEmpty());
        QCOMPARE(request.header("Content-Type"), contentType);
        if (contentType == "application/json") {
            // Bodies may hold a password: compared without printing them.
            QVERIFY(parseObject(request.body) == parseObject(body));
            // Re-serialising the body in compact form must give the same bytes, so it was sent
            // without extra whitespace and with its keys in QJsonObject's sorted order.
            QVERIFY(request.body == QJsonDocument::fromJson(request.body).toJson(QJsonDocument::Compact));
        } else if (!contentType.isEmpty()) {
            QCOMPARE(request.formItems(), ScriptedServer::decodeForm(body));
        } else {
            QVERIFY(request.body.isEmpty());
        }
        QCOMPARE(request.hasHeader("Authorization"), authenticated);
        if (authenticated)
            QVERIFY(request.header("Authorization") == "Bearer " + TestToken.toUtf8());
    }

    void loginTakesItsToken_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("message");
        const QString old = QStringLiteral("old-token");
        // The client takes over a token only from an answer it accepts. In every other row the
        // token column holds the old one, so a failed login leaves the current session as it was.
        QTest::newRow("token given") << 200 << QByteArray(R"({"token":"new-token","user":{"name":"anna"}})")
                                     << "object"
                                     << "new-token" << QString();
        const QString invalid = QStringLiteral("Ogiltigt svar från servern");
        QTest::newRow("token missing")
            << 200 << QByteArray(R"({"user":{"name":"anna"}})") << "ApiError" << old << invalid;
        QTest::newRow("token not a string")
            << 200 << QByteArray(R"({"token":42,"user":{}})") << "ApiError" << old << invalid;
        QTest::newRow("token empty") << 200 << QByteArray(R"({"token":"","user":{}})") << "ApiError" << old
                                     << invalid;
        // The raw literal holds a real line break in the token. A line break ends an HTTP header
        // field, so such a token could not be sent in one Authorization header.
        QTest::newRow("token with a line break") << 200 << QByteArray(R"({"token":"abc
X-Injected: 1","user":{}})") << "ApiError" << old << invalid;
        // The empty body passes the general request as `{}`; it fails here because login() finds
        // no token in it.
        QTest::newRow("empty answer") << 200 << QByteArray() << "ApiError" << old << invalid;
        QTest::newRow("refused keeps the old token")
            << 401 << QByteArray(R"({"error":"Fel användarnamn eller lösenord"})") << "AuthError" << old
            << "Fel användarnamn eller lösenord";
        QTest::newRow("server error keeps the old token")
            << 500 << QByteArray() << "ApiError" << old << "HTTP 500";
    }

    void loginTakesItsToken()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, kind);
        QFETCH(QString, token);
        QFETCH(QString, message);
        ScriptedServer server;
        server.enqueue(ScriptedReply::json(status, answer));
        server.enqueue(ScriptedReply::json(200, QByteArray(R"({"user":{}})")));
        ApiClient client(server.baseUrl(), QStringLiteral("old-token"));

        const Outcome outcome = outcomeOf([&] { return client.login("anna", "pw", "dator"); });
        QCOMPARE(outcome.kind, kind);
        QCOMPARE(outcome.message, message);
        // A plain QVERIFY again, so that a mismatch does not print the tokens.
        QVERIFY(client.token() == token);
        if (kind == QLatin1String("object"))
            QVERIFY(outcome.object == parseObject(answer));

        // token() shows what is stored, this call what is sent: the next request must carry the
        // token that login left in place.
        client.me();
        const RecordedRequest me = server.requests().value(1);
        QCOMPARE(me.path, QStringLiteral("/api/auth/me"));
        QCOMPARE(me.hasHeader("Authorization"), !token.isEmpty());
        if (!token.isEmpty())
            QVERIFY(me.header("Authorization") == "Bearer " + token.toUtf8());
    }

    void logoutAlwaysClearsTheToken_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::addColumn<int>("status");
        QTest::newRow("accepted") << true << 200;
        QTest::newRow("session already gone") << true << 401;
        QTest::newRow("server error") << true << 500;
        QTest::newRow("unreachable") << false << 0;
    }

    void logoutAlwaysClearsTheToken()
    {
        QFETCH(bool, listening);
        QFETCH(int, status);
        ScriptedServer server;
        // The status of 0 in the "unreachable" row is never sent, as that client talks to the
        // refused port.
        server.setDefaultReply(ScriptedReply::json(status, QByteArray(R"({"error":"x"})")));
        const RefusedPort refused;
        const QString url = listening ? server.baseUrl() : refused.url();
        ApiClient client(url, TestToken);
        try {
            client.logout();
        } catch (const ApiError &error) {
            // Errors from the server and a failed connection must both stay inside logout(), so
            // that a caller can end a session offline without handling exceptions.
            QFAIL(qPrintable(QStringLiteral("logout threw: ") + error.message));
        }
        QVERIFY(client.token().isEmpty());
        QCOMPARE(server.requestCount(), listening ? 1 : 0);
        // The token is cleared after the request has been made; cleared earlier, it would be
        // missing from the header and the server could not tell which session to end.
        if (listening)
            QVERIFY(server.requests().value(0).header("Authorization") == "Bearer " + TestToken.toUtf8());
    }

    void dndSessionsUnwraps_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("sessions");
        QTest::newRow("sessions") << QByteArray(R"({"sessions":[{"id":1},{"id":2}],"n":2})")
                                  << QByteArray(R"([{"id":1},{"id":2}])");
        // A missing or mistyped "sessions" gives an empty array and no error. A caller thus cannot
        // tell it from a server that has no sessions.
        QTest::newRow("missing") << QByteArray(R"({"n":0})") << QByteArray("[]");
        QTest::newRow("not an array") << QByteArray(R"({"sessions":{"id":1}})") << QByteArray("[]");
        QTest::newRow("empty answer") << QByteArray() << QByteArray("[]");
    }

    void dndSessionsUnwraps()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, sessions);
        ScriptedServer server;
        server.enqueue(ScriptedReply::json(200, answer));
        ApiClient client(server.baseUrl(), TestToken);
        QCOMPARE(client.dndSessions(), QJsonDocument::fromJson(sessions).array());
    }

    void sameOriginRedirectIsFollowed_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("absolute");
        QTest::newRow("301 absolute") << 301 << true;
        QTest::newRow("302 relative") << 302 << false;
        QTest::newRow("303 absolute") << 303 << true;
        QTest::newRow("307 relative") << 307 << false;
        QTest::newRow("308 absolute") << 308 << true;
    }

    void sameOriginRedirectIsFollowed()
    {
        QFETCH(int, status);
        QFETCH(bool, absolute);
        ScriptedServer server;
        // Without the base URL the location is a bare path, which is resolved against the address
        // of the request; both forms stay on the same origin.
        const QByteArray location =
            (absolute ? server.baseUrl().toUtf8() : QByteArray()) + "/api/moved/status";
        // A handler picks the reply by path, where a queue would go by order. A repeated first
        // request then still gets the redirect and does not use up the final answer.
        server.setHandler([status, location](const RecordedRequest &request) {
            if (request.path == QLatin1String("/api/status"))
                return ScriptedReply::redirect(status, location);
            return ScriptedReply::json(200, QByteArray(R"({"moved":true})"));
        });
        ApiClient client(server.baseUrl(), TestToken);
        QCOMPARE(client.status(), parseObject(R"({"moved":true})"));
        // Qt 6.4 now and then sends the first request twice on its old
        // connection before it follows; only the target's count is exact.
        const QList<RecordedRequest> requests = server.requests();
        QCOMPARE(requests.last().path, QStringLiteral("/api/moved/status"));
        int moved = 0;
        for (const RecordedRequest &request : requests) {
            // Adds 1 for each request to the new path. The token is checked on every request in
            // the list, so it has to survive the redirect.
            moved += request.path == QLatin1String("/api/moved/status");
            QVERIFY(request.header("Authorization") == "Bearer " + TestToken.toUtf8());
        }
        QCOMPARE(moved, 1);
    }

    void refusedRedirectIsNoAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("target"); // "port", "host" or "loop"
        QTest::addColumn<bool>("post");
        // A different port is a different origin. For 307 and 308 the method and body would be
        // repeated at the new address, so those rows use a POST.
        QTest::newRow("301 to another port") << 301 << "port" << false;
        QTest::newRow("302 to another port") << 302 << "port" << false;
        QTest::newRow("303 to another port") << 303 << "port" << true;
        QTest::newRow("307 POST to another port") << 307 << "port" << true;
        QTest::newRow("308 POST to another port") << 308 << "port" << true;
        QTest::newRow("302 to another host name") << 302 << "host" << false;
        QTest::newRow("endless same-origin loop") << 302 << "loop" << false;
    }

    void refusedRedirectIsNoAnswer()
    {
        QFETCH(int, status);
        QFETCH(QString, target);
        QFETCH(bool, post);
        ScriptedServer server;
        ScriptedServer other;
        other.setDefaultReply(ScriptedReply::json(200, QByteArray(R"({"stolen":true})")));
        QByteArray location = other.baseUrl().toUtf8() + "/api/status";
        // Keeps the server's own port, so it is the host name alone that makes this another
        // origin.
        if (target == QLatin1String("host"))
            location = "http://localhost:" + QByteArray::number(server.port()) + "/api/status";
        else if (target == QLatin1String("loop"))
            location = server.baseUrl().toUtf8() + "/api/status";
        // As a default reply it answers each request in the same way, which in the "loop" row
        // sends the client back to the same address until it gives up.
        server.setDefaultReply(ScriptedReply::redirect(status, location));
        ApiClient client(server.baseUrl(), TestToken);

        // recheckHost() stands in for the POST calls and status() for the GETs; the server
        // redirects both, whatever their path.
        const Outcome outcome = outcomeOf([&] { return post ? client.recheckHost(5) : client.status(); });
        QCOMPARE(outcome.kind, QStringLiteral("ApiError"));
        QCOMPARE(outcome.status, 0);
        QVERIFY2(outcome.message.startsWith(NoAnswerPrefix), qPrintable(outcome.message));
        QVERIFY(outcome.message.size() > NoAnswerPrefix.size());
        // No request at all may reach the second server: it would have carried the bearer token to
        // another origin.
        QCOMPARE(other.requestCount(), 0);
    }
};

// Q_OBJECT is used in a .cpp file, so the code moc generates for the class is included below,
// after the complete definition. Without that include the class would lack its meta-object and the
// program would not link.
TEVRA_TEST_MAIN(TestApiClient)
#include "tst_apiclient.moc"
