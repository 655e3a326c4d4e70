/*
 * Runs the built program as a separate process and judges it from outside: by its token and
 * settings files, the requests the server is holding, the single-instance socket, the exit status
 * and the output. The cases cover start-up with a stored sign-in, the rule of one running copy per
 * user, and a start without a display. Program wraps one process; staysRunning() and endsQuietly()
 * tell a copy that waits for the user from one that gave way to another. Socket and lock files
 * outlive a copy ended by a signal, so some cases remove them and killedCopyTakenOver() depends on
 * them.
 */
#include "apiclient.h"
#include "mainwindow.h"
#include "otheruser.h"
#include "scriptedserver.h"
#include "settings.h"
#include "singleinstance.h"
#include "standinserver.h"
#include "testmain.h"
#include "tokenstore.h"
#include "tray.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <csignal>
#include <memory>
#include <sys/prctl.h>
#include <sys/stat.h>

// The real program against the stand-in server, each case with the suite's own
// configuration directory. The program shows nothing a test could read, so the
// server's control API tells what the program asked for: "held" counts the
// requests it is holding back (stalled, or delayed and not yet answered).
namespace {

using testsupport::StandInServer;

// The desktop user the started programs see, whatever runs the suite.
const QString ProgramUser = QStringLiteral("testare");
// The program builds this name from its USER variable, which prepareChild() sets to ProgramUser.
// The two must agree, or the tests look for the socket under the wrong name.
const QString InstanceName = QStringLiteral("tevra-gui-") + ProgramUser;

QString tokenPath()
{
    return testsupport::configDir() + QStringLiteral("/Halvex/Tevra GUI/token");
}

// A missing file and an empty one both give an empty result. A comparison with earlier content
// therefore means something only if that content was checked to be non-empty, as startUp() does.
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
    env.insert(QStringLiteral("USER"), ProgramUser);
    // Options already set are kept and the new one follows after a space: "halt_on_error=1"
    // becomes "halt_on_error=1 ignore_noninstrumented_modules=1".
    env.insert(QStringLiteral("TSAN_OPTIONS"), env.value(QStringLiteral("TSAN_OPTIONS")) +
                                                   QStringLiteral(" ignore_noninstrumented_modules=1"));
    process.setProcessEnvironment(env);
    // Runs in the child between fork and exec, where only async-signal-safe calls are allowed. The
    // setting survives the exec, and the kernel sends SIGKILL when the thread that started the
    // child ends.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// A loopback address where nothing listens.
QString closedPortUrl()
{
    // The system chooses the port; leaving the function closes the probe and with it the port.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
}

class Program
{
public:
    ~Program()
    {
        // A check that fails returns from the test at once, often with copies still running.
        // Waiting after the kill makes sure that they are gone, and no longer hold the instance
        // name, when the next case begins.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    void start(const std::function<void(QProcessEnvironment &)> &adjust = {})
    {
        prepareChild(process);
        // The hook runs after the defaults, so it can override or remove what prepareChild() set.
        // processEnvironment() returns a copy, which has to be set again to take effect.
        if (adjust) {
            QProcessEnvironment env = process.processEnvironment();
            adjust(env);
            process.setProcessEnvironment(env);
        }
        process.start(QStringLiteral(TEVRA_GUI_BIN), {});
    }

    // Started as the other user, from a copy it may run, with its own configuration.
    void startAsOtherUser(const otheruser::ProgramCopy &copy, const QString &configDir, const QString &user)
    {
        prepareChild(process);
        QProcessEnvironment env = process.processEnvironment();
        // Settings, home and user name are replaced after the defaults. The inherited runtime
        // directory is that of the suite's user and not of the one this child runs as, so it is
        // taken out.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir);
        env.insert(QStringLiteral("HOME"), configDir);
        env.insert(QStringLiteral("USER"), user);
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        process.setProcessEnvironment(env);
        otheruser::start(process, copy.path(), {});
    }

    // Ended by itself with 0 and without a word, as a second copy does.
    bool endsQuietly(int ms = 15000)
    {
        // The state is checked first because waitForFinished() returns false for a process that
        // has already ended. Reading the output also empties it, so a second call on the same copy
        // could no longer notice that something was written.
        return (process.state() == QProcess::NotRunning || process.waitForFinished(ms)) &&
               process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
               process.readAllStandardOutput().isEmpty() && process.readAllStandardError().isEmpty();
    }

    // Still running after `ms`: it waits in a dialog or a window, as it should.
    bool staysRunning(int ms) { return !process.waitForFinished(ms) && process.state() == QProcess::Running; }

    // Ends it and gives everything it wrote.
    QByteArray stop()
    {
        // SIGTERM first, SIGKILL if the program has not ended after 5 s. The exit status is not
        // looked at, so a caller who needs to know that the program was still alive must check
        // before calling.
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
        return process.readAllStandardOutput() + process.readAllStandardError();
    }

    QProcess process;
};

// What the program finds at start. startUp() builds the four from the same issued token: left as
// it is, revoked at the server, combined with the address of a closed port, or stored without an
// address.
enum class Resume { GoodToken, RefusedToken, Unreachable, NoServerUrl };
// What the first copy is doing when the second one starts. The first two values use a real
// program; WindowHidden uses a window inside the test process.
enum class First { ShowsWindow, ShowsLoginDialog, WindowHidden };

// Appears when a program claims the instance name, so the tests wait for it as a sign that
// start-up has come that far. The lock file lies beside it with ".lock" added. The directory is
// read from the suite's own environment, which prepareChild() passes on.
QString instancePath()
{
    return qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + InstanceName;
}

// The program that is signed in to `server` shows its window: the session
// check is held for 2 s, and a request held after that can only come from
// the window's poller.
bool showsWindow(StandInServer &server, Program &program)
{
    // Only the address is set here; a valid token must already be in the token file.
    settings::setServerUrl(server.baseUrl);
    server.post(QStringLiteral("/_control/delay"), {{"ms", 2000}, {"count", 1}});
    program.start();
    QElapsedTimer clock;
    clock.start();
    // The waiting loops are written out because the QTRY_ macros return without a value on
    // failure, which a bool function does not allow.
    while (server.held() != 1) {
        if (clock.elapsed() > 10000)
            return false;
        QTest::qWait(20);
    }
    // The check was already held when the clock restarts at 0, so its 2000 ms are over before
    // 2200. One request held after that is a new one, caught by the stall. The stall is ordered
    // only after the check was seen held, which leaves it for the next request. Without a poller
    // the count falls to 0 and the loop gives up after 15 s.
    clock.restart();
    server.post(QStringLiteral("/_control/stall"), {{"count", 1}});
    while (!(clock.elapsed() > 2200 && server.held() == 1)) {
        if (clock.elapsed() > 15000)
            return false;
        QTest::qWait(20);
    }
    return true;
}

} // namespace

// Needed for the enums to serve as table columns. The macro specialises a Qt template, so it has
// to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Resume)
Q_DECLARE_METATYPE(First)

class TestMain : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { testsupport::resetConfig(); }

