/*
 * Checks that one copy of the program per name holds a local socket, that later copies are turned
 * away and make the first emit activated(), and which directory the socket goes into. The
 * directory depends on XDG_RUNTIME_DIR and TMPDIR, which tests change for the whole process, so
 * init() saves them and cleanup() puts them back. Cases with a second system user need the
 * otheruser helpers and are skipped when these give a reason. otherUsersSocket() has two roles: it
 * is the test, and in a second process it is the foreign listener.
 */
#include "otheruser.h"
#include "singleinstance.h"
#include "testmain.h"

#include <QLocalSocket>
#include <QSignalSpy>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Used as the file name of the socket within the chosen directory, with ".lock" added for its lock
// file.
const QString Name = QStringLiteral("tevra-gui-testare");

// lstat() reports a link as the link itself, so a link in place of a directory or socket does not
// pass for its target. The struct starts zeroed: for a missing path the mode stays 0 and the
// S_ISSOCK and S_ISDIR checks fail.
struct stat statOf(const QString &path)
{
    struct stat info = {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

// A socket file that nobody listens on any more, as a killed copy leaves it.
bool leaveDeadSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // Copies at most one byte less than the field holds and always ends it with a zero byte.
    qstrncpy(address.sun_path, name.constData(), sizeof address.sun_path);
    // bind() creates the file, and closing the descriptor does not remove it. As listen() is never
    // called, a later connect is refused.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// What the other user has put in the way: a socket of theirs at our path, the same socket with its
// file's owner changed to us, or ownership of both directories the socket could go into.
enum class Plant { SocketUnderOurName, SocketFileMadeOurs, RuntimeAndPrivateDirectories };

} // namespace

// Lets Plant be a test data column. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Plant)

class TestSingleInstance : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void secondCopyFindsFirst();
    void releaseFreesName();
    void leftoverSocketTakenOver();
    void socketDirectory_data();
    void socketDirectory();
    void otherUsersSocket_data();
    void otherUsersSocket();

private:
    QByteArray runtimeBefore;
    QByteArray tmpBefore;
    // qgetenv() gives an empty array for an unset variable and for an empty one, so this flag
    // tells cleanup() whether to set TMPDIR or remove it.
    bool tmpWasSet = false;
};

void TestSingleInstance::init()
{
    runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
    tmpWasSet = qEnvironmentVariableIsSet("TMPDIR");
    tmpBefore = qgetenv("TMPDIR");
}

// Qt Test also calls this after a failed or skipped row, so a changed environment does not leak
// into the next one.
void TestSingleInstance::cleanup()
{
    qputenv("XDG_RUNTIME_DIR", runtimeBefore);
    if (tmpWasSet)
        qputenv("TMPDIR", tmpBefore);
    else
        qunsetenv("TMPDIR");
}

void TestSingleInstance::secondCopyFindsFirst()
{
    SingleInstance first(Name, nullptr);
    QSignalSpy activated(&first, &SingleInstance::activated);
    QVERIFY(first.acquire());
    QVERIFY(first.isHolding());
    const QString path = SingleInstance::socketPath(Name);
    QCOMPARE(path, qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + Name);
    const struct stat socket = statOf(path);
    QVERIFY(S_ISSOCK(socket.st_mode));
    QCOMPARE(socket.st_uid, ::geteuid());
    // No permission bit may be left for the group or for others.
    QCOMPARE(socket.st_mode & (S_IRWXG | S_IRWXO), 0u);

    SingleInstance second(Name, nullptr);
    QVERIFY(!second.acquire());
    QVERIFY(!second.isHolding());
    // The signal arrives through this thread's event loop, so the count is polled while events are
    // handled.
    QTRY_COMPARE(activated.count(), 1);
    SingleInstance third(Name, nullptr);
    QVERIFY(!third.acquire());
    QTRY_COMPARE(activated.count(), 2);

    // Another name is another copy.
    SingleInstance otherName(Name + QStringLiteral("-2"), nullptr);
    QVERIFY(otherName.acquire());
    QVERIFY(otherName.isHolding());
    // Gives a stray signal time to arrive. QTRY_COMPARE would pass at once, since the count is
    // already 2.
    QTest::qWait(100);
    QCOMPARE(activated.count(), 2);
}

void TestSingleInstance::releaseFreesName()
{
    const QString path = SingleInstance::socketPath(Name);
    {
        SingleInstance first(Name, nullptr);
        QVERIFY(first.acquire());
        QVERIFY(QFile::exists(path));
        first.release();
        QVERIFY(!first.isHolding());
        QVERIFY(!QFile::exists(path));
        // A second release must do no harm.
        first.release();

        // The first object still exists here, so it is release() and not the destructor that has
        // freed the name.
        SingleInstance next(Name, nullptr);
        QVERIFY(next.acquire());
        QVERIFY(next.isHolding());
    }
    // The destructor lets go of the socket and its lock.
    QVERIFY(!QFile::exists(path));
    QVERIFY(!QFile::exists(path + QStringLiteral(".lock")));
}

