/*
 * Runs ApiWorker against a scripted local server and checks what each worker reports, when it
 * leaves the active registry and when it is deleted. startWorker connects a worker's two signals
 * to a shared Outcome and starts it, and hands back a QPointer that turns null on deletion. The
 * QTRY macros spin the event loop while they wait, which lets queued signals and deferred deletion
 * take place in between. The cases cover the kinds of answer, a receiver that dies early, two
 * workers of different speed, and stopping calls that get no reply.
 */
#include "apiclient.h"
#include "apiworker.h"
#include "scriptedserver.h"
#include "testmain.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPointer>

#include <functional>
#include <memory>
#include <stdexcept>

namespace {

const QString TestToken = QStringLiteral("worker-51d0.Qm");

enum class Call { Status, Throws };

// What one worker reported, as seen on the GUI thread.
struct Outcome
{
    // Counts rather than flags, so that a signal delivered twice, or both signals from one worker,
    // shows up in the sums the tests compare.
    int doneCount = 0;
    int failedCount = 0;
    QJsonValue result;
    QString message;
};

// Starts a worker whose signals land on `receiver`, the way the chart dialog uses them.
QPointer<ApiWorker> startWorker(const QString &baseUrl, std::function<QJsonValue(ApiClient &)> call,
                                QObject *receiver, std::shared_ptr<Outcome> outcome)
{
    auto *worker = new ApiWorker(std::move(call), {baseUrl, TestToken});
    // The receiver is the connection's context object: destroying it drops the connection, so the
    // lambda no longer runs. The lambda holds its own reference to the outcome, which therefore
    // stays valid however long the worker lives.
    QObject::connect(worker, &ApiWorker::done, receiver, [outcome](const QJsonValue &result) {
        ++outcome->doneCount;
        outcome->result = result;
    });
    QObject::connect(worker, &ApiWorker::failed, receiver, [outcome](const QString &message) {
        ++outcome->failedCount;
        outcome->message = message;
    });
    // Started only after both connects, so no result can be emitted before there is a slot to take
    // it.
    worker->startTracked();
    return worker;
}

QJsonValue statusCall(ApiClient &client)
{
    return client.status();
}

} // namespace

// Lets the enum travel through QVariant in the data table. It specialises a Qt template, so it has
// to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Call)

class TestApiWorker : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this after every data row as well as after each plain test function, also when
    // a check has returned early.
    void cleanup()
    {
        // A failed case must not leave workers behind for the next one.
        ApiWorker::stopAll(QDeadlineTimer(5000));
    }

    void oneResultThenGone_data();
    void oneResultThenGone();
    void receiverDestroyedBeforeAnswer();
    void registryHoldsEachUntilItFinishes();
    void stopAllEndsStalledCallsAtOnce();
};

void TestApiWorker::oneResultThenGone_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("expectDone");
    QTest::addColumn<QString>("expectMessage");

    QTest::newRow("object answer: done with it")
        << Call::Status << 200 << QByteArray(R"({"status":"ok","n":3})") << true << QString();
    QTest::newRow("401 with text: failed with the server's text")
        << Call::Status << 401 << QByteArray(R"({"error":"Sessionen är ogiltig"})") << false
        << QStringLiteral("Sessionen är ogiltig");
    QTest::newRow("401 without body: failed with the status text")
        << Call::Status << 401 << QByteArray() << false << QStringLiteral("HTTP 401");
    QTest::newRow("500: failed like any server error")
        << Call::Status << 500 << QByteArray("<html>fel</html>") << false << QStringLiteral("HTTP 500");
    // The server still answers 200 here: the call succeeds first and the exception comes after it,
    // so the single-request check below holds for this row too.
    QTest::newRow("another exception: failed with its own text, read as UTF-8")
        << Call::Throws << 200 << QByteArray("{}") << false << QStringLiteral("ogiltigt värde för är");
}