    void startUp_data();
    void startUp();
    void startUpPastSettingsFifo();
    void instanceName_data();
    void instanceName();
    void secondStart_data();
    void secondStart();
    void killedCopyTakenOver();
    void copiesStartedTogether();
    void twoUsers_data();
    void twoUsers();
    void plantedByOtherUser_data();
    void plantedByOtherUser();
    void noDisplaySaysWhy();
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
    // The server writes a token for "admin" to the program's own token file, so the program starts
    // as if it had signed in earlier. prepareChild gives the server the same environment and the
    // same end with the test as the program.
    QVERIFY(server.start({"--issue-token", "admin:" + tokenPath()}, 11, prepareChild));
    const QByteArray issued = tokenFileContent();
    // Rules out a missing file and a lone newline. Without this the later comparisons with issued
    // could succeed on two empty results.
    QVERIFY(issued.endsWith('\n') && issued.size() > 1);
    if (resume != Resume::NoServerUrl)
        settings::setServerUrl(server.baseUrl);
    // With a refresh every 5 s a poll falls well inside the 15 s that the good-token case waits
    // for one.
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
        // Set while the session check is still delayed, to catch whatever might come next. A
        // stalled request would stay in the count, so 0 after another 1.5 s means that nothing
        // more was asked.
        server.post(QStringLiteral("/_control/stall"), {{"count", 1}});
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(tokenPath()), 10000);
        // No window: nothing asks the server anything after the refusal.
        QVERIFY(program.staysRunning(1500));
        QCOMPARE(server.held(), 0);
        break;
    case Resume::Unreachable:
        // Replaces the address stored above. An unreachable server has not refused the token, so
        // the file must be left exactly as issued.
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
    // Comes before stop(), because a program that had already ended without a word would give the
    // same empty output there.
    QVERIFY(program.process.state() == QProcess::Running);
    // The program writes nothing at all, not even the toolkit's warnings.
    QCOMPARE(program.stop(), QByteArray());
}

