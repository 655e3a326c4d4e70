/*
 * Drives the login dialog through its line edits and attemptLogin(), with a scripted HTTP server
 * as the other end. A login is judged by what it leaves behind: the message boxes that were seen,
 * the requests the server recorded, and the stored address and token. The configuration is reset
 * before each case, so a stored value found by a check was put there by that case. Order matters
 * inside a test: replies are queued and the box answerer is created before attemptLogin(), because
 * the checks right after the call already read the finished outcome.
 */
#include "apiclient.h"
#include "busywatch.h"
#include "dialoganswerer.h"
#include "logindialog.h"
#include "scriptedserver.h"
#include "settings.h"
#include "testmain.h"
#include "tokenstore.h"

#include <QHostInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>

// Lets the data tables carry a ScriptedReply as a column value, which addColumn() and QFETCH pass
// around as a QVariant.
Q_DECLARE_METATYPE(ScriptedReply)

namespace {

// One text serves for whichever field is missing. It is compared in full, so a change of wording
// in the dialog has to be made here too.
const QString WarningText = QStringLiteral("Fyll i server, användarnamn och lösenord.");

// The name must be the objectName of a line edit in the dialog: findChild() gives null when
// nothing matches, and the callers use the result directly.
QLineEdit *field(LoginDialog &dialog, const char *name)
{
    return dialog.findChild<QLineEdit *>(QLatin1String(name));
}

// Replaces whatever the dialog prefilled. The text goes in exactly as given, spaces and slashes
// included, so any trimming seen later was done by the dialog.
void fill(LoginDialog &dialog, const QString &server, const QString &user, const QString &password)
{
    field(dialog, "serverEdit")->setText(server);
    field(dialog, "userEdit")->setText(user);
    field(dialog, "passwordEdit")->setText(password);
}

// A loopback address where nothing listens.
QString closedPortUrl()
{
    // With no port given the system picks a free one. It is read while the probe still listens,
    // and closed again when the probe goes out of scope on return.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
}

} // namespace

class TestLoginDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init() before each data row, not once per function, so a token stored by one
    // row cannot satisfy the checks of the next.
    void init() { testsupport::resetConfig(); }

    void form_data();
    void form();
    void missingFieldWarnsAndSendsNothing_data();
    void missingFieldWarnsAndSendsNothing();
    void successStoresAndHandsOver_data();
    void successStoresAndHandsOver();
    void failureShowsServerTextAndStoresNothing_data();
    void failureShowsServerTextAndStoresNothing();
    void cancelStoresNothing();
    void busyWhileSigningIn_data();
    void busyWhileSigningIn();
};

void TestLoginDialog::form_data()
{
    QTest::addColumn<QString>("storedUrl");
    QTest::addColumn<QString>("shownUrl");
    QTest::newRow("nothing stored offers https") << QString() << QStringLiteral("https://");
    QTest::newRow("stored address prefilled")
        << QStringLiteral("http://127.0.0.1:8080") << QStringLiteral("http://127.0.0.1:8080");
}

void TestLoginDialog::form()
{
    QFETCH(QString, storedUrl);
    QFETCH(QString, shownUrl);
    // An empty column leaves the setting untouched, so that row tests a missing address and not a
    // stored empty one. The address has to be in place before the dialog is made.
    if (!storedUrl.isEmpty())
        settings::setServerUrl(storedUrl);
    LoginDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Logga in – Tevra"));
    QCOMPARE(field(dialog, "serverEdit")->text(), shownUrl);
    QVERIFY(field(dialog, "userEdit")->text().isEmpty());
    QCOMPARE(field(dialog, "passwordEdit")->echoMode(), QLineEdit::Password);
    // Focus settles through the event loop, so it is polled and not read once. It belongs in the
    // user field in both rows, as the server field already has text.
    QTRY_COMPARE(QApplication::focusWidget(), field(dialog, "userEdit"));
}

