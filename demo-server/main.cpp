/*
 * Turns the command line into a running server. main checks the options one by one, loads the
 * scenario, swaps its hosts for generated ones on request, builds the server, signs in the users
 * named by --issue-token, and then listens. The base URL is printed last, so a script that has
 * read it finds the token files written and the port open. A problem that main finds itself ends
 * the run through fail, before the event loop starts.
 */
#include "buildinfo.h"
#include "scenario.h"
#include "server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRandomGenerator>

#include <cmath>
#include <cstdio>

namespace {

// Returns the exit code, so main can write "return fail(...)". It uses fputs directly because
// silentMessages swallows whatever goes through Qt's own logging.
int fail(const QString &message)
{
    std::fputs(qPrintable(QStringLiteral("tevra-demo-server: %1\n").arg(message)), stderr);
    return 2;
}

// The only output is the base URL; the toolkit's own messages stay quiet too.
void silentMessages(QtMsgType, const QMessageLogContext &, const QString &) {}

// Written afresh with owner-only permissions from the moment it exists.
bool writeTokenFile(const QString &path, const QString &token, QString *error)
{
    const QFileInfo info(path);
    // mkpath also succeeds when the directory is already there, so false means a real failure.
    if (!QDir().mkpath(info.absolutePath())) {
        *error = QStringLiteral("cannot create the directory of %1").arg(path);
        return false;
    }
    // exists() follows a symbolic link and is false for one whose target is gone, so links need a
    // test of their own. The removal takes away the link and not its target.
    if (info.exists() || info.isSymLink()) {
        if (!QFile::remove(path)) {
            *error = QStringLiteral("cannot replace %1").arg(path);
            return false;
        }
    }
    QFile file(path);
    // NewOnly makes the open fail if something has appeared at the path since the removal. The
    // permissions are given to open() because setting them afterwards would leave a moment with
    // wider ones.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray content = token.toUtf8() + '\n';
    // write() may only fill a buffer. flush() brings an error such as a full disk to light here,
    // where it can still be reported.
    if (file.write(content) != content.size() || !file.flush()) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Installed before the application object exists, so messages from its construction are
    // dropped too.
    qInstallMessageHandler(silentMessages);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tevra-demo-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TEVRA_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Stand-in monitoring server for Tevra GUI. Prints the base URL it serves as its first line."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption listenOption(QStringLiteral("listen"), QStringLiteral("Address to listen on."),
                                          QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port; 0 picks a free one."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption scenarioOption(QStringLiteral("scenario"),
                                            QStringLiteral("Scenario file (JSON)."), QStringLiteral("FILE"),
                                            defaultScenarioPath());
    const QCommandLineOption generateOption(
        QStringLiteral("generate"),
        QStringLiteral(
            "Simulate a generated installation instead of the scenario's hosts (users, plugins and "
            "odds still come from the scenario)."),
        QStringLiteral("GROUPS,HOSTS,CHECKS_PER_HOST,PORTS_PER_HOST"));
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Seed for a repeatable run."),
                                        QStringLiteral("N"));
    const QCommandLineOption tickOption(QStringLiteral("tick"),
                                        QStringLiteral("Seconds per simulation step."),
                                        QStringLiteral("SECONDS"), QStringLiteral("5"));
    const QCommandLineOption tickAllOption(
        QStringLiteral("tick-all"),
        QStringLiteral("Run every check at every step, not only those whose interval (1 to 5 minutes) has "
                       "passed: every row's time changes at every step."));
    const QCommandLineOption tokenOption(
        QStringLiteral("issue-token"),
        QStringLiteral("Sign USER in at start and write the token to FILE (mode 0600). May be repeated."),
        QStringLiteral("USER:FILE"));
    const QCommandLineOption controlOption(
        QStringLiteral("control"),
        QStringLiteral("Enable the fault and test API under /_control/ (loopback only)."));
    parser.addOptions({listenOption, portOption, scenarioOption, generateOption, seedOption, tickOption,
                       tickAllOption, tokenOption, controlOption});
    // Ends the process itself for --help, --version and unknown options, so the code below sees
    // only options that were declared above.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));

    const QString listenText = parser.value(listenOption);
    // QHostAddress parses literal addresses and looks up no names, which is why localhost is
    // translated by hand.
    const QHostAddress address(listenText == QLatin1String("localhost") ? QStringLiteral("127.0.0.1")
                                                                        : listenText);
    if (address.isNull())
        return fail(QStringLiteral("--listen: %1 is not an IP address").arg(listenText));

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    // The upper bound protects the later cast to quint16: 65536 would wrap to 0 and silently ask
    // for a free port.
    if (!ok || port > 65535)
        return fail(QStringLiteral("--port: expected 0 to 65535"));

    ServerOptions options;
    options.tickSeconds = parser.value(tickOption).toDouble(&ok);
    if (!ok || !std::isfinite(options.tickSeconds) || options.tickSeconds < 0.01 ||
        options.tickSeconds > 86400)
        return fail(QStringLiteral("--tick: expected seconds between 0.01 and 86400"));
    options.tickAll = parser.isSet(tickAllOption);
    options.control = parser.isSet(controlOption);
    if (parser.isSet(seedOption)) {
        options.seed = parser.value(seedOption).toULongLong(&ok);
        if (!ok)
            return fail(QStringLiteral("--seed: expected a non-negative whole number"));
    } else {
        options.seed = QRandomGenerator::system()->generate64();
    }

    QString problem;
    std::optional<Scenario> scenario = Scenario::load(parser.value(scenarioOption), &problem);
    if (!scenario)
        return fail(problem);
    if (parser.isSet(generateOption)) {
        // The loop stops at the first bad part, which leaves sizes short: "200,x,10,2" has four
        // parts but one size. Five good numbers are caught by the count of parts.
        const QStringList parts = parser.value(generateOption).split(QLatin1Char(','));
        QList<int> sizes;
        for (const QString &part : parts) {
            const int value = part.trimmed().toInt(&ok);
            if (!ok || value < 0)
                break;
            sizes.append(value);
        }
        if (parts.size() != 4 || sizes.size() != 4)
            return fail(
                QStringLiteral("--generate: expected four non-negative numbers, e.g. 200,20000,10,2"));
        // The product is taken in 64 bits. 200,20000,10,2 gives 20000 * 12 = 240000 and passes.
        // Hosts need a limit of their own, since with no checks and no ports the product is 0.
        if (qint64(sizes[1]) * (sizes[2] + sizes[3]) > 5000000 || sizes[1] > 1000000 || sizes[0] > 100000)
            return fail(QStringLiteral("--generate: at most 5 000 000 checks and ports in all"));
        *scenario = Scenario::generated(*scenario, sizes[0], sizes[1], sizes[2], sizes[3]);
    }

    DemoServer server(*scenario, options);

    for (const QString &request : parser.values(tokenOption)) {
        // The first colon divides the two, so the file path may contain colons but the user name
        // may not. The test below refuses a missing colon (-1), an empty user (0) and an empty
        // path.
        const qsizetype colon = request.indexOf(QLatin1Char(':'));
        if (colon <= 0 || colon == request.size() - 1)
            return fail(QStringLiteral("--issue-token: expected USER:FILE"));
        const QString user = request.left(colon);
        const QString token = server.issueToken(user);
        if (token.isEmpty())
            return fail(QStringLiteral("--issue-token: the scenario has no user %1").arg(user));
        if (!writeTokenFile(request.mid(colon + 1), token, &problem))
            return fail(QStringLiteral("--issue-token: %1").arg(problem));
    }

    // With port 0 the system chooses, so the URL must be built from the returned port and not from
    // the option.
    const quint16 bound = server.listen(address, quint16(port), &problem);
    if (bound == 0)
        return fail(
            QStringLiteral("cannot listen on %1:%2: %3").arg(address.toString()).arg(port).arg(problem));

    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    std::fputs(qPrintable(QStringLiteral("http://%1:%2\n").arg(host).arg(bound)), stdout);
    // Output to a pipe is held in a buffer. Without the flush a waiting script would not see the
    // URL while the event loop runs.
    std::fflush(stdout);
    return app.exec();
}
