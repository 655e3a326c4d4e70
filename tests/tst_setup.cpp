#include "testmain.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

// The set-up commands' package install (scripts/lib.sh) as a user who is not
// root meets it: with or without sudo, with a password or without, from a
// terminal or not. Stand-ins for the system's tools record what was run.
namespace {

const QString LibSh = QStringLiteral(TEVRA_SCRIPTS_DIR "/lib.sh");
const QByteArray InstallLine = "apt-get install -y --no-install-recommends pkg-a pkg-b";
const QByteArray Hint = "Install them with:\n  sudo " + InstallLine + "\n";

// What a stand-in tool writes, and the real tools the sourced script and the
// stand-ins use; nothing else is on the PATH.
const char *const NothingInstalled = "#!/bin/bash\nexit 1\n";
const char *const NotRoot = "#!/bin/bash\necho 1000\n";
const char *const RecordingAptGet = "#!/bin/bash\necho \"apt-get $* ($DEBIAN_FRONTEND)\" >>\"$SETUP_LOG\"\n";
// Like sudo: -n fails when a password is needed, and a password can only be
// asked for on the controlling terminal.
const char *const Sudo =
    "#!/bin/bash\n"
    "if [ \"$1\" = -n ]; then\n"
    "    shift\n"
    "    [ \"$SUDO_PASSWORDLESS\" = 1 ] || { echo 'sudo: a password is required' >&2; exit 1; }\n"
    "elif [ \"$SUDO_PASSWORDLESS\" != 1 ]; then\n"
    "    { : </dev/tty; } 2>/dev/null || { echo 'sudo: a terminal is required' >&2; exit 1; }\n"
    "    echo 'password asked' >>\"$SETUP_LOG\"\n"
    "fi\n"
    "exec env \"$@\"\n";
const QStringList RealTools = {"bash", "grep", "dirname", "env", "true", "setsid"};

bool writeTool(const QString &dir, const QString &name, const char *script)
{
    QFile file(dir + QLatin1Char('/') + name);
    return file.open(QIODevice::WriteOnly) && file.write(script) > 0 &&
           file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

bool linkRealTool(const QString &dir, const QString &name)
{
    for (const QString &bin : {QStringLiteral("/usr/bin/"), QStringLiteral("/bin/")}) {
        if (QFile::exists(bin + name))
            return QFile::link(bin + name, dir + QLatin1Char('/') + name);
    }
    return false;
}

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Standard input of the install: a pipe, a terminal (the controlling one of
// its session), or a terminal of another session, as under `su -c`.
enum class Input { Pipe, Terminal, ForeignTerminal };

} // namespace

Q_DECLARE_METATYPE(Input)

class TestSetup : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void installAsUser_data();
    void installAsUser();
};

void TestSetup::installAsUser_data()
{
    QTest::addColumn<bool>("hasSudo");
    QTest::addColumn<bool>("passwordless");
    QTest::addColumn<Input>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("ran");
    const QByteArray update = "apt-get update -q (noninteractive)\n";
    const QByteArray install = InstallLine + " (noninteractive)\n";
    const QByteArray asked = "password asked\n";
    const QByteArray none;
    QTest::newRow("sudo without a password") << true << true << Input::Pipe << 0 << update + install;
    QTest::newRow("sudo without a password, on a terminal")
        << true << true << Input::Terminal << 0 << update + install;
    QTest::newRow("sudo asks, on a terminal")
        << true << false << Input::Terminal << 0 << asked + update + asked + install;
    QTest::newRow("sudo asks, no terminal") << true << false << Input::Pipe << 1 << none;
    QTest::newRow("sudo asks, another session's terminal")
        << true << false << Input::ForeignTerminal << 1 << none;
    QTest::newRow("no sudo, on a terminal") << false << false << Input::Terminal << 1 << none;
    QTest::newRow("no sudo, no terminal") << false << false << Input::Pipe << 1 << none;
}

void TestSetup::installAsUser()
{
    QFETCH(bool, hasSudo);
    QFETCH(bool, passwordless);
    QFETCH(Input, input);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, ran);
    QTemporaryDir bin;
    QTemporaryDir work;
    QVERIFY(bin.isValid() && work.isValid());
    QVERIFY(writeTool(bin.path(), QStringLiteral("dpkg-query"), NothingInstalled));
    QVERIFY(writeTool(bin.path(), QStringLiteral("id"), NotRoot));
    QVERIFY(writeTool(bin.path(), QStringLiteral("apt-get"), RecordingAptGet));
    if (hasSudo)
        QVERIFY(writeTool(bin.path(), QStringLiteral("sudo"), Sudo));
    for (const QString &tool : RealTools)
        QVERIFY2(linkRealTool(bin.path(), tool), qPrintable(tool));

    const QString log = work.filePath(QStringLiteral("ran"));
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), bin.path());
    env.insert(QStringLiteral("HOME"), work.path());
    env.insert(QStringLiteral("SHELL"), bin.filePath(QStringLiteral("bash")));
    env.insert(QStringLiteral("SETUP_LOG"), log);
    env.insert(QStringLiteral("SUDO_PASSWORDLESS"), passwordless ? QStringLiteral("1") : QStringLiteral("0"));
    const QString command = QStringLiteral("source '%1' && ensure_packages pkg-a pkg-b").arg(LibSh);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    // script runs the command in a session of its own with a new terminal as
    // standard input; setsid takes it into a further session without one.
    const QString inSession = QStringLiteral("bash -c \"%1\"").arg(command);
    if (input == Input::Terminal)
        process.start(QStringLiteral("/usr/bin/script"),
                      {"-q", "-e", "-c", inSession, QStringLiteral("/dev/null")});
    else if (input == Input::ForeignTerminal)
        process.start(QStringLiteral("/usr/bin/script"),
                      {"-q", "-e", "-c", "setsid -w " + inSession, QStringLiteral("/dev/null")});
    else
        process.start(bin.filePath(QStringLiteral("bash")), {"-c", command});
    QVERIFY(process.waitForFinished(20000));
    // A terminal ends its lines with a carriage return.
    QByteArray output = process.readAllStandardOutput() + process.readAllStandardError();
    output.replace("\r", "");
    QVERIFY2(process.exitCode() == exitCode, output.constData());
    QCOMPARE(fileContent(log), ran);
    QCOMPARE(output.contains(Hint), exitCode != 0);
}

TEVRA_TEST_MAIN(TestSetup)
#include "tst_setup.moc"
