#include "icons.h"
#include "settings.h"
#include "standinserver.h"
#include "testmain.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <csignal>
#include <sys/prctl.h>

// The application directory that the build assembles, as a machine without
// Qt would see it: what its files load, and how its launcher starts the
// program.
namespace {

using testsupport::StandInServer;

#ifdef TEVRA_APPDIR
const QString appDir = QStringLiteral(TEVRA_APPDIR);
#else
// Empty means that this build made no directory; initTestCase checks for that before anything uses
// the path.
const QString appDir;
#endif
const QString packagingDir = QStringLiteral(TEVRA_PACKAGING_DIR);

// An unreadable file and an empty one give the same empty array, so a caller that must tell them
// apart needs a check of its own.
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool isElf(const QString &path)
{
    QFile file(path);
    // The literal is in two pieces because E is a hex digit: in one piece the \x7f escape would
    // read on and take it in. A file shorter than four bytes just fails to match.
    return file.open(QIODevice::ReadOnly) && file.read(4) == QByteArray("\x7f"
                                                                        "ELF");
}

// What a started child sees: nothing of the build machine's Qt set-up that
// could hide a missing file in the directory.
QProcessEnvironment cleanEnvironment()
{
    // Starts from the full environment so that PATH and the like still reach the child.
    // QT_QPA_PLATFORM is taken out too, and a test that needs it puts its own value in afterwards.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"LD_LIBRARY_PATH", "LD_PRELOAD", "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH",
                             "QT_QPA_PLATFORM", "QT_DEBUG_PLUGINS"})
        env.remove(QString::fromLatin1(name));
    return env;
}

// Runs a short command to its end; gives its standard output, and its exit code in `code`.
QByteArray run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
               int *code = nullptr, QByteArray *errors = nullptr)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    // After 30 seconds the command is killed; the second wait lets the kill take effect, so that
    // the exit status read below is that of an ended process.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    // A crash or a kill gives -1, a value outside the 0 to 255 of a normal exit, so no caller can
    // mistake it for a result of the command.
    if (code)
        *code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (errors)
        *errors = process.readAllStandardError();
    return process.readAllStandardOutput();
}

// The list holds one regular expression on each line; empty lines and lines starting with # are
// passed over. An unreadable list gives no patterns, which the caller has to rule out first, since
// every system library would then look forbidden.
QList<QRegularExpression> systemLibraries()
{
    QList<QRegularExpression> patterns;
    const QList<QByteArray> lines =
        fileContent(packagingDir + QStringLiteral("/system-libraries")).split('\n');
    for (const QByteArray &line : lines) {
        if (!line.isEmpty() && !line.startsWith('#'))
            patterns.append(QRegularExpression(QString::fromUtf8(line)));
    }
    return patterns;
}

// Every file the process has mapped, from /proc: what it really loaded.
QStringList mappedFiles(qint64 pid)
{
    QStringList files;
    const QList<QByteArray> lines = fileContent(QStringLiteral("/proc/%1/maps").arg(pid)).split('\n');
    for (const QByteArray &line : lines) {
        // The path comes last on a maps line, after padding spaces, so the first space followed by
        // a slash marks its start and slash + 1 drops the space: "... 08:01 42   /usr/lib/x.so"
        // gives "/usr/lib/x.so". Anonymous memory and entries such as [heap] have no such pair and
        // are left out. A library is mapped in several segments, hence the test for duplicates.
        const qsizetype slash = line.indexOf(" /");
        if (slash >= 0 && !files.contains(QString::fromUtf8(line.mid(slash + 1))))
            files.append(QString::fromUtf8(line.mid(slash + 1)));
    }
    return files;
}

// Direct calls the launcher by its own path, Symlink through a link in another directory, where a
// launcher that looked beside the link would find none of its files.
enum class Launch { Direct, Symlink };
// Refused has the stored token revoked before the program starts, SignedIn leaves it valid.
enum class Session { SignedIn, Refused };

} // namespace

// Lets the two enums be column types in startsProgram_data. The macro specialises a Qt template,
// so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Launch)
Q_DECLARE_METATYPE(Session)

