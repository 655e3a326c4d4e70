#include "settings.h"
#include "testmain.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <csignal>
#include <sys/prctl.h>

// The real program against the stand-in server, each case with the suite's own
// configuration directory. The program shows nothing a test could read, so the
// server's control API tells what the program asked for: "held" counts the
// requests it is holding back (stalled, or delayed and not yet answered).
namespace {

QString tokenPath()
{
    return testsupport::configDir() + QStringLiteral("/Halvex/Tevra GUI/token");
}

QByteArray tokenFileContent()
{
    QFile file(tokenPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Children use the suite's configuration directory and end with the test,
// also when it dies half-way.
void prepareChild(QProcess &process)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), testsupport::configDir());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TSAN_OPTIONS"), env.value(QStringLiteral("TSAN_OPTIONS")) +
                                                   QStringLiteral(" ignore_noninstrumented_modules=1"));
    process.setProcessEnvironment(env);
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// A loopback address where nothing listens.
QString closedPortUrl()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
}

class StandInServer
{
public:
    ~StandInServer()
    {
        process.kill();
        process.waitForFinished(5000);
    }

    bool start(const QStringList &extra)
    {
        prepareChild(process);
        process.start(QStringLiteral(TEVRA_DEMO_SERVER_BIN),
                      QStringList{"--port", "0", "--control", "--seed", "11"} + extra);
        if (!process.waitForStarted(10000))
            return false;
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(10000))
                return false;
        }
        baseUrl = QString::fromUtf8(process.readLine()).trimmed();
        return baseUrl.startsWith(QLatin1String("http://127.0.0.1:"));
    }

    void post(const QString &path, const QJsonObject &fields = {})
    {
        ask("POST", path, QJsonDocument(fields).toJson(QJsonDocument::Compact));
    }

    int held() { return ask("GET", QStringLiteral("/_control/state")).value("held").toInt(); }

    QProcess process;
    QString baseUrl;

private:
    // Plain HTTP on a socket of this thread: the network access manager
    // would start threads, and a process that forks while it has threads is
    // something ThreadSanitizer cannot follow.
    QJsonObject ask(const QByteArray &method, const QString &path, const QByteArray &body = {})
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, QUrl(baseUrl).port());
        if (!socket.waitForConnected(5000))
            return {};
        socket.write(method + ' ' + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                     "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                     "\r\n\r\n" + body);
        // Read until the body that Content-Length announces is complete.
        QByteArray answer;
        qsizetype bodyStart = -1;
        qsizetype length = -1;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 5000 && (bodyStart < 0 || answer.size() < bodyStart + length)) {
            if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(100)) {
                if (socket.state() != QAbstractSocket::ConnectedState)
                    break;
                continue;
            }
            answer += socket.readAll();
            const qsizetype headerEnd = answer.indexOf("\r\n\r\n");
            if (bodyStart < 0 && headerEnd >= 0) {
                bodyStart = headerEnd + 4;
                const QByteArray header = answer.left(headerEnd).toLower();
                const qsizetype field = header.indexOf("content-length:");
                length = field < 0 ? 0
                                   : header.mid(field + 15, header.indexOf("\r\n", field) - field - 15)
                                         .trimmed()
                                         .toLongLong();
            }
        }
        return QJsonDocument::fromJson(answer.mid(bodyStart)).object();
    }
};

class Program
{
public:
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    void start()
    {
        prepareChild(process);
        process.start(QStringLiteral(TEVRA_GUI_BIN), {});
    }

    // Still running after `ms`: it waits in a dialog or a window, as it should.
    bool staysRunning(int ms) { return !process.waitForFinished(ms) && process.state() == QProcess::Running; }

    // Ends it and gives everything it wrote.
    QByteArray stop()
    {
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
        return process.readAllStandardOutput() + process.readAllStandardError();
    }

    QProcess process;
};

enum class Resume { GoodToken, RefusedToken, Unreachable, NoServerUrl };

} // namespace

Q_DECLARE_METATYPE(Resume)

class TestMain : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { testsupport::resetConfig(); }

    void startUp_data();
    void startUp();
};

void TestMain::startUp_data()
{
    QTest::addColumn<Resume>("resume");
    QTest::newRow("good token: the window opens and polls") << Resume::GoodToken;
    QTest::newRow("refused token: token file deleted, login dialog") << Resume::RefusedToken;
    QTest::newRow("server unreachable: token file kept, login dialog") << Resume::Unreachable;
    QTest::newRow("token without server address: no request, login dialog") << Resume::NoServerUrl;
}

void TestMain::startUp()
{
    QFETCH(Resume, resume);
    StandInServer server;
    QVERIFY(server.start({"--issue-token", "admin:" + tokenPath()}));
    const QByteArray issued = tokenFileContent();
    QVERIFY(issued.endsWith('\n') && issued.size() > 1);
    if (resume != Resume::NoServerUrl)
        settings::setServerUrl(server.baseUrl);
    settings::setRefreshSeconds(5);

    Program program;
    switch (resume) {
    case Resume::GoodToken: {
        // The session check is held for 2 s; a request held after that can
        // only come from the window's poller.
        server.post(QStringLiteral("/_control/delay"), {{"ms", 2000}, {"count", 1}});
        program.start();
        QTRY_COMPARE_WITH_TIMEOUT(server.held(), 1, 10000);
        QElapsedTimer sinceSessionCheck;
        sinceSessionCheck.start();
        server.post(QStringLiteral("/_control/stall"), {{"count", 1}});
        QTRY_VERIFY_WITH_TIMEOUT(sinceSessionCheck.elapsed() > 2200 && server.held() == 1, 15000);
        QVERIFY(tokenFileContent() == issued);
        break;
    }
    case Resume::RefusedToken:
        server.post(QStringLiteral("/_control/revoke-tokens"));
        server.post(QStringLiteral("/_control/delay"), {{"ms", 1000}, {"count", 1}});
        program.start();
        QTRY_COMPARE_WITH_TIMEOUT(server.held(), 1, 10000);
        server.post(QStringLiteral("/_control/stall"), {{"count", 1}});
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(tokenPath()), 10000);
        // No window: nothing asks the server anything after the refusal.
        QVERIFY(program.staysRunning(1500));
        QCOMPARE(server.held(), 0);
        break;
    case Resume::Unreachable:
        settings::setServerUrl(closedPortUrl());
        program.start();
        // Refused at once on loopback; the login dialog then waits.
        QVERIFY(program.staysRunning(1500));
        QVERIFY(tokenFileContent() == issued);
        break;
    case Resume::NoServerUrl:
        program.start();
        QVERIFY(program.staysRunning(1500));
        QVERIFY(tokenFileContent() == issued);
        QVERIFY(settings::serverUrl().isEmpty());
        break;
    }
    QVERIFY(program.process.state() == QProcess::Running);
    // The program writes nothing at all, not even the toolkit's warnings.
    QCOMPARE(program.stop(), QByteArray());
}

TEVRA_TEST_MAIN(TestMain)
#include "tst_main.moc"
