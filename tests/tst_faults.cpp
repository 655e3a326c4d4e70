/*
 * Puts the program's server calls through broken, slow and oversized answers and checks what the
 * user is told, how long the call takes and that the stored files stay as they were. The matrix
 * crosses faults with callers: its data function words the expected result as the plain client
 * would give it, and the test builds the server, calls through the client, the poller or the login
 * dialog, and translates the expectation for the last two. The remaining tests take the cases
 * where time, size or window state matters. The raw servers answer from the test thread's event
 * loop, so tests that use them wait with events running and call from other threads.
 */
#include "apiclient.h"
#include "dialoganswerer.h"
#include "logindialog.h"
#include "mainwindow.h"
#include "poller.h"
#include "scriptedserver.h"
#include "settings.h"
#include "testmain.h"
#include "tokenstore.h"
#include "tray.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace {

// init() stores this same value and the calls carry it, so the token file compared in matrix()
// belongs to the token in use.
const QString StoredToken = QStringLiteral("stored-token");
// The closing colon and space matter: matrix() takes them as the sign that only the beginning of
// the text is to be compared.
const QString NoAnswer = QStringLiteral("Kan inte nå servern: ");
const QString Invalid = QStringLiteral("Ogiltigt svar från servern");
// The bound is in bytes and the text in MiB: 8 * ApiClient::MiB reads "mer än 8 MiB".
QString tooLarge(qint64 bound)
{
    return QStringLiteral("Svaret från servern är för stort (mer än %1 MiB)").arg(bound / ApiClient::MiB);
}

// The callers of the server API, each as the program makes its call.
enum class Caller { Login, Resume, Poll, Action, AlarmLog, Chart };

// Names go into the row names of the matrix and the run names of slowServers(), so they must
// differ from each other.
const char *callerName(Caller caller)
{
    switch (caller) {
    case Caller::Login:
        return "login";
    case Caller::Resume:
        return "resume";
    case Caller::Poll:
        return "poll";
    case Caller::Action:
        return "action";
    case Caller::AlarmLog:
        return "alarm log page";
    case Caller::Chart:
        return "chart request";
    }
    // With no default above, a compiler that checks enum switches can point out a caller added
    // without a name.
    return "?";
}

// The bound on the answer of each caller's endpoint.
qint64 answerBound(Caller caller)
{
    // Login, Resume, Action and Chart share the small bound through the default, and so would a
    // newly added caller until it gets a case of its own.
    switch (caller) {
    case Caller::Poll:
        return ApiClient::StatusAnswerBytes;
    case Caller::AlarmLog:
        return ApiClient::AlarmLogAnswerBytes;
    default:
        return ApiClient::SmallAnswerBytes;
    }
}

// Both the matrix and slowServers() walk this list. A new caller has to be added here as well,
// since nothing derives the list from the enumeration.
const Caller AllCallers[] = {Caller::Login,  Caller::Resume,   Caller::Poll,
                             Caller::Action, Caller::AlarmLog, Caller::Chart};

// What one call came to: "ok", "ApiError", "AuthError" (or, for the poller,
// "pollError" and "authLost"), with the status and the text the user sees.
struct Outcome
{
    // Empty means that nothing has been reported yet; pollOnce() relies on that to keep the first
    // report.
    QString kind;
    // Stays -1 where the path gives no status, as with the login box; 0 stands for a failure
    // without an HTTP status.
    int status = -1;
    QString message;
};