class TestPackage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // QtTest calls this before each row as well as before each plain test, so the configuration is
    // reset even between two rows of one table.
    void init() { testsupport::resetConfig(); }

    // QtTest pairs the slots by name: the one ending in _data fills the table, and its partner
    // runs once for each row.
    void contents_data();
    void contents();
    void librariesResolveInside_data();
    void librariesResolveInside();
    void fixedFiles();
    void desktopEntry();
    void icon();
    void hook_data();
    void hook();
    void launcher_data();
    void launcher();
    void startsProgram_data();
    void startsProgram();
};

// A skip or a failure here keeps QtTest from running the other slots. No configured path is a
// skip, but a configured path that is not a directory is a failure.
void TestPackage::initTestCase()
{
    if (appDir.isEmpty())
        QSKIP("sanitizer builds make no application directory");
    QVERIFY2(QFileInfo(appDir).isDir(), qPrintable(appDir));
}

void TestPackage::contents_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");
    QTest::newRow("launcher") << "AppRun" << true;
    QTest::newRow("hook") << "apprun-hooks/tevra-force-xcb-hook.sh" << false;
    QTest::newRow("desktop entry") << "tevra-gui.desktop" << false;
    QTest::newRow("icon") << "tevra-gui.png" << false;
    QTest::newRow("program starter") << "tevra-gui" << true;
    QTest::newRow("program") << "usr/bin/tevra-gui" << true;
    QTest::newRow("qt.conf next to the program") << "usr/bin/qt.conf" << false;
    QTest::newRow("X11 platform") << "usr/plugins/platforms/libqxcb.so" << false;
    QTest::newRow("X11 platform's library") << "usr/lib/libQt6XcbQpa.so.6" << false;
    QTest::newRow("OpenGL on X11") << "usr/plugins/xcbglintegrations/libqxcb-glx-integration.so" << false;
    QTest::newRow("offscreen platform") << "usr/plugins/platforms/libqoffscreen.so" << false;
    QTest::newRow("TLS back-end") << "usr/plugins/tls/libqopensslbackend.so" << false;
    QTest::newRow("dead keys") << "usr/plugins/platforminputcontexts/libcomposeplatforminputcontextplugin.so"
                               << false;
    QTest::newRow("Qt Core") << "usr/lib/libQt6Core.so.6" << false;
    // The name carries ICU's major version, so moving to another ICU means changing this row.
    QTest::newRow("Unicode data") << "usr/lib/libicudata.so.72" << false;
    QTest::newRow("the toolkit's Swedish texts") << "usr/translations/qt_sv.qm" << false;
}

void TestPackage::contents()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    const QFileInfo info(appDir + QLatin1Char('/') + path);
    // exists() follows links, so a link whose target is gone counts as missing.
    QVERIFY2(info.exists(), qPrintable(path));
    // Compared in both directions: an execute bit on a plug-in or on the hook, which is sourced
    // and not run, fails just as a launcher without one does.
    QCOMPARE(info.isExecutable(), executable);
}

// Makes a row for each ELF file found in the directory, so a newly added library or plug-in is
// covered without a change here.
void TestPackage::librariesResolveInside_data()
{
    QTest::addColumn<QString>("path");
    if (appDir.isEmpty())
        return;
    QDirIterator it(appDir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Links are left out because a target inside the directory is met as a file of its own,
        // and would otherwise be checked twice.
        if (!QFileInfo(path).isSymLink() && isElf(path))
            QTest::newRow(qPrintable(QDir(appDir).relativeFilePath(path))) << path;
    }
}

