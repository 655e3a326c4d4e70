/*
 * Runs the poller thread against a scripted HTTP server and checks two records against each other:
 * the requests the server received, with their times, and the signals the poller sent. A cycle
 * asks for the status and then the tree; its signals cross to the test's thread as queued events,
 * where a recorder lists them by name. Tests therefore either wait with the event loop running, or
 * join the thread and deliver the posted events before they look. Most use a 60 second interval,
 * so that any further cycle within the test has a cause other than the clock.
 */
#include "poller.h"
#include "recordingreader.h"
#include "refusedport.h"
#include "scriptedserver.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QMutex>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

const QString TestToken = QStringLiteral("poll-7c1e.Yw");
const QString StatusPath = QStringLiteral("/api/status");
const QString TreePath = QStringLiteral("/api/tree/status");
const QByteArray StatusDocument = R"({"status":"warning","summary":{"warning":1,"total":3}})";
// The letters outside ASCII make the comparisons of documents and raw bytes cover UTF-8 as well.
const QByteArray TreeDocument = R"({"groups":[{"id":1,"name":"Kärnnät"}]})";

// Anything that is not a JSON object, broken text included, gives an empty object.
QJsonObject parseObject(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Answers each endpoint with its own document; the very first answer may be
// held back to keep the first cycle busy.
void serveDocuments(ScriptedServer &server, int firstDelayMs = 0)
{
    // The flag is shared because the handler lives on after this function returns. exchange(false)
    // gives true to a single caller, so exactly one answer is delayed, and in these tests that is
    // the first status answer.
    auto first = std::make_shared<std::atomic<bool>>(true);
    server.setHandler([first, firstDelayMs](const RecordedRequest &request) {
        ScriptedReply reply =
            ScriptedReply::json(200, request.path == StatusPath ? StatusDocument : TreeDocument);
        if (first->exchange(false))
            reply.delayMs = firstDelayMs;
        return reply;
    });
}

// Gives the poller a recording reader for each tree, and counts them.
void readTreesWithRecorders(PollerThread &poller, const std::shared_ptr<std::atomic<int>> &made)
{
    poller.setTreeReader([made]() -> std::shared_ptr<AnswerReader> {
        ++*made;
        return std::make_shared<RecordingReader>();
    });
}

QStringList pathsOf(const QList<RecordedRequest> &requests)
{
    QStringList paths;
    for (const RecordedRequest &request : requests)
        paths.append(request.path);
    return paths;
}

// Milliseconds from the end of each cycle (its tree request, or its failed
// status request) to the start of the next one.
QList<qint64> pausesBetweenCycles(const QList<RecordedRequest> &requests)
{
    QList<qint64> pauses;
    // Starts at 1 because the first request has none before it. Status at 0, tree at 10, status at
    // 5010, tree at 5020 gives one pause, 5010 - 10 = 5000. If the status fails there is no tree,
    // and status at 0 and at 5000 also gives 5000. Arrival times are used, so the time taken to
    // answer the last request is part of the pause.
    for (qsizetype i = 1; i < requests.size(); ++i) {
        if (requests[i].path == StatusPath)
            pauses.append(requests[i].receivedMs - requests[i - 1].receivedMs);
    }
    return pauses;
}

// The poller's signals as they arrive on the test's thread, in order.
class Recorder : public QObject
{
public:
    // A signal that carries no document or message leaves that field empty. The time counts from
    // the making of the recorder, not from the start of the poller.
    struct Event
    {
        QString name;
        QJsonObject document;
        QString message;
        qint64 atMs;
    };

    // Made before the poller starts, so that no signal is missed. With this object as context the
    // slots run on its own thread, the test's, so the lists need no lock, but nothing arrives
    // until that thread handles events.
    explicit Recorder(PollerThread *poller)
    {
        m_clock.start();
        connect(poller, &PollerThread::statusReady, this,
                [this](const QJsonObject &status) { add(QStringLiteral("status"), status); });
        connect(poller, &PollerThread::treeReady, this,
                [this](const QJsonObject &tree) { add(QStringLiteral("tree"), tree); });
        connect(poller, &PollerThread::pollError, this,
                [this](const QString &message) { add(QStringLiteral("error"), {}, message); });
        connect(poller, &PollerThread::authLost, this, [this] { add(QStringLiteral("authLost")); });
        // The signal carries no reader, so the slot fetches it from the poller. It is stored
        // before the name is added, which keeps the reader in place by the time "treeRead" can be
        // seen.
        connect(poller, &PollerThread::treeRead, this, [this, poller] {
            readers.append(std::dynamic_pointer_cast<RecordingReader>(poller->takeTreeRead()));
            add(QStringLiteral("treeRead"));
        });
    }

    QStringList names() const
    {
        QStringList names;
        for (const Event &event : events)
            names.append(event.name);
        return names;
    }

    int count(const QString &name) const { return int(names().count(name)); }

    QList<Event> events;
    // The readers of treeRead, in order; null for one of another kind.
    QList<std::shared_ptr<RecordingReader>> readers;

private:
    void add(const QString &name, const QJsonObject &document = {}, const QString &message = {})
    {
        events.append({name, document, message, m_clock.elapsed()});
    }

    QElapsedTimer m_clock;
};

// One server with one poller watching it.
struct Rig
{
    // Without a url the poller watches the rig's own server; with one, that server is left without
    // requests.
    explicit Rig(int intervalSeconds, const QString &url = {})
        : poller({url.isEmpty() ? server.baseUrl() : url, TestToken}, intervalSeconds, nullptr)
        , recorder(&poller)
    {}

    // The order of the members matters: the poller's initialiser asks the server for its address,
    // and the recorder's needs the poller. Destruction runs the other way, so the server goes
    // last.
    ScriptedServer server;
    PollerThread poller;
    Recorder recorder;
};

// A message handler is called on whichever thread logs, the poller's included, so the list is only
// touched under this lock.
QMutex messagesMutex;
QStringList messages;
QtMessageHandler previousHandler = nullptr;

void keepMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        // The lock ends with this block, before the message is passed on, so a previous handler
        // that is slow or logs something itself cannot block on it.
        QMutexLocker locker(&messagesMutex);
        messages.append(message);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

class TestPoller : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstCycleAtOnceStatusBeforeTree()
    {
        ScriptedServer server;
        serveDocuments(server);
        PollerThread poller({server.baseUrl(), TestToken}, 60, nullptr);
        Recorder recorder(&poller);
        // Taken from the server's clock, the one that stamps receivedMs, so that the two can be
        // subtracted.
        const qint64 startedMs = server.elapsedMs();
        poller.start();

        QTRY_COMPARE(recorder.names(), QStringList({"status", "tree"}));
        const QList<RecordedRequest> requests = server.requests();
        QCOMPARE(pathsOf(requests), QStringList({StatusPath, TreePath}));
        // Two seconds against an interval of 60 tells a cycle at once from one that waited first.
        QVERIFY2(requests[0].receivedMs - startedMs < 2000,
                 qPrintable(QString::number(requests[0].receivedMs)));
        for (const RecordedRequest &request : requests)
            QVERIFY(request.header("Authorization") == "Bearer " + TestToken.toUtf8());
        QCOMPARE(recorder.events[0].document, parseObject(StatusDocument));
        QCOMPARE(recorder.events[1].document, parseObject(TreeDocument));
    }

    void stopDuringWaitEndsWithoutRequest()
    {
        ScriptedServer server;
        serveDocuments(server);
        PollerThread poller({server.baseUrl(), TestToken}, 60, nullptr);
        Recorder recorder(&poller);
        poller.start();
        // The tree is the end of a cycle, so from here on the poller is in its 60 second wait.
        QTRY_COMPARE(recorder.count("tree"), 1);

        poller.stopPolling();
        // The wait would time out here if the stop did not cut the 60 seconds short.
        QVERIFY(poller.wait(3000));
        // One status and one tree: the stop did not set off a last cycle.
        QCOMPARE(server.requestCount(), 2);
    }

    // A stop abandons the request in progress instead of waiting for a slow
    // server, and reports nothing about the abandoned cycle.
    void stopDuringCycleAbandonsItsRequest()
    {
        ScriptedServer server;
        serveDocuments(server, 20000);
        PollerThread poller({server.baseUrl(), TestToken}, 60, nullptr);
        Recorder recorder(&poller);
        poller.start();
        // The request has arrived but its answer is held for 20 seconds, so the stop falls in the
        // middle of the cycle.
        QTRY_COMPARE(server.requestCount(), 1);

        QElapsedTimer clock;
        clock.start();
        poller.stopPolling();
        QVERIFY(poller.wait(3000));
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(pathsOf(server.requests()), QStringList({StatusPath}));
        // Delivers whatever the ended thread had posted. Without this an empty list could simply
        // mean that signals were still in the queue.
        QCoreApplication::sendPostedEvents(&recorder);
        QCOMPARE(recorder.names(), QStringList());
    }

    void refreshDuringWaitStartsCycleAtOnce()
    {
        ScriptedServer server;
        serveDocuments(server);
        PollerThread poller({server.baseUrl(), TestToken}, 60, nullptr);
        Recorder recorder(&poller);
        poller.start();
        QTRY_COMPARE(recorder.count("tree"), 1);

        const qint64 refreshedMs = server.elapsedMs();
        poller.refreshNow();
        QTRY_COMPARE(recorder.count("tree"), 2);
        const QList<RecordedRequest> requests = server.requests();
        QCOMPARE(pathsOf(requests), QStringList({StatusPath, TreePath, StatusPath, TreePath}));
        // Index 2 is the status request of the second cycle, the one that the refresh asked for.
        QVERIFY2(requests[2].receivedMs - refreshedMs < 2000,
                 qPrintable(QString::number(requests[2].receivedMs)));
    }

    void unauthorizedEndsPolling_data()
    {
        // The tree's code comes before the status's: 401 << 200 is a refused tree after a good
        // status.
        QTest::addColumn<int>("treeStatus");
        QTest::addColumn<int>("statusStatus");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("emitted");
        QTest::addColumn<bool>("readTree"); // by a reader as it arrives
        QTest::newRow("401 on status")
            << 200 << 401 << QStringList{StatusPath} << QStringList{"authLost"} << false;
        QTest::newRow("401 on tree after a good status")
            << 401 << 200 << QStringList{StatusPath, TreePath} << QStringList{"status", "authLost"} << false;
        QTest::newRow("401 on a tree read as it arrives")
            << 401 << 200 << QStringList{StatusPath, TreePath} << QStringList{"status", "authLost"} << true;
    }

    void unauthorizedEndsPolling()
    {
        QFETCH(int, treeStatus);
        QFETCH(int, statusStatus);
        QFETCH(QStringList, paths);
        QFETCH(QStringList, emitted);
        QFETCH(bool, readTree);
        ScriptedServer server;
        server.setHandler([=](const RecordedRequest &request) {
            if (request.path == StatusPath)
                return ScriptedReply::json(statusStatus, StatusDocument);
            return ScriptedReply::json(treeStatus, TreeDocument);
        });
        // A short interval, so that a poller going on would be seen.
        PollerThread poller({server.baseUrl(), TestToken}, 5, nullptr);
        const auto made = std::make_shared<std::atomic<int>>(0);
        if (readTree)
            readTreesWithRecorders(poller, made);
        Recorder recorder(&poller);
        poller.start();

        // Nobody calls stopPolling() here: the thread has to end by itself on the 401. The wait
        // blocks the event loop, so the signals are delivered on the next line.
        QVERIFY(poller.wait(3000));
        QCoreApplication::sendPostedEvents(&recorder);
        QCOMPARE(recorder.names(), emitted);
        QCOMPARE(pathsOf(server.requests()), paths);
        // The maker is called once for each tree request, even when the answer is a 401; that
        // reader is then never announced, as the expected signals show.
        QCOMPARE(made->load(), readTree && paths.contains(TreePath) ? 1 : 0);
    }

    // With a maker set, each cycle's tree goes to a reader of its own as it
    // arrives and comes as that reader, read whole; never as a document.
    void treesReadByTheMakersReaders()
    {
        ScriptedServer server;
        serveDocuments(server);
        PollerThread poller({server.baseUrl(), TestToken}, 60, nullptr);
        const auto made = std::make_shared<std::atomic<int>>(0);
        readTreesWithRecorders(poller, made);
        Recorder recorder(&poller);
        poller.start();
        QTRY_COMPARE(recorder.names(), QStringList({"status", "treeRead"}));
        poller.refreshNow();
        QTRY_COMPARE(recorder.names(), QStringList({"status", "treeRead", "status", "treeRead"}));

        QCOMPARE(made->load(), 2);
        QCOMPARE(recorder.readers.size(), 2);
        QVERIFY(recorder.readers[0] && recorder.readers[1]);
        QVERIFY(recorder.readers[0] != recorder.readers[1]);
        // as_const keeps the range loop from detaching, and so copying, the Qt list.
        for (const std::shared_ptr<RecordingReader> &reader : std::as_const(recorder.readers)) {
            // The reader has to get the body byte for byte, not parsed and written again.
            QCOMPARE(reader->body(), TreeDocument);
            QVERIFY(reader->finishCalled());
        }
        QCOMPARE(pathsOf(server.requests()), QStringList({StatusPath, TreePath, StatusPath, TreePath}));
    }

    // A tree its reader refuses is reported as an invalid answer, and the
    // next cycle comes as usual.
    void refusedTreeReportedAndPollingGoesOn()
    {
        ScriptedServer server;
        auto trees = std::make_shared<std::atomic<int>>(0);
        server.setHandler([trees](const RecordedRequest &request) {
            if (request.path == StatusPath)
                return ScriptedReply::json(200, StatusDocument);
            // fetch_add returns the value before the addition, so the first tree gets the cut-off
            // JSON and each later one the whole document.
            return ScriptedReply::json(200, trees->fetch_add(1) == 0 ? QByteArray(R"({"groups":[)")
                                                                     : TreeDocument);
        });
        PollerThread poller({server.baseUrl(), TestToken}, 60, nullptr);
        const auto made = std::make_shared<std::atomic<int>>(0);
        readTreesWithRecorders(poller, made);
        Recorder recorder(&poller);
        poller.start();
        QTRY_COMPARE(recorder.names(), QStringList({"status", "error"}));
        QCOMPARE(recorder.events[1].message, QStringLiteral("Ogiltigt svar från servern"));

        // Asked for at once, so the test need not sit out the interval.
        poller.refreshNow();
        QTRY_COMPARE(recorder.names(), QStringList({"status", "error", "status", "treeRead"}));
        // Two readers were made but only one was handed over: the refused tree brought an error in
        // place of treeRead, so index 0 below belongs to the second cycle.
        QCOMPARE(made->load(), 2);
        QCOMPARE(recorder.readers.value(0)->body(), TreeDocument);
    }

    // Slow: the shortest wait is five seconds, so the cases run side by side.
    void waitsFollowTheClampedInterval()
    {
        // An interval of 1 is raised to the five second minimum, which is what the pauses measured
        // below have to show.
        Rig constructedShort(1);
        serveDocuments(constructedShort.server);
        Rig setShortDuringWait(60);
        serveDocuments(setShortDuringWait.server);
        Rig setLongDuringWait(5);
        serveDocuments(setLongDuringWait.server);
        // The first status answer is held for 600 ms, which leaves room for two refreshes while
        // the first cycle is still running.
        Rig twoRefreshesInCycle(1);
        serveDocuments(twoRefreshesInCycle.server, 600);
        for (Rig *rig : {&constructedShort, &setShortDuringWait, &setLongDuringWait, &twoRefreshesInCycle})
            rig->poller.start();

        // Once the request has arrived the cycle is under way, so the refreshes cannot fall before
        // it.
        QTRY_COMPARE(twoRefreshesInCycle.server.requestCount(), 1);
        twoRefreshesInCycle.poller.refreshNow();
        twoRefreshesInCycle.poller.refreshNow();
        const qint64 refreshedMs = twoRefreshesInCycle.server.elapsedMs();
        QTRY_COMPARE(setShortDuringWait.recorder.count("tree"), 1);
        // The new interval alone would not end the 60 second wait, so a refresh follows. Its short
        // pause is the first one expected below, and the clamped five seconds the second.
        setShortDuringWait.poller.setInterval(2);
        setShortDuringWait.poller.refreshNow();
        QTRY_COMPARE(setLongDuringWait.recorder.count("tree"), 1);
        setLongDuringWait.poller.setInterval(60); // the running wait keeps its five seconds

        // Three requests (status, tree, status) hold one pause and five hold two, which is as many
        // as each rig is checked for.
        QTRY_VERIFY_WITH_TIMEOUT(constructedShort.server.requestCount() >= 3 &&
                                     setShortDuringWait.server.requestCount() >= 5 &&
                                     setLongDuringWait.server.requestCount() >= 3 &&
                                     twoRefreshesInCycle.server.requestCount() >= 5,
                                 15000);

        const auto check = [](const char *name, const QList<RecordedRequest> &requests,
                              const QList<bool> &waited) {
            // Cut to the expected length, because the pollers run on and may have added pauses by
            // now. Too few still fails on the next line.
            const QList<qint64> pauses = pausesBetweenCycles(requests).mid(0, waited.size());
            QVERIFY2(pauses.size() == waited.size(), name);
            for (qsizetype i = 0; i < pauses.size(); ++i) {
                const QByteArray what = QByteArray(name) + " pause " + QByteArray::number(i) + ": " +
                                        QByteArray::number(pauses[i]) + " ms";
                // A wait of five seconds may come out between 4.7 and 8 seconds on a busy machine;
                // a cycle started by a refresh has to come within 1.5.
                if (waited[i])
                    QVERIFY2(pauses[i] >= 4700 && pauses[i] < 8000, what.constData());
                else
                    QVERIFY2(pauses[i] < 1500, what.constData());
            }
        };
        check("constructed with 1 s", constructedShort.server.requests(), {true});
        check("set to 2 s", setShortDuringWait.server.requests(), {false, true});
        check("set to 60 s during a wait", setLongDuringWait.server.requests(), {true});
        // Two refreshes in one cycle merge into a single extra cycle. If each counted, the second
        // pause would be short as well.
        check("two refreshes in one cycle", twoRefreshesInCycle.server.requests(), {false, true});
        // QVERIFY2 inside the lambda only leaves the lambda, so a failure has to be looked up here
        // to end the test.
        if (QTest::currentTestFailed())
            return;
        // Request 1 is the tree of the first cycle. Its arrival after the refreshes proves that
        // they were made during that cycle and not in the wait after it.
        QVERIFY2(twoRefreshesInCycle.server.requests().value(1).receivedMs > refreshedMs,
                 "the refreshes came after the first cycle");
    }

    // Slow: each failing case needs two cycles, five seconds apart.
    void failedCyclesReportOnceAndGoOn()
    {
        // The rig is held by pointer because it contains QObjects, which can be neither copied nor
        // moved into the table.
        struct Case
        {
            const char *name;
            std::unique_ptr<Rig> rig;
            QStringList paths;   // of the first two cycles; empty when nothing listens
            QStringList emitted; // signals of the first two cycles
            QString message;     // exact, or the start of it
        };
        const QStringList twoFailedStatuses{StatusPath, StatusPath};
        const QStringList twoFullCycles{StatusPath, TreePath, StatusPath, TreePath};
        // The space at the end marks this as only the start of a message; the comparison below
        // goes by that space.
        const QString noAnswer = QStringLiteral("Kan inte nå servern: ");
        const RefusedPort refused;
        Case cases[] = {
            {"server down", std::make_unique<Rig>(1, refused.url()), {}, {"error", "error"}, noAnswer},
            {"status answers 500",
             std::make_unique<Rig>(1),
             twoFailedStatuses,
             {"error", "error"},
             QStringLiteral("Databasen svarar inte")},
            {"status answers an array",
             std::make_unique<Rig>(1),
             twoFailedStatuses,
             {"error", "error"},
             QStringLiteral("Ogiltigt svar från servern")},
            {"tree answers 503",
             std::make_unique<Rig>(1),
             twoFullCycles,
             {"status", "error", "status", "error"},
             QStringLiteral("HTTP 503")},
        };
        // The indexes follow the order of the table above, so a case put in between shifts them.
        // The text in this JSON body is the very message expected from the poller.
        cases[1].rig->server.setDefaultReply(
            ScriptedReply::json(500, QByteArray(R"({"error":"Databasen svarar inte"})")));
        cases[2].rig->server.setDefaultReply(ScriptedReply::json(200, QByteArray("[]")));
        cases[3].rig->server.setHandler([](const RecordedRequest &request) {
            if (request.path == StatusPath)
                return ScriptedReply::json(200, StatusDocument);
            // An HTML body has no error text to take over, so the message falls back to the status
            // code.
            return ScriptedReply::raw(503, "text/html", "<h1>Service Unavailable</h1>");
        });
        for (Case &c : cases)
            c.rig->poller.start();

        // Started together, the cases share one wait: the second error is due after about five
        // seconds, well inside the 15.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(std::begin(cases), std::end(cases),
                        [](const Case &c) { return c.rig->recorder.count("error") >= 2; }),
            15000);
        for (Case &c : cases) {
            const Recorder &recorder = c.rig->recorder;
            // An exact match, so a cycle that reported its failure twice fails here. It also makes
            // sure of the two errors that errorTimes is indexed for below.
            QVERIFY2(recorder.names() == c.emitted, qPrintable(c.name + (": " + recorder.names().join(' '))));
            QList<qint64> errorTimes;
            for (const Recorder::Event &event : recorder.events) {
                if (event.name == QLatin1String("error")) {
                    QVERIFY2(event.message.startsWith(c.message),
                             qPrintable(c.name + (": " + event.message)));
                    // A message with an open end was already checked by its start; all others have
                    // to match in full, with nothing added.
                    if (!c.message.endsWith(QLatin1Char(' ')))
                        QCOMPARE(event.message, c.message);
                    errorTimes.append(event.atMs);
                }
            }
            // Measured between signals and not requests, so that it also works for the case in
            // which no server listens.
            const qint64 pause = errorTimes[1] - errorTimes[0];
            QVERIFY2(pause >= 4500 && pause < 9000, qPrintable(c.name + (": " + QString::number(pause))));
            // Only the first two cycles are compared, as a third may have begun meanwhile. With
            // nothing listening there are no requests to compare.
            if (!c.paths.isEmpty())
                QCOMPARE(pathsOf(c.rig->server.requests()).mid(0, c.paths.size()), c.paths);
        }
    }

    void ownerDestroyedWhileRequestStalls()
    {
        ScriptedServer server;
        server.setDefaultReply(ScriptedReply::stall());
        {
            QMutexLocker locker(&messagesMutex);
            messages.clear();
        }
        // Qt reports a QThread destroyed while running as a message, so the test collects messages
        // for as long as the poller exists.
        previousHandler = qInstallMessageHandler(keepMessage);
        auto owner = std::make_unique<QObject>();
        // A child of the owner, which deletes it in reset() below; the test must not delete it
        // too.
        auto *poller = new PollerThread({server.baseUrl(), TestToken}, 60, owner.get());
        poller->start();
        QTRY_COMPARE(server.requestCount(), 1);

        // The owner's bounded wait is enough although the server never answers.
        QElapsedTimer clock;
        clock.start();
        poller->stopPolling();
        // Has to come before the owner goes: deleting a thread object that is still running is a
        // fatal error in Qt.
        QVERIFY(poller->wait(3000));
        owner.reset();
        const qint64 stopMs = clock.elapsed();
        // Put back before the checks, so that their own output is not collected and a failing
        // check cannot leave the handler installed.
        qInstallMessageHandler(previousHandler);

        QMutexLocker locker(&messagesMutex);
        for (const QString &message : std::as_const(messages))
            QVERIFY2(!message.contains(QLatin1String("Destroyed while thread")), qPrintable(message));
        // The time covers the stop, the join and the deletion together, against a server that
        // would have kept the request open.
        QVERIFY2(stopMs < 1000, qPrintable(QString::number(stopMs)));
        QCOMPARE(pathsOf(server.requests()), QStringList({StatusPath}));
    }
};

TEVRA_TEST_MAIN(TestPoller)
#include "tst_poller.moc"