// One endpoint call on a client of its own, as the caller's thread makes it.
Outcome callOnce(Caller caller, const QString &baseUrl)
{
    // A login starts without a token, while the other calls carry the stored one.
    ApiClient client(baseUrl, caller == Caller::Login ? QString() : StoredToken);
    // Handlers are tried in the order written, so AuthError stands first to keep its own kind even
    // if it derives from ApiError.
    try {
        switch (caller) {
        case Caller::Login:
            client.login(QStringLiteral("anna"), QStringLiteral("pw"), QStringLiteral("dator"));
            break;
        case Caller::Resume:
            client.me();
            break;
        case Caller::Poll:
            client.status();
            break;
        case Caller::Action:
            client.acknowledge(3, 7, 0, QStringLiteral("tittar"));
            break;
        case Caller::AlarmLog:
            client.alarmlog(1, 50, false, QString());
            break;
        case Caller::Chart:
            client.metricLabels(3, 7, 0);
            break;
        }
    } catch (const AuthError &error) {
        return {QStringLiteral("AuthError"), error.status, error.message};
    } catch (const ApiError &error) {
        return {QStringLiteral("ApiError"), error.status, error.message};
    }
    // The 200 is filled in here, not read from the answer: "ok" says no more than that the call
    // did not throw.
    return {QStringLiteral("ok"), 200, QString()};
}

// The poller's first report.
Outcome pollOnce(const QString &baseUrl)
{
    PollerThread poller({baseUrl, StoredToken}, 60, nullptr);
    // Written on the poller's thread, read on this one.
    QMutex mutex;
    Outcome outcome;
    // Keeps the first report and drops later ones, so a further signal before the poller stops
    // cannot replace what the first poll came to.
    const auto report = [&mutex, &outcome](const Outcome &first) {
        QMutexLocker locker(&mutex);
        if (outcome.kind.isEmpty())
            outcome = first;
    };
    // A direct connection runs the lambda on the thread that emits, at the moment of the signal.
    // The default would queue it to the test thread, where the poller object lives, and the report
    // would then hang on that thread's event loop.
    QObject::connect(
        &poller, &PollerThread::statusReady, &poller,
        [report] {
            report({QStringLiteral("ok"), 200, QString()});
        },
        Qt::DirectConnection);
    QObject::connect(
        &poller, &PollerThread::pollError, &poller,
        [report](const QString &message) {
            report({QStringLiteral("pollError"), 0, message});
        },
        Qt::DirectConnection);
    QObject::connect(
        &poller, &PollerThread::authLost, &poller,
        [report] {
            report({QStringLiteral("authLost"), 401, QString()});
        },
        Qt::DirectConnection);
    const auto reported = [&mutex, &outcome] {
        QMutexLocker locker(&mutex);
        return !outcome.kind.isEmpty();
    };
    poller.start();
    QDeadlineTimer limit(90000);
    // qWait() keeps events running, so a server living on this thread can answer. If the poller
    // ends or the limit passes without a report, the outcome keeps its empty kind, which no row
    // expects.
    while (!reported() && !poller.isFinished() && !limit.hasExpired())
        QTest::qWait(20);
    // The thread must have ended before this returns: the mutex and the outcome are declared after
    // the poller and so are destroyed before it, while its signals still refer to them.
    poller.stopPolling();
    poller.wait();
    QMutexLocker locker(&mutex);
    return outcome;
}

// The login dialog's answer to a failed or odd login: the box it shows.
Outcome loginThroughDialog(const QString &baseUrl)
{
    LoginDialog dialog;
    dialog.show();
    // The fields are found by object name, so a renamed field gives a null pointer here.
    dialog.findChild<QLineEdit *>(QStringLiteral("serverEdit"))->setText(baseUrl);
    dialog.findChild<QLineEdit *>(QStringLiteral("userEdit"))->setText(QStringLiteral("anna"));
    dialog.findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(QStringLiteral("pw"));
    // Made before the attempt, so that it is in place for a box that opens inside attemptLogin().
    testsupport::DialogAnswerer boxes;
    dialog.attemptLogin();
    // A client in the dialog is the sign of a successful login; the boxes are looked at only
    // without one.
    if (dialog.client)
        return {QStringLiteral("ok"), 200, QString()};
    // Exactly one box, with the right title and as plain text, so that a server's words are not
    // rendered as markup. The size is tested first because the other two conditions read element
    // 0. Anything else gives a kind that no row expects, which fails the row with that name.
    if (boxes.seen().size() != 1 || boxes.seen()[0].title != QStringLiteral("Inloggningen misslyckades") ||
        boxes.seen()[0].format != Qt::PlainText)
        return {QStringLiteral("no proper box"), -1, QString()};
    return {QStringLiteral("box"), -1, boxes.seen()[0].text};
}