void TestMain::startUpPastSettingsFifo()
{
    const QString iniPath = testsupport::configDir() + QStringLiteral("/Halvex/TevraGUI.ini");
    QVERIFY(QDir().mkpath(QFileInfo(iniPath).absolutePath()));
    // Opening a named pipe for reading blocks until someone opens it for writing, and nobody does.
    // A program that opened its settings the plain way would hang here, and the wait for its
    // socket below would time out.
    QCOMPARE(::mkfifo(QFile::encodeName(iniPath).constData(), 0600), 0);
    Program program;
    program.start();
    // The font is applied before the single-instance name is claimed.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(instancePath()), 10000);
    // Without a server address from the settings it waits in the login dialog.
    QVERIFY(program.staysRunning(1500));
    // lstat() looks at the entry itself without following a link. The pipe must still be there:
    // the program may neither delete it nor put an ordinary file in its place.
    struct stat info;
    QCOMPARE(::lstat(QFile::encodeName(iniPath).constData(), &info), 0);
    QVERIFY(S_ISFIFO(info.st_mode));
    QCOMPARE(program.stop(), QByteArray());
    QFile::remove(instancePath());
    QFile::remove(instancePath() + QStringLiteral(".lock"));
}

void TestMain::instanceName_data()
{
    // A value of "-" leaves the variable unset.
    QTest::addColumn<QString>("user");
    // The order is USER, then USERNAME, then a fixed word. A USER that is set but empty ends the
    // search, which gives the bare "tevra-gui-" even though USERNAME is "bertil".
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("name");
    QTest::newRow("USER") << "anna"
                          << "bertil"
                          << "tevra-gui-anna";
    QTest::newRow("USER unset: USERNAME") << "-"
                                          << "bertil"
                                          << "tevra-gui-bertil";
    QTest::newRow("both unset: tevra") << "-"
                                       << "-"
                                       << "tevra-gui-tevra";
    QTest::newRow("USER set but empty counts") << ""
                                               << "bertil"
                                               << "tevra-gui-";
}

void TestMain::instanceName()
{
    QFETCH(QString, user);
    QFETCH(QString, userName);
    QFETCH(QString, name);
    const QString path = qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + name;
    // A socket left from an earlier run would satisfy the wait below before the program had done
    // anything.
    QVERIFY(!QFile::exists(path));
    Program program;
    program.start([&user, &userName](QProcessEnvironment &env) {
        // Both go first: prepareChild() has set USER, and USERNAME may come from the environment
        // the suite runs in.
        env.remove(QStringLiteral("USER"));
        env.remove(QStringLiteral("USERNAME"));
        if (user != QLatin1String("-"))
            env.insert(QStringLiteral("USER"), user);
        if (userName != QLatin1String("-"))
            env.insert(QStringLiteral("USERNAME"), userName);
    });
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 10000);
    QCOMPARE(program.stop(), QByteArray());
    // Ended by a signal, it leaves its socket and lock behind; the later cases start clean.
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".lock"));
}

void TestMain::secondStart_data()
{
    QTest::addColumn<First>("first");
    QTest::newRow("first shows its window") << First::ShowsWindow;
    QTest::newRow("first shows its login dialog") << First::ShowsLoginDialog;
    QTest::newRow("first window hidden behind the tray") << First::WindowHidden;
}

void TestMain::secondStart()
{
    QFETCH(First, first);
    StandInServer server;
    QVERIFY(server.start({"--issue-token", "admin:" + tokenPath()}, 11, prepareChild));
    Program running;
    // The hidden window is this process's own, guarded as start-up guards it.
    ScriptedServer http;
    // Destroyed in reverse order: the guard, then the window, then the client that the window
    // holds a plain pointer to.
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<SingleInstance> guard;
    QWidget elsewhere;
    switch (first) {
    case First::ShowsWindow:
        QVERIFY(showsWindow(server, running));
        break;
    case First::ShowsLoginDialog:
        running.start();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(instancePath()), 10000);
        QVERIFY(running.staysRunning(500));
        break;
    case First::WindowHidden:
        http.setDefaultReply(ScriptedReply::json(503, QByteArray(R"({"error":"inga dokument"})")));
        api = std::make_unique<ApiClient>(http.baseUrl(), QStringLiteral("test-token"));
        window = std::make_unique<MainWindow>(api.get(), QJsonObject(), QString());
        // Claims the very name that the second copy works out from its USER, so that copy finds
        // this process as the running one.
        guard = std::make_unique<SingleInstance>(InstanceName, nullptr);
        QVERIFY(guard->acquire());
        QObject::connect(guard.get(), &SingleInstance::activated, window.get(), &MainWindow::bringToTop);
        // With a tray the window hides instead of closing; close() then returns false because the
        // close event was ignored.
        TevraTray::setDesktopHasTray(true);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(!window->close());
        // Takes the activation away from the hidden window, so that finding it active afterwards
        // is the work of the second start.
        elsewhere.show();
        elsewhere.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
        break;
    }

    Program second;
    second.start();
    // The guard lives in this process and needs its event loop to notice the second copy. QTRY_
    // keeps that loop turning, while the blocking wait in endsQuietly() would not, so the second
    // copy must have ended before endsQuietly() is called below.
    if (first == First::WindowHidden) {
        QTRY_VERIFY_WITH_TIMEOUT(second.process.state() == QProcess::NotRunning, 15000);
        QTRY_VERIFY(window->isVisible());
        QTRY_COMPARE(QApplication::activeWindow(), window.get());
        // The tray answer is static and would otherwise carry over into later cases.
        TevraTray::setDesktopHasTray(std::nullopt);
    }
    QVERIFY(second.endsQuietly());
    if (first != First::WindowHidden) {
        QVERIFY(running.staysRunning(1000));
        QCOMPARE(running.stop(), QByteArray());
    }
}

