/*
 * Checks what the program's message handler lets through to standard error. The secret is
 * registered once before the table runs; then each row logs one message while descriptor 2 points
 * at a temporary file, and the captured bytes are compared with the row. Debug, info and warning
 * rows expect nothing, critical ones the text and a newline, with the secret shown as ***.
 */
#include "messages.h"
#include "testmain.h"

#include <QFile>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

namespace {

const QString Secret = QStringLiteral("s3cret-t0ken");

// What the program's handler writes to standard error for one message.
QByteArray standardErrorOf(QtMsgType type, const QString &text)
{
    QTemporaryFile capture;
    if (!capture.open())
        return "no capture file";
    // Flushed on both sides of the switch, so that buffered text ends up on the side where it was
    // written.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(capture.handle(), STDERR_FILENO);
    // The handler that was in force is kept and put back right after the one message, so QtTest's
    // own reporting never passes through the program's handler.
    const QtMessageHandler suites = messages::install();
    const QMessageLogger logger;
    switch (type) {
    case QtDebugMsg:
        logger.debug("%s", qPrintable(text));
        break;
    case QtInfoMsg:
        logger.info("%s", qPrintable(text));
        break;
    case QtWarningMsg:
        logger.warning("%s", qPrintable(text));
        break;
    default:
        logger.critical("%s", qPrintable(text));
        break;
    }
    qInstallMessageHandler(suites);
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    // Opened afresh by name so that reading starts at offset 0; the capture's own descriptor
    // shares its offset with the duplicate that was written through.
    QFile written(capture.fileName());
    return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray("unreadable");
}

} // namespace

Q_DECLARE_METATYPE(QtMsgType)

class TestMessages : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { messages::keepSecret(Secret); }

    void onlyCriticalReachStandardError_data()
    {
        QTest::addColumn<QtMsgType>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("debug dropped") << QtDebugMsg << QStringLiteral("debug text") << QByteArray();
        QTest::newRow("info dropped") << QtInfoMsg << QStringLiteral("info text") << QByteArray();
        QTest::newRow("warning dropped") << QtWarningMsg << QStringLiteral("warning text") << QByteArray();
        QTest::newRow("critical written")
            << QtCriticalMsg << QStringLiteral("kan inte starta") << QByteArray("kan inte starta\n");
        QTest::newRow("critical with a secret masked")
            << QtCriticalMsg << QStringLiteral("Bearer %1 vägrad").arg(Secret)
            << QStringLiteral("Bearer *** vägrad\n").toLocal8Bit();
    }

    void onlyCriticalReachStandardError()
    {
        QFETCH(QtMsgType, type);
        QFETCH(QString, text);
        QFETCH(QByteArray, written);
        const QByteArray said = standardErrorOf(type, text);
        // Compared without printing: a failing masking would show the secret.
        QVERIFY2(said == written,
                 said.contains(Secret.toUtf8()) ? "the secret was written" : said.constData());
    }
};

TEVRA_TEST_MAIN(TestMessages)
#include "tst_messages.moc"