// A file that cannot be opened reads as "(missing)", so a token file deleted during a call
// compares as a change and not as an empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Has to name the file the settings really use, as tokenPath() has to for the token: with a wrong
// path both reads in matrix() would give "(missing)" and compare equal.
QString iniPath()
{
    return testsupport::configDir() + QStringLiteral("/Halvex/TevraGUI.ini");
}

QString tokenPath()
{
    return testsupport::configDir() + QStringLiteral("/Halvex/Tevra GUI/token");
}

// A raw TCP server on the test's thread: after the request's head it sends
// `head`, then `piece` every `everyMs` until the peer goes (or, with
// `repeat` 0, closes after the head).
class RawServer : public QTcpServer
{
public:
    RawServer(QByteArray head, QByteArray piece, int everyMs, int repeat)
        : m_head(std::move(head)), m_piece(std::move(piece)), m_everyMs(everyMs), m_repeat(repeat)
    {
        listen(QHostAddress::LocalHost);
        // One signal may stand for several waiting connections, so they are taken until none is
        // left.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection())
                serve(socket);
        });
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }

private:
    void serve(QTcpSocket *socket)
    {
        // One buffer per connection, kept between reads, because a request's head may arrive in
        // several parts.
        auto *received = new QByteArray;
        connect(socket, &QObject::destroyed, this, [received] { delete received; });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, received] {
            received->append(socket->readAll());
            // The head ends at the first blank line. Once answered, the buffer holds "done", and
            // later bytes are appended after it, so a request body that trails in does not start a
            // second answer.
            if (!received->contains("\r\n\r\n") || received->startsWith("done"))
                return;
            *received = "done";
            socket->write(m_head);
            // disconnectFromHost() closes after the written bytes have gone out, so the head still
            // reaches the peer.
            if (m_repeat == 0) {
                socket->disconnectFromHost();
                return;
            }
            // A child of the socket, so the ticking ends when the socket is deleted.
            auto *timer = new QTimer(socket);
            // Shared through a pointer because the count has to change from tick to tick, and a
            // lambda's own copies are constant.
            auto left = std::make_shared<int>(m_repeat);
            connect(timer, &QTimer::timeout, socket, [this, socket, timer, left] {
                // A skipped tick does not use up a piece. With 4 MiB pieces the unsent data stays
                // at 20 MiB at most: 16 MiB still allows one more write.
                if (socket->bytesToWrite() > 16 * 1024 * 1024)
                    return; // the peer reads slower than this writes
                socket->write(m_piece);
                // A repeat of 3 counts 2, 1, 0 and closes after the third piece. A repeat of -1
                // goes to -2, -3 and on, and so does not come to 0 during a test.
                if (--*left == 0) {
                    timer->stop();
                    socket->disconnectFromHost();
                }
            });
            timer->start(m_everyMs);
        });
    }

    QByteArray m_head;
    QByteArray m_piece;
    int m_everyMs;
    int m_repeat;
};

// A TLS server with a certificate nobody signed.
class SelfSignedServer : public QTcpServer
{
public:
    SelfSignedServer()
    {
        QFile cert(QStringLiteral(TEVRA_TEST_DATA_DIR "/selfsigned.crt"));
        QFile key(QStringLiteral(TEVRA_TEST_DATA_DIR "/selfsigned.key"));
        // The key is read as RSA, so a replacement pair needs an RSA key. If a file is missing or
        // cannot be parsed, the members stay null and usable() tells the test.
        if (cert.open(QIODevice::ReadOnly) && key.open(QIODevice::ReadOnly)) {
            m_certificate = QSslCertificate(cert.readAll());
            m_key = QSslKey(key.readAll(), QSsl::Rsa);
        }
        listen(QHostAddress::LocalHost);
    }
    QString baseUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(serverPort()); }
    // False leads matrix() to skip the row instead of failing it, as a machine without TLS support
    // says nothing about the client.
    bool usable() const { return !m_certificate.isNull() && !m_key.isNull() && QSslSocket::supportsSsl(); }