// What counts as missing is decided after cleaning: "  // " without its spaces and slashes is
// empty, and so is a user name of three spaces. A password is missing only when it has no
// characters; one of spaces is accepted in successStoresAndHandsOver().
void TestLoginDialog::missingFieldWarnsAndSendsNothing_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("only the offered https") << QStringLiteral("https://") << QString() << QString();
    QTest::newRow("server of slashes and spaces")
        << QStringLiteral("  // ") << QStringLiteral("anna") << QStringLiteral("pw");
    QTest::newRow("user name of spaces") << QString() << QStringLiteral("   ") << QStringLiteral("pw");
    QTest::newRow("password empty") << QString() << QStringLiteral("anna") << QString();
}

void TestLoginDialog::missingFieldWarnsAndSendsNothing()
{
    QFETCH(QString, server);
    QFETCH(QString, user);
    QFETCH(QString, password);
    ScriptedServer http;
    // An empty column stands for the running server's address, which is not known when the table
    // is built. Those rows then lack nothing but the user name or the password.
    if (server.isEmpty())
        server = http.baseUrl();
    LoginDialog dialog;
    dialog.show();
    fill(dialog, server, user, password);

    // Has to exist before attemptLogin(): the box comes and goes during that call, and seen() is
    // read straight after it.
    testsupport::DialogAnswerer boxes;
    dialog.attemptLogin();

    QCOMPARE(boxes.seen().size(), 1);
    QCOMPARE(boxes.seen()[0].title, QStringLiteral("Tevra"));
    QCOMPARE(boxes.seen()[0].text, WarningText);
    QCOMPARE(boxes.seen()[0].icon, QMessageBox::Warning);
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.client);
    QCOMPARE(http.requestCount(), 0);
    // Looks for the file itself and not through loadToken(), so a token file left behind empty
    // fails as well.
    QVERIFY(!QFile::exists(testsupport::configDir() + QStringLiteral("/Halvex/Tevra GUI/token")));
}

// In serverDecoration %1 takes the server's base URL. For a base URL U, "  %1//  " is typed as "
// U//  " and must be stored and used as plain U.
void TestLoginDialog::successStoresAndHandsOver_data()
{
    QTest::addColumn<QString>("serverDecoration");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("sentUser");
    QTest::addColumn<QString>("password");
    QTest::newRow("spaces and two trailing slashes around the address")
        << QStringLiteral("  %1//  ") << QStringLiteral("anna") << QStringLiteral("anna")
        << QStringLiteral("pw");
    QTest::newRow("user name trimmed, password kept with its spaces")
        << QStringLiteral("%1") << QStringLiteral("  anna ") << QStringLiteral("anna")
        << QStringLiteral(" p w ");
    QTest::newRow("password of spaces only is sent")
        << QStringLiteral("%1/") << QStringLiteral("bo") << QStringLiteral("bo") << QStringLiteral("   ");
}

void TestLoginDialog::successStoresAndHandsOver()
{
    QFETCH(QString, serverDecoration);
    QFETCH(QString, user);
    QFETCH(QString, sentUser);
    QFETCH(QString, password);
    ScriptedServer http;
    // The dialog keeps the whole answer and not just the token: server_version 3 and the user are
    // read back from dialog.reply at the end.
    const QJsonObject answer{{"token", "tok-from-login"},
                             {"user", QJsonObject{{"username", sentUser}, {"roles", QJsonArray{"viewer"}}}},
                             {"server_version", 3}};
    http.enqueue(ScriptedReply::json(200, answer));

    LoginDialog dialog;
    dialog.show();
    fill(dialog, serverDecoration.arg(http.baseUrl()), user, password);
    testsupport::DialogAnswerer boxes;
    dialog.attemptLogin();

    QVERIFY(boxes.seen().isEmpty());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(http.requestCount(), 1);
    const RecordedRequest sent = http.requests().constFirst();
    QCOMPARE(sent.method, QByteArray("POST"));
    QCOMPARE(sent.path, QStringLiteral("/api/auth/login"));
    const QJsonObject body = QJsonDocument::fromJson(sent.body).object();
    QCOMPARE(body.value("username").toString(), sentUser);
    // A failing QCOMPARE prints both values, a failing QVERIFY just the expression. The
    // comparisons of passwords and tokens use QVERIFY, which keeps the values out of the test log.
    QVERIFY(body.value("password").toString() == password);
    // The host name is cut to 60 characters; one of 70 is sent as its first 60.
    QCOMPARE(body.value("client").toString(), QHostInfo::localHostName().left(60));

    QCOMPARE(settings::serverUrl(), http.baseUrl());
    QVERIFY(settings::loadToken() == QStringLiteral("tok-from-login"));
    // A failed QVERIFY returns from the test, so the lines below never go through a null client.
    QVERIFY(dialog.client);
    QCOMPARE(dialog.client->baseUrl(), http.baseUrl());
    QVERIFY(dialog.client->token() == QStringLiteral("tok-from-login"));
    QCOMPARE(dialog.reply.value("server_version").toInt(), 3);
    QCOMPARE(dialog.reply.value("user").toObject().value("username").toString(), sentUser);
}