void TestSingleInstance::leftoverSocketTakenOver()
{
    const QString path = SingleInstance::socketPath(Name);
    QVERIFY(leaveDeadSocket(path));
    QVERIFY(S_ISSOCK(statOf(path).st_mode));
    SingleInstance guard(Name, nullptr);
    QVERIFY(guard.acquire());
    QVERIFY(guard.isHolding());
    // Being turned away shows that the guard really answers on the path, and that the dead file is
    // not what stands there.
    SingleInstance second(Name, nullptr);
    QVERIFY(!second.acquire());
}

void TestSingleInstance::socketDirectory_data()
{
    QTest::addColumn<QString>("runtime");
    // Used for "dir" and "other user's"; the rows with 0u make no use of it.
    QTest::addColumn<uint>("runtimeMode");
    QTest::addColumn<QString>("ownDirectory");
    QTest::addColumn<QString>("expected");

    // "runtime": the runtime directory, or "unset", "relative", "link";
    // "ownDirectory": how the private directory under TMPDIR is found
    // ("none", "ours", "open", "other user's", "link"). Expected: "runtime",
    // "own" or "none".
    QTest::newRow("private runtime directory") << "dir" << 0700u << "none"
                                               << "runtime";
    // Read access for the group is enough to rule the directory out, even without write access.
    QTest::newRow("runtime directory open to the group") << "dir" << 0750u << "none"
                                                         << "own";
    QTest::newRow("runtime directory open to all") << "dir" << 0777u << "none"
                                                   << "own";
    QTest::newRow("runtime directory of another user") << "other user's" << 0700u << "none"
                                                       << "own";
    QTest::newRow("runtime directory unset: own one made") << "unset" << 0u << "none"
                                                           << "own";
    QTest::newRow("runtime directory relative") << "relative" << 0u << "none"
                                                << "own";
    // The link's target has mode 0700 and is ours, so it is the link alone that rules it out.
    QTest::newRow("runtime directory a link to a private one") << "link" << 0u << "none"
                                                               << "own";
    QTest::newRow("own directory made before") << "unset" << 0u << "ours"
                                               << "own";
    // An existing directory with the wrong mode is refused, not tightened to 0700, so there is no
    // place left.
    QTest::newRow("own directory open to others") << "unset" << 0u << "open"
                                                  << "none";
    QTest::newRow("own directory taken by another user") << "unset" << 0u << "other user's"
                                                         << "none";
    QTest::newRow("own directory a link to a private one") << "unset" << 0u << "link"
                                                           << "none";
}

void TestSingleInstance::socketDirectory()
{
    QFETCH(QString, runtime);
    QFETCH(uint, runtimeMode);
    QFETCH(QString, ownDirectory);
    QFETCH(QString, expected);
    if ((runtime == "other user's" || ownDirectory == "other user's") &&
        !otheruser::unavailableReason().isEmpty())
        QSKIP(qPrintable(otheruser::unavailableReason()));

    QTemporaryDir root;
    const QString tmp = root.filePath(QStringLiteral("tmp"));
    const QString runtimeDir = root.filePath(QStringLiteral("runtime"));
    const QString privateDir = root.filePath(QStringLiteral("private"));
    QVERIFY(QDir().mkpath(tmp) && QDir().mkpath(runtimeDir) && QDir().mkpath(privateDir));
    // Set by chmod() because the mode mkpath() gives depends on the umask. 01777 is the usual mode
    // of a shared temporary directory: anyone may create entries, but the sticky bit keeps users
    // from removing each other's.
    QVERIFY(::chmod(QFile::encodeName(tmp).constData(), 01777) == 0);
    QVERIFY(::chmod(QFile::encodeName(privateDir).constData(), 0700) == 0);
    qputenv("TMPDIR", QFile::encodeName(tmp));
    // Must match the path SingleInstance builds: for user 1000 it ends in /tevra-gui-1000.
    const QString own = tmp + QStringLiteral("/tevra-gui-") + QString::number(::geteuid());

    if (runtime == "dir") {
        QVERIFY(::chmod(QFile::encodeName(runtimeDir).constData(), runtimeMode) == 0);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir));
    } else if (runtime == "other user's") {
        QVERIFY(otheruser::hand(runtimeDir, runtimeMode));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir));
    } else if (runtime == "relative") {
        qputenv("XDG_RUNTIME_DIR", "runtime");
    } else if (runtime == "link") {
        QVERIFY(QFile::link(privateDir, root.filePath(QStringLiteral("runtime-link"))));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root.filePath(QStringLiteral("runtime-link"))));
    } else {
        qunsetenv("XDG_RUNTIME_DIR");
    }

    if (ownDirectory == "ours" || ownDirectory == "open" || ownDirectory == "other user's") {
        QVERIFY(QDir().mkpath(own));
        // For "other user's" this mode is passing, as hand() is then asked for 0700. That
        // directory is private, and only its owner is wrong.
        QVERIFY(::chmod(QFile::encodeName(own).constData(), ownDirectory == "ours" ? 0700 : 0777) == 0);
        if (ownDirectory == "other user's")
            QVERIFY(otheruser::hand(own, 0700));
    } else if (ownDirectory == "link") {
        QVERIFY(QFile::link(privateDir, own));
    }

    const QString found = SingleInstance::socketDirectory();
    if (expected == "runtime") {
        QCOMPARE(found, runtimeDir);
    } else if (expected == "own") {
        QCOMPARE(found, own);
        const struct stat made = statOf(own);
        QVERIFY(S_ISDIR(made.st_mode));
        QCOMPARE(made.st_uid, ::geteuid());
        // The mask takes in the set-id and sticky bits, so the mode must be exactly 0700.
        QCOMPARE(made.st_mode & 07777, 0700u);
    } else {
        QCOMPARE(found, QString());
        // Without a safe place the copy runs unguarded, and never ends for it.
        SingleInstance guard(Name, nullptr);
        QVERIFY(guard.acquire());
        QVERIFY(!guard.isHolding());
    }
}