// With the build machine's Qt installed, a file whose RUNPATH is missing or
// wrong resolves its Qt libraries there, which this sees as a system library
// that is not on the list.
void TestPackage::librariesResolveInside()
{
    QFETCH(QString, path);
    const QList<QRegularExpression> system = systemLibraries();
    QVERIFY(!system.isEmpty());
    // The closing slash matters for the prefix test below: without it, /x/AppDir2/lib.so would
    // count as inside /x/AppDir.
    const QString inside = QFileInfo(appDir).canonicalFilePath() + QLatin1Char('/');
    int code = -1;
    const QByteArray listing = run(QStringLiteral("ldd"), {path}, cleanEnvironment(), &code);
    QCOMPARE(code, 0);
    // Such as the Unicode data library, which needs nothing.
    if (listing.trimmed() == "statically linked")
        return;
    int resolved = 0;
    for (const QByteArray &raw : listing.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // The vdso is supplied by the kernel and has no file to look up.
        if (line.isEmpty() || line.startsWith(QLatin1String("linux-vdso")))
            continue;
        QVERIFY2(!line.contains(QLatin1String("not found")), qPrintable(line));
        // A usual line is "libA.so.1 => /x/usr/lib/libA.so.1 (0x7f...)": the path starts four
        // characters after the arrow's leading space and ends at the next space. The loader's own
        // line has no arrow, and there the first word is already the path.
        const qsizetype arrow = line.indexOf(QLatin1String(" => "));
        const QString target = (arrow >= 0 ? line.mid(arrow + 4) : line).section(QLatin1Char(' '), 0, 0);
        const QString name = QFileInfo(target).fileName();
        // Resolved first, because a RUNPATH relative to the file gives paths such as
        // usr/bin/../lib. A file that does not exist resolves to an empty string and so never
        // counts as inside.
        const bool fromInside = QFileInfo(target).canonicalFilePath().startsWith(inside);
        // Matched against the bare file name and not anchored by the code, so a pattern that must
        // cover the whole name needs its own ^ and $.
        const bool allowed = std::any_of(system.begin(), system.end(), [&name](const QRegularExpression &re) {
            return re.match(name).hasMatch();
        });
        QVERIFY2(fromInside || allowed, qPrintable(line));
        // A copied library that is also on the list would never be used.
        QVERIFY2(!(fromInside && allowed), qPrintable(line));
        ++resolved;
    }
    // Keeps a listing with nothing but skipped lines from passing without a single library having
    // been checked.
    QVERIFY(resolved > 0);
}

void TestPackage::fixedFiles()
{
    // The prefix is relative to the directory of qt.conf, so ../ from usr/bin is usr, and plug-ins
    // and translations are looked up in usr/plugins and usr/translations, where the contents table
    // expects them.
    QCOMPARE(fileContent(appDir + QStringLiteral("/usr/bin/qt.conf")),
             QByteArray("[Paths]\nPrefix = ../\nPlugins = plugins\nTranslations = translations\nImports = "
                        "qml\nQml2Imports = qml\n"));
    QCOMPARE(fileContent(appDir + QStringLiteral("/AppRun")),
             fileContent(packagingDir + QStringLiteral("/AppRun")));
    // Two unreadable files would compare equal above, so this also proves that the launcher was
    // read at all.
    QVERIFY(fileContent(appDir + QStringLiteral("/AppRun")).startsWith("#!/bin/bash\n"));
    QCOMPARE(fileContent(appDir + QStringLiteral("/apprun-hooks/tevra-force-xcb-hook.sh")),
             fileContent(packagingDir + QStringLiteral("/apprun-hooks/tevra-force-xcb-hook.sh")));
    // Both sides are resolved, so any kind of link will do as long as it ends at the program
    // itself; a second copy of the program would fail.
    QCOMPARE(QFileInfo(appDir + QStringLiteral("/tevra-gui")).canonicalFilePath(),
             QFileInfo(appDir + QStringLiteral("/usr/bin/tevra-gui")).canonicalFilePath());
}

