#include "scriptedserver.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QTcpSocket>

// The fixture's own subtle part: several requests on one connection, a body
// that arrives in pieces, answers that keep their order behind a delay, and
// an answer whose body is written in pieces.
class TestScriptedServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keepAliveAnswersInOrder()
    {
        ScriptedServer server;
        ScriptedReply slow = ScriptedReply::json(200, QByteArray(R"({"n":1})"));
        slow.delayMs = 300;
        server.enqueue(slow);
        server.enqueue(ScriptedReply::json(201, QByteArray(R"({"n":2})")));

        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(socket.waitForConnected(3000));
        // Both requests at once; the second one's body in two writes.
        socket.write("POST /api/a%20b?x=1+2&y=%C3%A5 HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"
                     "POST /api/c HTTP/1.1\r\nHost: h\r\nContent-Length: 6\r\n\r\nde");
        QVERIFY(socket.waitForBytesWritten(3000));
        QTRY_COMPARE(server.requestCount(), 1);
        socket.write("fghi");

        QByteArray answers;
        QTRY_VERIFY_WITH_TIMEOUT((answers += socket.readAll()).count("HTTP/1.1") == 2, 5000);
        QVERIFY(answers.indexOf("HTTP/1.1 200") < answers.indexOf("HTTP/1.1 201"));
        QVERIFY(answers.contains("Content-Length: 7\r\n"));

        const QList<RecordedRequest> requests = server.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].path, QStringLiteral("/api/a b"));
        QCOMPARE(requests[0].target, QByteArray("/api/a%20b?x=1+2&y=%C3%A5"));
        const QList<QPair<QString, QString>> query{{"x", "1 2"}, {"y", QStringLiteral("å")}};
        QCOMPARE(requests[0].query, query);
        QCOMPARE(requests[0].body, QByteArray("abc"));
        QCOMPARE(requests[0].header("content-length"), QByteArray("3"));
        QCOMPARE(requests[1].body, QByteArray("defghi"));
        QVERIFY(requests[0].receivedMs <= requests[1].receivedMs);
    }

    // Each piece comes the gap after the one before, and the next answer on
    // the connection only after the last.
    void bodyWrittenInPieces()
    {
        constexpr int GapMs = 300;
        ScriptedServer server;
        server.enqueue(ScriptedReply::inPieces(200, {"{\"a\":", "[1,2", "]}"}, GapMs));
        server.enqueue(ScriptedReply::json(201, QByteArray("{}")));

        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.port());
        QVERIFY(socket.waitForConnected(3000));
        socket.write("GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n");
        QByteArray answers;
        QTRY_VERIFY((answers += socket.readAll()).endsWith("\r\n\r\n{\"a\":"));
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY((answers += socket.readAll()).endsWith("[1,2"));
        const qint64 secondMs = clock.elapsed();
        QTRY_VERIFY_WITH_TIMEOUT((answers += socket.readAll()).count("HTTP/1.1") == 2, 5000);
        const qint64 lastMs = clock.elapsed();

        QVERIFY(answers.contains("Content-Length: 11\r\n\r\n{\"a\":[1,2]}HTTP/1.1 201"));
        QVERIFY2(secondMs > GapMs / 2 && lastMs - secondMs > GapMs / 2,
                 qPrintable(QStringLiteral("%1 %2").arg(secondMs).arg(lastMs)));
        QCOMPARE(server.requestCount(), 2);
    }
};

TEVRA_TEST_MAIN(TestScriptedServer)
#include "tst_scriptedserver.moc"