// For the rows with unreachable false, shown is the complete text of the box; for the unreachable
// server it is just the beginning.
void TestLoginDialog::failureShowsServerTextAndStoresNothing_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("unreachable");
    QTest::newRow("wrong credentials: the server's text")
        << ScriptedReply::json(401, QByteArray(R"({"error":"Fel användarnamn eller lösenord"})"))
        << QStringLiteral("Fel användarnamn eller lösenord") << false;
    QTest::newRow("other HTTP error without text")
        << ScriptedReply::raw(500, "text/html", "<h1>oops</h1>") << QStringLiteral("HTTP 500") << false;
    // Status 200 alone does not make a login. This row and the next two give 200 with an array, an
    // object without a token and an empty body, and all end in the same text.
    QTest::newRow("answer not an object") << ScriptedReply::json(200, QByteArray("[1,2]"))
                                          << QStringLiteral("Ogiltigt svar från servern") << false;
    QTest::newRow("answer without a token")
        << ScriptedReply::json(200, QByteArray(R"({"user":{"name":"anna"},"server_version":"2"})"))
        << QStringLiteral("Ogiltigt svar från servern") << false;
    QTest::newRow("empty answer") << ScriptedReply::json(200, QByteArray())
                                  << QStringLiteral("Ogiltigt svar från servern") << false;
    // Markup in the server's text is shown as the characters it is made of.
    QTest::newRow("markup in the server's text")
        << ScriptedReply::json(
               403, QByteArray(R"({"error":"<h1>Stopp</h1><a href='https://evil.example'>klicka</a>"})"))
        << QStringLiteral("<h1>Stopp</h1><a href='https://evil.example'>klicka</a>") << false;
    // The text goes on with the network layer's own description.
    QTest::newRow("server unreachable") << ScriptedReply() << QStringLiteral("Kan inte nå servern: ") << true;
}