void TestPackage::desktopEntry()
{
    const QString entry = appDir + QStringLiteral("/tevra-gui.desktop");
    QCOMPARE(fileContent(entry), fileContent(QStringLiteral(TEVRA_DESKTOP_ENTRY)));
    // The text is pinned here as well as compared with its source, so an edit to the source entry
    // fails until it is repeated here. The version is joined in by literal concatenation, which
    // needs the macro to be a string literal.
    const QByteArray expected = QStringLiteral("[Desktop Entry]\n"
                                               "Type=Application\n"
                                               "Name=Tevra GUI\n"
                                               "GenericName=Övervakningskonsol\n"
                                               "Comment=Tevra – övervakning av Enheter, grupper och larm\n"
                                               "Exec=tevra-gui\n"
                                               "Icon=tevra-gui\n"
                                               "Terminal=false\n"
                                               "Categories=System;Monitor;\n"
                                               "Keywords=monitoring;overvakning;alarm;tevra;\n"
                                               "StartupNotify=true\n"
                                               "X-AppImage-Version=" TEVRA_PACKAGE_VERSION "\n")
                                    .toUtf8();
    QCOMPARE(fileContent(entry), expected);
    int code = -1;
    QByteArray errors;
    const QByteArray output =
        run(QStringLiteral("desktop-file-validate"), {entry}, cleanEnvironment(), &code, &errors);
    // Both streams have to be empty, since a validator can print hints or warnings and still exit
    // with 0.
    QCOMPARE(output + errors, QByteArray());
    QCOMPARE(code, 0);
}

void TestPackage::icon()
{
    const QImage written(appDir + QStringLiteral("/tevra-gui.png"));
    // An image that could not be loaded is null and has size 0 x 0, so a missing or broken file
    // already fails here.
    QCOMPARE(written.size(), QSize(256, 256));
    const QImage drawn = icons::tevraIcon(QStringLiteral("ok"), 256).pixmap(256, 256).toImage();
    // QImage also compares pixel formats, and a loaded PNG and a pixmap need not share one. With
    // both in ARGB32 only the pixels decide.
    QCOMPARE(written.convertToFormat(QImage::Format_ARGB32), drawn.convertToFormat(QImage::Format_ARGB32));
}

void TestPackage::hook_data()
{
    QTest::addColumn<QString>("given");
    // Tells an unset variable from an empty one: both rows carry an empty string, but only with
    // true is it put into the environment.
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("result");
    QTest::newRow("unset") << QString() << false << "xcb";
    QTest::newRow("empty") << QString() << true << "xcb";
    QTest::newRow("wayland") << "wayland" << true << "xcb";
    QTest::newRow("wayland-egl") << "wayland-egl" << true << "xcb";
    QTest::newRow("xcb") << "xcb" << true << "xcb";
    QTest::newRow("offscreen") << "offscreen" << true << "offscreen";
    QTest::newRow("minimal") << "minimal" << true << "minimal";
    QTest::newRow("xcb with options") << "xcb:nograb" << true << "xcb:nograb";
    // Wayland counts only at the start of the value: wayland-egl becomes xcb, while xwayland is
    // passed on unchanged.
    QTest::newRow("not at the start") << "xwayland" << true << "xwayland";
}

// The exported value is what the program started after the hook sees.
void TestPackage::hook()
{
    QFETCH(QString, given);
    QFETCH(bool, set);
    QFETCH(QString, result);
    QProcessEnvironment env = cleanEnvironment();
    if (set)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), given);
    int code = -1;
    // After the -c script, "hook" becomes $0 and the path $1. With set -eu a hook that reads an
    // unset variable carelessly stops the shell, which the "unset" row would show. printenv exits
    // with an error if the variable is not exported, so exit code 0 vouches for the export too.
    const QByteArray output = run(QStringLiteral("bash"),
                                  {"-c", "set -eu; source \"$1\"; exec printenv QT_QPA_PLATFORM", "hook",
                                   appDir + QStringLiteral("/apprun-hooks/tevra-force-xcb-hook.sh")},
                                  env, &code);
    QCOMPARE(code, 0);
    QCOMPARE(output, result.toUtf8() + '\n');
}

void TestPackage::launcher_data()
{
    QTest::addColumn<bool>("viaSymlink");
    QTest::addColumn<bool>("hookFails");
    QTest::newRow("from another directory") << false << false;
    QTest::newRow("through a symlink") << true << false;
    QTest::newRow("a failing hook stops it") << false << true;
}