protected:
    // Overridden to wrap the raw descriptor in a QSslSocket, where the base class would make a
    // plain TCP socket. Certificate and key have to be set before startServerEncryption(), which
    // begins the handshake that uses them.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QSslSocket::encrypted, socket, [socket] {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 35\r\n\r\n"
                          "{\"token\":\"tls-token\",\"user\":{}}   ");
        });
        socket->startServerEncryption();
    }

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
};

// Listening makes the system pick a free port; the probe closes when the function returns, so a
// connection to that port is refused as long as no other program takes it.
QString closedPortUrl()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
}

// How each fault is set up: the server to talk to, made for one row.
enum class Fault {
    Refused,
    Unreachable,
    CutOff,
    Empty,
    Huge,
    NonObject,
    HtmlError,
    Unauthorized,
    Forbidden,
    ServerError,
    RedirectElsewhere,
    RedirectNowhere,
    SelfSignedTls
};

struct Expected
{
    QString kind; // for the ApiClient callers; the poller and the dialog follow from it
    // 0 where the client reports no HTTP status, also for an answer cut off after a 200 head. An
    // unusable body in a complete 200 answer keeps the 200.
    int status;
    QString message; // a text ending in ": " is a beginning the network layer completes
};

} // namespace

// Lets the two enumerations be used as test data columns. The macro has to stand at global scope,
// hence after the unnamed namespace.
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Caller)

class TestFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function and every data row, so no row sees what an earlier one left.
    // The stored address differs from those the login dialog is given, so a failed login that
    // saved its address would show up as a changed settings file.
    void init()
    {
        testsupport::resetConfig();
        settings::setServerUrl(QStringLiteral("https://tevra.example"));
        settings::setRefreshSeconds(30);
        settings::saveToken(StoredToken);
    }

    void matrix_data();
    void matrix();
    void slowServers();
    void hugeStreamedAnswerEndsAtTheBound();
    void quittingWhileTheServerStalls();
    void emptyStatusKeepsTreeAndTray();
};

// 13 faults times 6 callers give 78 rows. What is expected is worded as callOnce() would report
// it; matrix() adapts it for the poller and the dialog.
void TestFaults::matrix_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<Caller>("caller");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    const struct
    {
        const char *name;
        Fault fault;
        Expected expected;
        // Where one caller's own rule differs (an empty answer is success for some).
        std::function<Expected(Caller, const Expected &)> adjust;
    } faults[] = {
        {"refused", Fault::Refused, {"ApiError", 0, NoAnswer}, nullptr},
        {"unreachable", Fault::Unreachable, {"ApiError", 0, NoAnswer}, nullptr},
        {"cut off", Fault::CutOff, {"ApiError", 0, NoAnswer}, nullptr},
        {"empty",
         Fault::Empty,
         {"ok", 200, QString()},
         [](Caller caller, const Expected &usual) {
             // No document, and a login answer without a token, are no answer.
             if (caller == Caller::Poll || caller == Caller::Login)
                 return Expected{"ApiError", 200, Invalid};
             // The other four callers take an empty 200 answer as success.
             return usual;
         }},
        {"huge",
         Fault::Huge,
         {"ApiError", 200, QString()},
         [](Caller caller, const Expected &usual) {
             // The text names the caller's own bound, so the row's empty message is replaced for
             // each caller, while kind and status stay.
             return Expected{usual.kind, usual.status, tooLarge(answerBound(caller))};
         }},
        {"non-object", Fault::NonObject, {"ApiError", 200, Invalid}, nullptr},
        {"HTML error", Fault::HtmlError, {"ApiError", 502, QStringLiteral("HTTP 502")}, nullptr},
        {"401", Fault::Unauthorized, {"AuthError", 401, QStringLiteral("Sessionen har gått ut")}, nullptr},
        {"403", Fault::Forbidden, {"ApiError", 403, QStringLiteral("Saknar behörighet")}, nullptr},
        {"500", Fault::ServerError, {"ApiError", 500, QStringLiteral("Internt fel")}, nullptr},
        {"redirect to another origin", Fault::RedirectElsewhere, {"ApiError", 0, NoAnswer}, nullptr},
        {"302 without Location",
         Fault::RedirectNowhere,
         {"ApiError", 302, QStringLiteral("HTTP 302")},
         nullptr},
        {"self-signed TLS", Fault::SelfSignedTls, {"ApiError", 0, NoAnswer}, nullptr},
    };
    for (const auto &fault : faults) {
        for (Caller caller : AllCallers) {
            // An empty adjust means that the row's expectation holds for all callers alike.
            const Expected expected = fault.adjust ? fault.adjust(caller, fault.expected) : fault.expected;
            // The values must follow the order of the columns above. A row is named, for example,
            // "401, alarm log page".
            QTest::addRow("%s, %s", fault.name, callerName(caller))
                << fault.fault << caller << expected.kind << expected.status << expected.message;
        }
    }
}