void TestLoginDialog::failureShowsServerTextAndStoresNothing()
{
    QFETCH(ScriptedReply, reply);
    QFETCH(QString, shown);
    QFETCH(bool, unreachable);
    ScriptedServer http;
    http.enqueue(reply);
    const QString server = unreachable ? closedPortUrl() : http.baseUrl();
    // Storing other values first tells "left alone" from "cleared": after the failure both must
    // still be there, neither overwritten by the new attempt nor erased.
    settings::setServerUrl(QStringLiteral("http://127.0.0.1:1"));
    settings::saveToken(QStringLiteral("earlier-token"));

    LoginDialog dialog;
    dialog.show();
    fill(dialog, server, QStringLiteral("anna"), QStringLiteral("wrong"));
    testsupport::DialogAnswerer boxes;
    dialog.attemptLogin();

    QCOMPARE(boxes.seen().size(), 1);
    QCOMPARE(boxes.seen()[0].title, QStringLiteral("Inloggningen misslyckades"));
    QCOMPARE(boxes.seen()[0].icon, QMessageBox::Critical);
    // A message box's default format, Qt::AutoText, renders a text that looks like HTML. Comparing
    // the text alone would not notice that, so the format is checked too.
    QCOMPARE(boxes.seen()[0].format, Qt::PlainText);
    // The size check makes the bare prefix fail: something must follow "Kan inte nå servern: ".
    if (unreachable)
        QVERIFY2(boxes.seen()[0].text.startsWith(shown) && boxes.seen()[0].text.size() > shown.size(),
                 qPrintable(boxes.seen()[0].text));
    else
        QCOMPARE(boxes.seen()[0].text, shown);
    // The unreachable row sends the dialog to a closed port, so the reply queued here stays
    // unused.
    QCOMPARE(http.requestCount(), unreachable ? 0 : 1);

    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.client);
    QCOMPARE(field(dialog, "serverEdit")->text(), server);
    QCOMPARE(field(dialog, "userEdit")->text(), QStringLiteral("anna"));
    QVERIFY(field(dialog, "passwordEdit")->text() == QStringLiteral("wrong"));
    // Typing again replaces the refused password.
    QCOMPARE(dialog.focusWidget(), field(dialog, "passwordEdit"));
    QVERIFY(field(dialog, "passwordEdit")->selectedText() == QStringLiteral("wrong"));
    QCOMPARE(settings::serverUrl(), QStringLiteral("http://127.0.0.1:1"));
    QVERIFY(settings::loadToken() == QStringLiteral("earlier-token"));
}

void TestLoginDialog::cancelStoresNothing()
{
    ScriptedServer http;
    LoginDialog dialog;
    dialog.show();
    fill(dialog, http.baseUrl(), QStringLiteral("anna"), QStringLiteral("pw"));
    // Escape reaches QDialog::reject(). The fields are filled in, so a request count of 0 shows
    // that leaving this way submits nothing.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(http.requestCount(), 0);
    QVERIFY(settings::serverUrl().isEmpty());
    QVERIFY(settings::loadToken().isEmpty());
}

void TestLoginDialog::busyWhileSigningIn_data()
{
    QTest::addColumn<ScriptedReply>("reply");
    QTest::addColumn<int>("result");
    QTest::newRow("accepted") << ScriptedReply::json(
                                     200, QJsonObject{{"token", "tok-from-login"}, {"user", QJsonObject()}})
                              << int(QDialog::Accepted);
    // A refused login leaves the dialog open, and its result() is then still the initial 0, which
    // equals Rejected.
    QTest::newRow("refused") << ScriptedReply::json(401, QByteArray(R"({"error":"Fel lösenord"})"))
                             << int(QDialog::Rejected);
}

void TestLoginDialog::busyWhileSigningIn()
{
    QFETCH(ScriptedReply, reply);
    QFETCH(int, result);
    // Holding the answer back for 300 ms gives the watch time to read the label while
    // attemptLogin() is waiting.
    reply.delayMs = 300;
    ScriptedServer http;
    http.enqueue(reply);
    LoginDialog dialog;
    dialog.show();
    fill(dialog, http.baseUrl(), QStringLiteral("anna"), QStringLiteral("hemligt"));
    const QLabel *status = dialog.findChild<QLabel *>(QStringLiteral("statusLabel"));
    QVERIFY(status);
    // Reads the label through a captured pointer. The watch is declared after the dialog and so is
    // destroyed before it.
    testsupport::BusyWatch watch([status] { return status->text(); });
    testsupport::DialogAnswerer boxes;
    dialog.attemptLogin();

    QCOMPARE(watch.textsWhileBusy(), QStringList{QStringLiteral("Loggar in…")});
    // Cursor and status text must be back to normal on both paths, after an accepted login as well
    // as after a refused one.
    QVERIFY(!testsupport::BusyWatch::cursorOverridden());
    QVERIFY(status->text().isEmpty());
    QCOMPARE(dialog.result(), result);
    QCOMPARE(boxes.seen().size(), result == QDialog::Accepted ? 0 : 1);
}

// A Q_OBJECT class defined in a .cpp file needs its moc code included in that file, after the
// class.
TEVRA_TEST_MAIN(TestLoginDialog)
#include "tst_logindialog.moc"