// The launcher and hook of the directory, with a stand-in for the program
// that reports what it was given.
void TestPackage::launcher()
{
    QFETCH(bool, viaSymlink);
    QFETCH(bool, hookFails);
    QTemporaryDir copy;
    QTemporaryDir elsewhere;
    QVERIFY(copy.isValid() && elsewhere.isValid());
    QVERIFY(QDir(copy.path()).mkdir(QStringLiteral("apprun-hooks")));
    const QString hook = QStringLiteral("/apprun-hooks/tevra-force-xcb-hook.sh");
    QVERIFY(QFile::copy(appDir + QStringLiteral("/AppRun"), copy.path() + QStringLiteral("/AppRun")));
    QFile hookFile(copy.path() + hook);
    QVERIFY(hookFile.open(QIODevice::WriteOnly));
    hookFile.write(fileContent(appDir + hook));
    if (hookFails)
        hookFile.write("false\necho still in the hook\n");
    hookFile.close();
    QFile starter(copy.path() + QStringLiteral("/tevra-gui"));
    QVERIFY(starter.open(QIODevice::WriteOnly));
    // printf repeats its format for each argument, so every value is followed by a bar and an
    // empty argument still shows as a bar of its own.
    starter.write("#!/bin/bash\nprintf '%s|' \"$PWD\" \"$QT_QPA_PLATFORM\" \"$@\"\n");
    // Closing writes out the buffered script; it must be complete on disk before it is run.
    starter.close();
    QVERIFY(starter.setPermissions(starter.permissions() | QFileDevice::ExeOwner));

    QString launcher = copy.path() + QStringLiteral("/AppRun");
    if (viaSymlink) {
        launcher = elsewhere.path() + QStringLiteral("/Tevra");
        QVERIFY(QFile::link(copy.path() + QStringLiteral("/AppRun"), launcher));
    }
    QProcessEnvironment env = cleanEnvironment();
    // Set to wayland so that the xcb expected below can only come from the hook having run in the
    // launcher.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(elsewhere.path());
    process.start(launcher, {"one", "two words", ""});
    QVERIFY(process.waitForFinished(10000));
    const QByteArray output = process.readAllStandardOutput();
    if (hookFails) {
        QVERIFY(process.exitCode() != 0);
        QCOMPARE(output, QByteArray());
    } else {
        QCOMPARE(process.exitCode(), 0);
        // The double bar at the end is the empty third argument. The first field shows that the
        // launcher left the working directory alone; it is compared as a resolved path because the
        // shell works out PWD itself when the inherited value does not fit.
        QCOMPARE(output, QFileInfo(elsewhere.path()).canonicalFilePath().toUtf8() + "|xcb|one|two words||");
    }
}

void TestPackage::startsProgram_data()
{
    QTest::addColumn<Launch>("launch");
    QTest::addColumn<Session>("session");
    QTest::newRow("signed in, from another directory") << Launch::Direct << Session::SignedIn;
    QTest::newRow("signed in, through a symlink") << Launch::Symlink << Session::SignedIn;
    QTest::newRow("refused token: the login dialog") << Launch::Direct << Session::Refused;
    QTest::newRow("refused token, through a symlink") << Launch::Symlink << Session::Refused;
}