void TestFaults::matrix()
{
    QFETCH(Fault, fault);
    QFETCH(Caller, caller);
    QFETCH(QString, kind);
    QFETCH(int, status);
    QFETCH(QString, message);

    ScriptedServer http;
    ScriptedServer elsewhere;
    // A valid login answer, so that a client which followed the redirect would appear to succeed
    // and would also be counted in requestCount().
    elsewhere.setDefaultReply(ScriptedReply::json(200, QByteArray(R"({"token":"x","user":{}})")));
    // Declared outside the switch because the server has to live until the call has been made.
    std::unique_ptr<SelfSignedServer> tls;
    QString url = http.baseUrl();
    const auto json = [](int code, const char *body) { return ScriptedReply::json(code, QByteArray(body)); };
    switch (fault) {
    case Fault::Refused:
        url = closedPortUrl();
        break;
    case Fault::Unreachable:
        // The top-level domain "invalid" is reserved and never resolves, so this fails at the name
        // lookup, not at the connection.
        url = QStringLiteral("http://tevra-server.invalid:8080");
        break;
    case Fault::CutOff: {
        // The head promises 5000 bytes but the body stops in the middle of a key. The token is
        // already readable by then, yet the call must fail, and with status 0, not 200.
        ScriptedReply cut = json(200, R"({"token":"abc","user":{"na)");
        cut.headers = {{"Content-Length", "5000"}, {"Connection", "close"}};
        http.setDefaultReply(cut);
        break;
    }
    case Fault::Empty:
        http.setDefaultReply(ScriptedReply::raw(200, "application/json", QByteArray()));
        break;
    case Fault::Huge: {
        // Announced as 500 MiB; the client gives up at the head.
        ScriptedReply huge = json(200, R"({"token":"abc","user":{}})");
        // The body itself is short and valid, so it is the announced length alone that brings the
        // refusal.
        huge.headers = {{"Content-Length", "524288000"}, {"Connection", "close"}};
        http.setDefaultReply(huge);
        break;
    }
    case Fault::NonObject:
        // Valid JSON with a token inside, but an array at the top, where an object is required.
        http.setDefaultReply(json(200, R"([{"token":"abc"}])"));
        break;
    case Fault::HtmlError:
        // With no JSON error text to show, the message falls back to "HTTP 502"; the three cases
        // that follow carry an "error" field, whose text is what the user sees.
        http.setDefaultReply(ScriptedReply::raw(502, "text/html", "<html><h1>Bad gateway</h1></html>"));
        break;
    case Fault::Unauthorized:
        http.setDefaultReply(json(401, R"({"error":"Sessionen har gått ut"})"));
        break;
    case Fault::Forbidden:
        http.setDefaultReply(json(403, R"({"error":"Saknar behörighet"})"));
        break;
    case Fault::ServerError:
        http.setDefaultReply(json(500, R"({"error":"Internt fel"})"));
        break;
    case Fault::RedirectElsewhere:
        // Both servers listen at the same time and so differ at least in port, which is enough to
        // make this another origin.
        http.setDefaultReply(ScriptedReply::redirect(302, (elsewhere.baseUrl() + "/api/status").toUtf8()));
        break;
    case Fault::RedirectNowhere:
        // There is nowhere to go without a Location, so the redirect counts as an error with its
        // own status and not as status 0.
        http.setDefaultReply(ScriptedReply::raw(302, "text/html", "<html><body>Moved</body></html>"));
        break;
    case Fault::SelfSignedTls:
        tls = std::make_unique<SelfSignedServer>();
        if (!tls->usable())
            QSKIP("no TLS backend or test certificate");
        url = tls->baseUrl();
        break;
    }

    // Read after init() has written both files and before the call, for the comparison at the end.
    const QByteArray iniBefore = readFile(iniPath());
    const QByteArray tokenBefore = readFile(tokenPath());

    Outcome outcome;
    if (caller == Caller::Poll) {
        outcome = pollOnce(url);
        // The poller reports the same text; a refused token ends it instead.
        if (kind == QLatin1String("AuthError")) {
            kind = QStringLiteral("authLost");
            message.clear();
        } else if (kind == QLatin1String("ApiError")) {
            kind = QStringLiteral("pollError");
        }
        status = outcome.status; // signals carry no status
    } else if (caller == Caller::Login) {
        outcome = loginThroughDialog(url);
        // A failure of either kind, AuthError or ApiError, reaches the user as the same box; the
        // message is still compared.
        if (kind != QLatin1String("ok"))
            kind = QStringLiteral("box");
        status = outcome.status;
    } else {
        outcome = callOnce(caller, url);
    }

    QCOMPARE(outcome.kind, kind);
    // Tells something just for the callers that went through callOnce(): for the poller and the
    // dialog the expected status was taken from the outcome above.
    QCOMPARE(outcome.status, status);
    // For the beginning "Kan inte nå servern: " some detail must follow, so the bare beginning
    // fails. An empty message does not end that way and is compared in full.
    if (message.endsWith(QLatin1String(": ")))
        QVERIFY2(outcome.message.startsWith(message) && outcome.message.size() > message.size(),
                 qPrintable(outcome.message));
    else
        QCOMPARE(outcome.message, message);

    // Nothing that was stored is lost or changed, and the token never left for
    // another origin.
    QVERIFY(readFile(iniPath()) == iniBefore);
    QVERIFY(readFile(tokenPath()) == tokenBefore);
    QCOMPARE(elsewhere.requestCount(), 0);
}