void TestSingleInstance::otherUsersSocket_data()
{
    QTest::addColumn<Plant>("plant");
    // How many connections the foreign listener gets from our copy.
    QTest::addColumn<int>("reached");
    QTest::addColumn<bool>("holding");
    QTest::newRow("another user's socket under our name: never asked")
        << Plant::SocketUnderOurName << 0 << true;
    // The file's owner looks right, so one connection is made. The listener behind it is still
    // another user's, so the copy must take the name over rather than give way.
    QTest::newRow("socket file made ours, another user listening: not believed")
        << Plant::SocketFileMadeOurs << 1 << true;
    QTest::newRow("runtime and own directory taken: runs unguarded")
        << Plant::RuntimeAndPrivateDirectories << 0 << false;
}

void TestSingleInstance::otherUsersSocket()
{
    // Set in the process that plays the other user. This has to come first: that process must
    // listen and return, not run the test and plant a listener of its own.
    if (!otheruser::plantedPath().isEmpty()) {
        QCOMPARE(otheruser::runPlantedListener(), 0);
        return;
    }
    if (!otheruser::unavailableReason().isEmpty())
        QSKIP(qPrintable(otheruser::unavailableReason()));
    QFETCH(Plant, plant);
    QFETCH(int, reached);
    QFETCH(bool, holding);

    // Declared before the listener that is started from it, so it is destroyed after it.
    const otheruser::ProgramCopy copy(QCoreApplication::applicationFilePath());
    QTemporaryDir root;
    // QTemporaryDir gives access to its owner alone; the other user has to pass through it to
    // reach "theirs".
    QVERIFY(::chmod(QFile::encodeName(root.path()).constData(), 0755) == 0);
    const QString theirs = root.filePath(QStringLiteral("theirs"));
    QVERIFY(QDir().mkpath(theirs));
    QVERIFY(otheruser::hand(theirs, 0700));
    // The text is the name of this very function, which the second process has to run to reach the
    // branch at the top.
    otheruser::PlantedListener planted(copy, QStringLiteral("otherUsersSocket"));

    if (plant == Plant::RuntimeAndPrivateDirectories) {
        const QString tmp = root.filePath(QStringLiteral("tmp"));
        const QString own = tmp + QStringLiteral("/tevra-gui-") + QString::number(::geteuid());
        QVERIFY(QDir().mkpath(own));
        QVERIFY(::chmod(QFile::encodeName(tmp).constData(), 01777) == 0);
        // Mode 0777 lets us write there, so it is not lack of access that keeps the copy out.
        QVERIFY(otheruser::hand(own, 0777));
        qputenv("TMPDIR", QFile::encodeName(tmp));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(theirs));
        // The exact path the guard would use if it accepted this runtime directory, so a wrong
        // choice would show up as a connection.
        QVERIFY(planted.listen(theirs + QLatin1Char('/') + Name));
    } else {
        QVERIFY(planted.listen(theirs + QStringLiteral("/socket")));
        // Only root could put it into our directory; the guard must not trust that it didn't.
        const QString ours = SingleInstance::socketPath(Name);
        // A renamed socket file keeps its owner and its listener, so connecting to the new path
        // still reaches the other user's process.
        QVERIFY(QFile::rename(theirs + QStringLiteral("/socket"), ours));
        QCOMPARE(statOf(ours).st_uid, otheruser::Uid);
        // Changes the owner of the file only; the listening process goes on running as the other
        // user.
        if (plant == Plant::SocketFileMadeOurs)
            QVERIFY(::lchown(QFile::encodeName(ours).constData(), ::geteuid(), ::getegid()) == 0);
    }

    SingleInstance guard(Name, nullptr);
    QSignalSpy activated(&guard, &SingleInstance::activated);
    // True in every row, even without a socket of its own: a foreign user's socket must not stop
    // the program from starting.
    QVERIFY(guard.acquire());
    QCOMPARE(guard.isHolding(), holding);
    QCOMPARE(planted.connections(), reached);
    // With the name held, a further copy must reach the guard and not the planted listener.
    // Unguarded, there is nothing for it to find.
    if (holding) {
        SingleInstance second(Name, nullptr);
        QVERIFY(!second.acquire());
        QTRY_COMPARE(activated.count(), 1);
    }
}

TEVRA_TEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
