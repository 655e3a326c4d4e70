/*
 * Exercises a connection object against a scripted server: how it reads roles from the user
 * object, which address and token it hands on, and when it clears the stored login. The poller
 * reports through signals, so those tests start it and then wait in QTRY_ macros, which keep this
 * thread's event loop running until the slots have been called. The stored token outlives a single
 * test, so init() resets the configuration before each test function and data row.
 */
#include "apiclient.h"
#include "poller.h"
#include "scriptedserver.h"
#include "serverconnection.h"
#include "testmain.h"
#include "tokenstore.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

const QString SessionToken = QStringLiteral("conn-4b2e.Rt");

QJsonObject userWithRoles(const QJsonArray &roles)
{
    return {{"username", "anna"}, {"roles", roles}};
}

} // namespace

class TestServerConnection : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { testsupport::resetConfig(); }

    void rolesAndActing_data()
    {
        QTest::addColumn<QJsonObject>("user");
        QTest::addColumn<QStringList>("roles");
        QTest::addColumn<bool>("canAct");
        QTest::newRow("admin") << userWithRoles({"admin"}) << QStringList{"admin"} << true;
        QTest::newRow("operator among others")
            << userWithRoles({"viewer", "operator"}) << QStringList{"viewer", "operator"} << true;
        // The number, the null and the object are dropped, so four entries leave one role. The
        // "admin" key inside the object gives no right to act.
        QTest::newRow("only texts are roles")
            << userWithRoles({1, QJsonValue::Null, "viewer", QJsonObject{{"admin", true}}})
            << QStringList{"viewer"} << false;
        // A bare text is not taken as a list of one: "admin" here yields no roles and no right to
        // act.
        QTest::newRow("roles not an array") << QJsonObject{{"roles", "admin"}} << QStringList() << false;
        QTest::newRow("no user") << QJsonObject() << QStringList() << false;
    }

    void rolesAndActing()
    {
        QFETCH(QJsonObject, user);
        QFETCH(QStringList, roles);
        QFETCH(bool, canAct);
        // The poller is not started in this test, so nothing has to listen at this address.
        ApiClient client(QStringLiteral("http://127.0.0.1:9"), SessionToken);
        const ServerConnection connection(&client, user, 60, nullptr);
        QCOMPARE(connection.user(), user);
        QCOMPARE(connection.roles(), roles);
        QCOMPARE(connection.userCanAct(), canAct);
    }

    // Every client made from the connection reaches the same server with the same token as the GUI's own.
    void pollerAndWorkersUseTheClientsAddressAndToken()
    {
        ScriptedServer server;
        server.setDefaultReply(ScriptedReply::json(200, QByteArray("{}")));
        // The two added slashes must be gone again from both baseUrl() and access().
        ApiClient client(server.baseUrl() + QStringLiteral("//"), SessionToken);
        ServerConnection connection(&client, {}, 60, nullptr);
        QCOMPARE(connection.baseUrl(), server.baseUrl());
        QCOMPARE(connection.access().baseUrl, server.baseUrl());
        QCOMPARE(connection.access().token, SessionToken);

        // Counted on this thread: a signal spy would record on the poller's thread while this one reads.
        int trees = 0;
        // With `this` as context the lambda runs on the test's thread, so the plain int needs no
        // lock.
        connect(connection.poller(), &PollerThread::treeReady, this, [&trees] { ++trees; });
        connection.poller()->start();
        QTRY_COMPARE(trees, 1);
        const QList<RecordedRequest> requests = server.requests();
        QCOMPARE(requests.size(), 2);
        for (const RecordedRequest &request : requests)
            QVERIFY(request.header("Authorization") == "Bearer " + SessionToken.toUtf8());
    }

    // The window warns of a lost login on the same signal: by then the token must be gone.
    void lostLoginForgetsTokenBeforeOthersHear_data()
    {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<bool>("forgotten");
        QTest::newRow("token refused") << 401 << true;
        QTest::newRow("server failing") << 500 << false;
    }

    void lostLoginForgetsTokenBeforeOthersHear()
    {
        QFETCH(int, httpStatus);
        QFETCH(bool, forgotten);
        // Both rows need a token in the store: one to see it removed, the other to see it survive
        // a 500.
        settings::saveToken(SessionToken);
        ScriptedServer server;
        server.setDefaultReply(ScriptedReply::json(httpStatus, QByteArray(R"({"error":"nej"})")));
        ApiClient client(server.baseUrl(), SessionToken);
        ServerConnection connection(&client, {}, 60, nullptr);
        bool tokenGoneWhenHeard = false;
        bool heard = false;
        connect(connection.poller(), &PollerThread::authLost, this, [&] {
            heard = true;
            // The store is read inside the slot because a check after the wait could not tell
            // which came first.
            tokenGoneWhenHeard = settings::loadToken().isEmpty();
        });
        int errors = 0;
        connect(connection.poller(), &PollerThread::pollError, this, [&errors] { ++errors; });
        connection.poller()->start();
        // Either signal ends the wait, since the 500 row expects authLost not to come at all.
        QTRY_VERIFY(heard || errors > 0);
        QCOMPARE(heard, forgotten);
        // In the 500 row the slot does not run, so the flag keeps its initial false, which is what
        // the row expects.
        QCOMPARE(tokenGoneWhenHeard, forgotten);
        QCOMPARE(settings::loadToken().isEmpty(), forgotten);
    }

    void loginRememberedAndForgotten()
    {
        ApiClient client(QStringLiteral("http://127.0.0.1:9"), SessionToken);
        ServerConnection::rememberLogin(client);
        QCOMPARE(settings::loadToken(), SessionToken);
        ServerConnection::forgetLogin();
        QVERIFY(settings::loadToken().isEmpty());
    }
};

TEVRA_TEST_MAIN(TestServerConnection)
#include "tst_serverconnection.moc"