// The real program from the directory against the stand-in server. The
// program shows nothing a test could read, so the server's control API
// tells what it asked for, and /proc what it loaded.
void TestPackage::startsProgram()
{
    QFETCH(Launch, launch);
    QFETCH(Session, session);
    // This lies under the directory that the program gets as XDG_CONFIG_HOME. The refused session
    // later waits for this very file to disappear.
    const QString tokenPath = testsupport::configDir() + QStringLiteral("/Halvex/Tevra GUI/token");
    StandInServer server;
    QVERIFY(server.start({"--issue-token", "admin:" + tokenPath}, 5));
    // Address and interval are set in this process before the start; the child is pointed at the
    // same configuration directory.
    settings::setServerUrl(server.baseUrl);
    settings::setRefreshSeconds(5);

    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    QString launcher = appDir + QStringLiteral("/AppRun");
    if (launch == Launch::Symlink) {
        launcher = elsewhere.path() + QStringLiteral("/tevra");
        QVERIFY(QFile::link(appDir + QStringLiteral("/AppRun"), launcher));
    }
    QProcessEnvironment env = cleanEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), testsupport::configDir());
    // An instance name of its own, so no other copy on this machine answers.
    env.insert(QStringLiteral("USER"),
               QStringLiteral("package-test-%1").arg(QCoreApplication::applicationPid()));
    QProcess program;
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(elsewhere.path());
    // Runs in the child between fork and exec. The kernel then kills the child when its parent
    // dies, so a test run that crashes leaves no program behind.
    program.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });

    if (session == Session::SignedIn) {
        // The session check is held for 2 s; a request held after that can
        // only come from the window's poller.
        server.post(QStringLiteral("/_control/delay"), {{"ms", 2000}, {"count", 1}});
        program.start(launcher, {});
        QTRY_COMPARE_WITH_TIMEOUT(server.held(), 1, 15000);
        QElapsedTimer sinceSessionCheck;
        sinceSessionCheck.start();
        // Armed while the session check is still being held, so that it applies to the request
        // after it.
        server.post(QStringLiteral("/_control/stall"), {{"count", 1}});
        // By 2200 ms the 2000 ms delay is over and the session check has been let go, so a request
        // held at that moment has to be a later one.
        QTRY_VERIFY_WITH_TIMEOUT(sinceSessionCheck.elapsed() > 2200 && server.held() == 1, 15000);
    } else {
        // Revoked before the start, so that the program already meets a refused token at its first
        // check.
        server.post(QStringLiteral("/_control/revoke-tokens"));
        program.start(launcher, {});
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(tokenPath), 15000);
        // Waiting in the login dialog: running, and asking the server nothing.
        server.post(QStringLiteral("/_control/stall"), {{"count", 1}});
        // Does two jobs: a timeout shows that the program is still running, and it gives 1.5
        // seconds in which a request would be caught by the stall and counted as held.
        QVERIFY(!program.waitForFinished(1500));
        QCOMPARE(server.held(), 0);
    }
    QCOMPARE(program.state(), QProcess::Running);

    // Qt, its plug-ins and its Swedish texts come from the directory, none from the build machine.
    const QString inside = QFileInfo(appDir).canonicalFilePath() + QLatin1Char('/');
    // This is the process started as the launcher. Finding the program among its mappings shows
    // that the scripts replaced themselves with it, so terminate() below reaches the program and
    // not a waiting shell.
    const QStringList mapped = mappedFiles(program.processId());
    QVERIFY(mapped.contains(inside + QStringLiteral("usr/bin/tevra-gui")));
    QVERIFY(mapped.contains(inside + QStringLiteral("usr/lib/libQt6Widgets.so.6")));
    QVERIFY(mapped.contains(inside + QStringLiteral("usr/plugins/platforms/libqoffscreen.so")));
    QVERIFY(mapped.contains(inside + QStringLiteral("usr/translations/qt_sv.qm")));
    // The checks above show that the directory's copies are loaded; this loop looks for the
    // reverse, a further Qt, ICU, plug-in or translation file mapped from somewhere else.
    for (const QString &file : mapped) {
        if (file.contains(QLatin1String("libQt6")) || file.contains(QLatin1String("/plugins/")) ||
            file.contains(QLatin1String("libicu")) || file.contains(QLatin1String("/translations/")))
            QVERIFY2(file.startsWith(inside), qPrintable(file));
    }

    program.terminate();
    // The program has to have ended before its output is read, so that anything written during
    // shutdown is included.
    if (!program.waitForFinished(5000)) {
        program.kill();
        program.waitForFinished(5000);
    }
    // The program writes nothing at all, not even the toolkit's warnings.
    QCOMPARE(program.readAllStandardOutput() + program.readAllStandardError(), QByteArray());
}

TEVRA_TEST_MAIN(TestPackage)
#include "tst_package.moc"