void TestApiWorker::oneResultThenGone()
{
    QFETCH(Call, call);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, expectDone);
    QFETCH(QString, expectMessage);

    ScriptedServer server;
    server.setDefaultReply(ScriptedReply::json(status, body));
    std::function<QJsonValue(ApiClient &)> work = statusCall;
    if (call == Call::Throws) {
        work = [](ApiClient &client) -> QJsonValue {
            client.status();
            throw std::runtime_error("ogiltigt värde för är");
        };
    }

    QObject receiver;
    auto outcome = std::make_shared<Outcome>();
    QPointer<ApiWorker> worker = startWorker(server.baseUrl(), work, &receiver, outcome);
    // The event loop has not run since the start, so a deferred deletion cannot have cleared the
    // pointer yet.
    QVERIFY(ApiWorker::active().contains(worker.data()));

    QTRY_COMPARE_WITH_TIMEOUT(outcome->doneCount + outcome->failedCount, 1, 10000);
    // Gone from the registry and deleted once the event loop has run.
    QTRY_VERIFY(worker.isNull());
    QVERIFY(ApiWorker::active().isEmpty());
    // Compared again after the worker is gone, because the wait above ends at the first signal and
    // would miss a second one arriving later.
    QCOMPARE(outcome->doneCount, expectDone ? 1 : 0);
    QCOMPARE(outcome->failedCount, expectDone ? 0 : 1);
    if (expectDone)
        QCOMPARE(outcome->result, QJsonValue(QJsonDocument::fromJson(body).object()));
    else
        QCOMPARE(outcome->message, expectMessage);

    // The worker's own client spoke to the given server with the given token.
    QCOMPARE(server.requestCount(), 1);
    QVERIFY(server.requests().first().header("Authorization") == "Bearer " + TestToken.toUtf8());
    QCOMPARE(server.requests().first().path, QStringLiteral("/api/status"));
}

void TestApiWorker::receiverDestroyedBeforeAnswer()
{
    ScriptedServer server;
    ScriptedReply slow = ScriptedReply::json(200, QByteArray(R"({"status":"ok"})"));
    slow.delayMs = 400;
    server.setDefaultReply(slow);

    auto outcome = std::make_shared<Outcome>();
    auto receiver = std::make_unique<QObject>();
    QPointer<ApiWorker> worker = startWorker(server.baseUrl(), statusCall, receiver.get(), outcome);
    // Destroy the receiver only once the request has reached the server; the 400 ms delay then
    // keeps the call pending while that happens.
    QTRY_COMPARE(server.requestCount(), 1);
    receiver.reset();

    // The worker still ends, leaves the registry and deletes itself; nothing is delivered.
    QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 10000);
    QVERIFY(ApiWorker::active().isEmpty());
    QCOMPARE(outcome->doneCount + outcome->failedCount, 0);
}

void TestApiWorker::registryHoldsEachUntilItFinishes()
{
    ScriptedServer server;
    server.setHandler([](const RecordedRequest &request) {
        ScriptedReply reply = ScriptedReply::json(200, QByteArray("{}"));
        // The gap of 1400 ms leaves the slow worker still running when the quick one's end is
        // checked.
        reply.delayMs = request.path == QLatin1String("/api/status") ? 100 : 1500;
        return reply;
    });

    QObject receiver;
    auto quick = std::make_shared<Outcome>();
    auto slow = std::make_shared<Outcome>();
    QPointer<ApiWorker> quickWorker = startWorker(server.baseUrl(), statusCall, &receiver, quick);
    QPointer<ApiWorker> slowWorker = startWorker(
        server.baseUrl(), [](ApiClient &client) -> QJsonValue { return client.treeStatus(); }, &receiver,
        slow);
    QCOMPARE(ApiWorker::active(), (QSet<ApiWorker *>{quickWorker.data(), slowWorker.data()}));

    QTRY_VERIFY(quickWorker.isNull());
    // The worker is already deleted here, so this also requires its result to be delivered before
    // the deletion.
    QCOMPARE(quick->doneCount, 1);
    QCOMPARE(slow->doneCount, 0);
    QCOMPARE(ApiWorker::active(), QSet<ApiWorker *>{slowWorker.data()});

    QTRY_VERIFY_WITH_TIMEOUT(slowWorker.isNull(), 10000);
    QCOMPARE(slow->doneCount, 1);
    QVERIFY(ApiWorker::active().isEmpty());
}

void TestApiWorker::stopAllEndsStalledCallsAtOnce()
{
    ScriptedServer server;
    server.setDefaultReply(ScriptedReply::stall());

    QObject receiver;
    QList<QPointer<ApiWorker>> workers;
    for (int i = 0; i < 3; ++i)
        workers.append(startWorker(server.baseUrl(), statusCall, &receiver, std::make_shared<Outcome>()));
    // All three calls must be under way first; otherwise stopAll might be timed on workers that
    // had not yet sent anything.
    QTRY_COMPARE(server.requestCount(), 3);

    // Far sooner than the 10 s transfer time-out the calls would otherwise wait for.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(ApiWorker::stopAll(QDeadlineTimer(5000)));
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(ApiWorker::active().isEmpty());
    // A plain check without a QTRY wait: the workers must already be deleted when stopAll returns,
    // with no further turn of the event loop.
    for (const QPointer<ApiWorker> &worker : workers)
        QVERIFY(worker.isNull());
}

TEVRA_TEST_MAIN(TestApiWorker)
#include "tst_apiworker.moc"
