#include "testmain.h"
#include "version.h"

#include <QProcess>
#include <QTemporaryDir>

namespace {

// The version is read next to the running executable, so each case runs a
// copy of this test program from a directory of its own; the copy only
// writes what it read to the file this variable names.
const char *const ReportVariable = "TEVRA_TEST_VERSION_REPORT";

} // namespace

class TestVersion : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void clientVersion_data();
    void clientVersion();
};

void TestVersion::clientVersion_data()
{
    // withFile false: no file; content "<dir>": a directory of that name, which cannot be read.
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no file: built-in version") << false << QByteArray() << QStringLiteral(TEVRA_VERSION);
    QTest::newRow("file content trimmed") << true << QByteArray(" 2.4.1\n\n") << QStringLiteral("2.4.1");
    QTest::newRow("only white space: built-in version")
        << true << QByteArray(" \n\t") << QStringLiteral(TEVRA_VERSION);
    QTest::newRow("a line feed after the version")
        << true << QByteArray("2.0.0\n") << QStringLiteral("2.0.0");
    QTest::newRow("unreadable: built-in version") << true << QByteArray("<dir>") << QStringLiteral(TEVRA_VERSION);
    QTest::newRow("UTF-8 text") << true << QByteArray("1.1-sommar–fix\n") << QStringLiteral("1.1-sommar–fix");
}

void TestVersion::clientVersion()
{
    const QString report = qEnvironmentVariable(ReportVariable);
    if (!report.isEmpty()) {
        QFile out(report);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(appversion::clientVersion().toUtf8());
        return;
    }

    QFETCH(bool, withFile);
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("tst_version"));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    if (withFile && content == "<dir>") {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("VERSION")));
    } else if (withFile) {
        QFile version(dir.filePath(QStringLiteral("VERSION")));
        QVERIFY(version.open(QIODevice::WriteOnly));
        version.write(content);
    }
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(ReportVariable), dir.filePath(QStringLiteral("read")));
    probe.setProcessEnvironment(env);
    probe.start(copy, {QStringLiteral("clientVersion:%1").arg(QLatin1String(QTest::currentDataTag()))});
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitCode(), 0);
    QFile read(dir.filePath(QStringLiteral("read")));
    QVERIFY(read.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(read.readAll()), expected);
}

TEVRA_TEST_MAIN(TestVersion)
#include "tst_version.moc"