void TestMain::killedCopyTakenOver()
{
    Program killed;
    killed.start();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(instancePath()), 10000);
    killed.process.kill();
    QVERIFY(killed.process.waitForFinished(5000));
    // SIGKILL leaves no chance to tidy up, so both files must still be there. That is the state
    // the next start has to cope with: a name that looks taken but has no owner.
    QVERIFY(QFile::exists(instancePath()));
    QVERIFY(QFile::exists(instancePath() + QStringLiteral(".lock")));

    Program next;
    next.start();
    QVERIFY(next.staysRunning(1500));
    // That the second copy runs does not yet show that it holds the name; it could be running
    // unguarded. A third copy giving way to it does.
    Program third;
    third.start();
    QVERIFY(third.endsQuietly());
    QVERIFY(next.staysRunning(200));
}

void TestMain::copiesStartedTogether()
{
    // Who comes first is a race that a single try may miss, so four copies are started back to
    // back in each of five rounds.
    for (int round = 0; round < 5; ++round) {
        // Held by pointer, as a QProcess can be neither copied nor moved. At the end of a round
        // the destructors kill the copy that is left, so the next round begins with the files of a
        // killed copy.
        std::vector<std::unique_ptr<Program>> copies;
        for (int i = 0; i < 4; ++i)
            copies.push_back(std::make_unique<Program>());
        for (auto &copy : copies)
            copy->start();
        // A copy that is still starting counts as running, so it is not mistaken for one that has
        // given way.
        const auto running = [&copies] {
            return std::count_if(copies.begin(), copies.end(), [](const auto &copy) {
                return copy->process.state() != QProcess::NotRunning;
            });
        };
        QTRY_COMPARE_WITH_TIMEOUT(running(), 1, 15000);
        for (auto &copy : copies) {
            if (copy->process.state() == QProcess::NotRunning)
                QVERIFY(copy->endsQuietly(0));
        }
        // The one left stays, and is the one a later start finds.
        const auto left = std::find_if(copies.begin(), copies.end(), [](const auto &copy) {
            return copy->process.state() != QProcess::NotRunning;
        });
        QVERIFY(left != copies.end() && (*left)->staysRunning(500));
        // Counted again after the half second above, in case the remaining copy was not the last
        // to be decided.
        QCOMPARE(running(), 1);
        Program later;
        later.start();
        QVERIFY(later.endsQuietly());
    }
}

void TestMain::twoUsers_data()
{
    QTest::addColumn<QString>("otherUser");
    QTest::newRow("different names") << "nobody";
    // Both users then work out the same instance name, so the names alone cannot keep the copies
    // apart.
    QTest::newRow("the same name") << ProgramUser;
}

void TestMain::twoUsers()
{
    if (!otheruser::unavailableReason().isEmpty())
        QSKIP(qPrintable(otheruser::unavailableReason()));
    QFETCH(QString, otherUser);
    const otheruser::ProgramCopy copy(QStringLiteral(TEVRA_GUI_BIN));
    const QString otherConfig = copy.directory() + QStringLiteral("/config");
    QVERIFY(QDir().mkpath(otherConfig));
    // The directory is handed over to the other user with access for its owner alone, as a
    // program's private configuration would have.
    QVERIFY(otheruser::hand(otherConfig, 0700));

    Program ours;
    ours.start();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(instancePath()), 10000);
    Program theirs;
    theirs.startAsOtherUser(copy, otherConfig, otherUser);
    // If the guard reached across users, this copy would find ours and end at once. Staying for 2
    // s shows that it counts as the first of its own user.
    QVERIFY(theirs.staysRunning(2000));
    QVERIFY(ours.staysRunning(0));

    // Each still guards its own user.
    Program oursAgain;
    oursAgain.start();
    QVERIFY(oursAgain.endsQuietly());
    Program theirsAgain;
    theirsAgain.startAsOtherUser(copy, otherConfig, otherUser);
    QVERIFY(theirsAgain.endsQuietly());
    QVERIFY(theirs.staysRunning(200) && ours.staysRunning(0));
}