// A server that says nothing, and one that sends a byte now and then: every
// caller ends, the first at the silence time-out, the second at the whole
// request's deadline. All callers run at once, each on its own thread, so the
// suite waits for each kind of slowness once.
void TestFaults::slowServers()
{
    ScriptedServer silent;
    silent.setDefaultReply(ScriptedReply::stall());
    // One space every 3 seconds would need 300000 seconds for the promised 100000 bytes. Each byte
    // breaks the silence, so the silence time-out does not strike and the deadline for the whole
    // request has to end the call.
    RawServer dribbling("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n",
                        " ", 3000, -1);

    struct Run
    {
        QString name;
        bool dribble;
        Outcome outcome;
        // Below 0 while the run goes on; afterwards the time on the clock shared by all runs, not
        // counted from the run's own start.
        qint64 endedMs = -1;
    };
    // Held by pointer so that a run keeps its address when the vector grows; the threads and
    // pollers write through that address.
    std::vector<std::unique_ptr<Run>> runs;
    std::vector<std::unique_ptr<QThread>> threads;
    std::vector<std::unique_ptr<PollerThread>> pollers;
    QMutex runsMutex;
    QElapsedTimer clock;
    clock.start();
    // Two servers times six callers make twelve runs: ten threads and two pollers.
    for (bool dribble : {false, true}) {
        const QString url = dribble ? dribbling.baseUrl() : silent.baseUrl();
        for (Caller caller : AllCallers) {
            auto run = std::make_unique<Run>();
            run->name = QString::fromLatin1(callerName(caller)) + (dribble ? " (dribbling)" : " (silent)");
            run->dribble = dribble;
            Run *r = run.get();
            if (caller == Caller::Poll) {
                auto poller = std::make_unique<PollerThread>(ServerAccess{url, StoredToken}, 60, nullptr);
                QObject::connect(
                    poller.get(), &PollerThread::pollError, poller.get(),
                    [r, &clock, &runsMutex](const QString &message) {
                        QMutexLocker locker(&runsMutex);
                        // The first error counts; a later poll must not move the time at which the
                        // run ended.
                        if (r->endedMs < 0) {
                            r->outcome = {QStringLiteral("pollError"), 0, message};
                            r->endedMs = clock.elapsed();
                        }
                    },
                    Qt::DirectConnection);
                poller->start();
                pollers.push_back(std::move(poller));
            } else {
                threads.emplace_back(QThread::create([r, caller, url, &clock, &runsMutex] {
                    // The call is made before the lock is taken, otherwise the runs would wait for
                    // one another and their times would add up.
                    const Outcome outcome = callOnce(caller, url);
                    QMutexLocker locker(&runsMutex);
                    r->outcome = outcome;
                    r->endedMs = clock.elapsed();
                }));
                threads.back()->start();
            }
            runs.push_back(std::move(run));
        }
    }
    // Waiting with the event loop running: the dribbling server lives on this thread.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(threads.cbegin(), threads.cend(),
                                         [](const auto &thread) { return thread->isFinished(); }),
                             ApiClient::RequestDeadlineMs + 30000);
    // Finished threads have stored their result, but a poller's thread goes on after its report,
    // so its end is read from endedMs.
    const auto allEnded = [&runs, &runsMutex] {
        QMutexLocker locker(&runsMutex);
        return std::all_of(runs.cbegin(), runs.cend(), [](const auto &r) { return r->endedMs >= 0; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(allEnded(), 30000);
    for (auto &poller : pollers) {
        poller->stopPolling();
        // wait() returns false if the thread still runs after 3 seconds, which fails the test.
        QVERIFY(poller->wait(3000));
    }

    QMutexLocker locker(&runsMutex);
    const QString deadlineText =
        NoAnswer +
        QStringLiteral("inget fullständigt svar inom %1 sekunder").arg(ApiClient::RequestDeadlineMs / 1000);
    // Every run is judged before the verdict, so one report names them all.
    QStringList wrong;
    for (const auto &run : runs) {
        const QString what = run->name + QStringLiteral(": ") + run->outcome.kind + QLatin1Char(' ') +
                             QString::number(run->outcome.status) + QLatin1Char(' ') + run->outcome.message +
                             QStringLiteral(" after %1 ms").arg(run->endedMs);
        const bool failed =
            run->outcome.kind == QLatin1String("ApiError") || run->outcome.kind == QLatin1String("pollError");
        // The lower limits matter as much as the upper ones: a call that failed at once would have
        // ended for some other reason. A dribbling run may end from 1 second before the deadline
        // to 20 seconds after it, a silent one between 9 and 30 seconds.
        const bool inTime = run->dribble ? run->endedMs >= ApiClient::RequestDeadlineMs - 1000 &&
                                               run->endedMs < ApiClient::RequestDeadlineMs + 20000
                                         : run->endedMs >= 9000 && run->endedMs < 30000;
        const bool text =
            run->dribble ? run->outcome.message == deadlineText : run->outcome.message.startsWith(NoAnswer);
        if (!failed || run->outcome.status != 0 || !inTime || !text)
            wrong.append(what);
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
}

// An answer without a length that just goes on is cut at the bound, not
// taken whole into memory.
void TestFaults::hugeStreamedAnswerEndsAtTheBound()
{
    const QByteArray block(4 * 1024 * 1024, ' ');
    // Eight blocks beyond the whole blocks that fit the bound: a bound of 64 MiB would give 16 + 8
    // = 24 blocks, 96 MiB in all. The body thus outgrows the bound even when the division rounds
    // down.
    const int blocks = int(ApiClient::StatusAnswerBytes / block.size()) + 8;
    // Without a Content-Length the client cannot refuse at the head, as in the huge row of the
    // matrix, and has to count what arrives.
    RawServer server("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n", block,
                     1, blocks);
    Outcome outcome;
    // The call gets its own thread because the server needs this one's event loop. The outcome
    // needs no mutex, as it is read after the thread has finished.
    QThread *thread =
        QThread::create([&outcome, &server] { outcome = callOnce(Caller::Poll, server.baseUrl()); });
    thread->start();
    QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 90000);
    delete thread;
    QCOMPARE(outcome.kind, QStringLiteral("ApiError"));
    QCOMPARE(outcome.status, 200);
    QCOMPARE(outcome.message, tooLarge(ApiClient::StatusAnswerBytes));
}

// Quitting while a request hangs takes no longer than the window's wait for
// its poller, and leaves no poller running.
void TestFaults::quittingWhileTheServerStalls()
{
    ScriptedServer http;
    http.setDefaultReply(ScriptedReply::stall());
    ApiClient api(http.baseUrl(), StoredToken);
    auto window = std::make_unique<MainWindow>(&api, QJsonObject(), QStringLiteral("1.0"));
    window->show();
    // Quitting has to wait until the request has reached the server, or there would be no hanging
    // poll to quit from.
    QTRY_COMPARE(http.requestCount(), 1);

    QElapsedTimer clock;
    clock.start();
    window->quitApp();
    auto *poller = window->findChild<PollerThread *>();
    QVERIFY(poller);
    // Checked before the window is destroyed, since the poller is its child and goes with it.
    QVERIFY(poller->isFinished());
    window.reset();
    // Covers both quitApp() and the window's destruction. The limit lies well below the 9 seconds
    // that slowServers() demands as the least time for a silent server, so quitting cannot have
    // waited for the request to give up.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
}

// An empty status answer after a good one is a failed poll: the tray keeps
// its alarm and the tree its rows.
void TestFaults::emptyStatusKeepsTreeAndTray()
{
    const QByteArray status =
        R"({"status":"critical","summary":{"critical":1,"warning":0,"ok":3,"total":4},
            "problems":[{"status":"critical","host_id":1,"plugin_id":2,"host_name":"web","plugin_name":"http"}]})";
    const QByteArray tree =
        R"({"groups":[{"id":1,"name":"Servrar","status":"critical"}],
            "hosts":[{"id":1,"name":"web","group_id":1,"status":"critical"}],
            "plugins":[{"host_id":1,"plugin_id":2,"name":"http","status":"critical"}]})";
    // Atomic because the handler may run on another thread than the checks below.
    std::atomic<int> statusCalls{0};
    ScriptedServer http;
    // The first status request gets the good answer and later ones an empty body; requests for
    // other paths get the tree.
    http.setHandler([&](const RecordedRequest &request) {
        if (request.path == QLatin1String("/api/status"))
            return ++statusCalls == 1 ? ScriptedReply::json(200, status)
                                      : ScriptedReply::raw(200, "application/json", QByteArray());
        return ScriptedReply::json(200, tree);
    });
    ApiClient api(http.baseUrl(), StoredToken);
    MainWindow window(&api, QJsonObject(), QStringLiteral("1.0"));
    auto *model = window.findChild<QTreeView *>(QStringLiteral("tree"))->model();
    QTRY_VERIFY(model->rowCount() > 0);
    auto *tray = window.findChild<TevraTray *>();
    QVERIFY(tray);
    // Tree and tray must both show the first answer before their state is noted, or the
    // comparisons below would start from an unfinished state.
    QTRY_VERIFY(tray->toolTip().startsWith(QStringLiteral("Tevra – CRITICAL")));
    const QString tooltip = tray->toolTip();
    const int rows = model->rowCount();

    // Asks for the second poll at once instead of waiting out the interval.
    window.findChild<PollerThread *>()->refreshNow();
    // The message shows that the failed poll has reached the window; before that, an unchanged
    // tree and tray would prove nothing.
    QTRY_COMPARE(window.statusBar()->currentMessage(), QStringLiteral("Fel: ") + Invalid);
    QCOMPARE(tray->toolTip(), tooltip);
    QVERIFY(tray->isBlinking());
    QCOMPARE(model->rowCount(), rows);
    // One good and one empty answer: the state above was not restored by a third poll.
    QCOMPARE(statusCalls.load(), 2);
}

TEVRA_TEST_MAIN(TestFaults)
#include "tst_faults.moc"