void TestMain::plantedByOtherUser_data()
{
    QTest::addColumn<bool>("ownDirectoryTaken");
    QTest::newRow("socket where a plain local server name would be") << false;
    QTest::newRow("own directory taken first: runs unguarded") << true;
}

void TestMain::plantedByOtherUser()
{
    // This function also plays the other side: the listener below runs a copy of this test program
    // as the other user and names this very function. In that process a planted path is set, so it
    // just listens and reports, and must return before the set-up that follows.
    if (!otheruser::plantedPath().isEmpty()) {
        QCOMPARE(otheruser::runPlantedListener(), 0);
        return;
    }
    if (!otheruser::unavailableReason().isEmpty())
        QSKIP(qPrintable(otheruser::unavailableReason()));
    QFETCH(bool, ownDirectoryTaken);
    const otheruser::ProgramCopy suite(QCoreApplication::applicationFilePath());
    QTemporaryDir root;
    // QTemporaryDir creates its directory for the owner alone; the other user has to be able to
    // pass through it to reach tmp.
    QVERIFY(::chmod(QFile::encodeName(root.path()).constData(), 0755) == 0);
    // A shared temporary directory of the test's own, and no runtime directory.
    const QString tmp = root.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(tmp));
    // The mode of an ordinary /tmp: both users may create entries, and the sticky bit keeps them
    // from removing each other's.
    QVERIFY(::chmod(QFile::encodeName(tmp).constData(), 01777) == 0);
    QString plantAt = tmp + QLatin1Char('/') + InstanceName;
    if (ownDirectoryTaken) {
        // The directory name ends in the effective user id, so for uid 1000 it is tevra-gui-1000.
        // Handed over with 0777 it is still writable for the program, but it belongs to the wrong
        // user.
        const QString own = tmp + QStringLiteral("/tevra-gui-") + QString::number(::geteuid());
        QVERIFY(QDir().mkpath(own));
        QVERIFY(otheruser::hand(own, 0777));
        plantAt = own + QLatin1Char('/') + InstanceName;
    }
    otheruser::PlantedListener planted(suite, QStringLiteral("plantedByOtherUser"));
    QVERIFY(planted.listen(plantAt));
    // Shared by both starts, so that the two copies look for each other in the same place.
    const auto environment = [&tmp](QProcessEnvironment &env) {
        env.insert(QStringLiteral("TMPDIR"), tmp);
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    };

    Program ours;
    ours.start(environment);
    QVERIFY(ours.staysRunning(2000));
    Program again;
    again.start(environment);
    // With its directory taken, the program has no place for a guard: the second copy finds nobody
    // and runs on beside the first. In the other row the guard works as usual and the second copy
    // gives way.
    if (ownDirectoryTaken)
        QVERIFY(again.staysRunning(1500));
    else
        QVERIFY(again.endsQuietly());
    // Read last, so it covers both starts: neither copy may have connected to the other user's
    // socket, not even to try it.
    QCOMPARE(planted.connections(), 0);
}

void TestMain::noDisplaySaysWhy()
{
    settings::setServerUrl(closedPortUrl());
    // Gives the program a known token to look for in its error output below.
    settings::saveToken(QStringLiteral("token-kept-from-before"));
    Program program;
    program.start([](QProcessEnvironment &env) {
        // Replaces the offscreen platform that prepareChild() chose. No X server is expected at
        // display :987, and without WAYLAND_DISPLAY no Wayland session is pointed to either.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":987"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    });
    QVERIFY(program.process.waitForFinished(15000));
    // Qt aborts when no platform plugin can be initialised, which shows as a crash; an ordinary
    // exit with a code other than 0 is accepted too.
    QVERIFY(program.process.exitStatus() == QProcess::CrashExit || program.process.exitCode() != 0);
    const QByteArray said = program.process.readAllStandardError();
    // The reason has to reach standard error, as a user without a display has nowhere else to see
    // it. On failure the whole text is printed.
    QVERIFY2(said.contains("platform plugin"), said.constData());
    QVERIFY(!said.contains("token-kept-from-before"));
    QVERIFY(program.process.readAllStandardOutput().isEmpty());
}

TEVRA_TEST_MAIN(TestMain)
#include "tst_main.moc"
