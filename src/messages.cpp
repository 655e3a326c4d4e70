/*
 * Filters the toolkit's messages by type and writes critical and fatal ones to standard error,
 * after masking each text held in a mutex-guarded list that keepSecret fills.
 */
#include "messages.h"

#include <QStringList>

#include <cstdio>
#include <mutex>

namespace {

const QString SecretMask = QStringLiteral("***");

// Messages come from any thread.
std::mutex secretsLock;
QStringList secrets;

QString withoutSecrets(QString text)
{
    const std::lock_guard<std::mutex> hold(secretsLock);
    for (const QString &secret : std::as_const(secrets))
        text.replace(secret, SecretMask);
    return text;
}

void criticalToStandardError(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtCriticalMsg && type != QtFatalMsg)
        return;
    // Masked while still a QString, as the secrets are, before the local encoding can change
    // characters.
    const QByteArray line = withoutSecrets(message).toLocal8Bit() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    // The toolkit aborts after a fatal message's handler returns, so the line must be out by then.
    std::fflush(stderr);
}

} // namespace

namespace messages {

QtMessageHandler install()
{
    return qInstallMessageHandler(criticalToStandardError);
}

void keepSecret(const QString &secret)
{
    // An empty text would match at every position and strew masks through each message.
    if (secret.isEmpty())
        return;
    const std::lock_guard<std::mutex> hold(secretsLock);
    if (!secrets.contains(secret))
        secrets.append(secret);
}

} // namespace messages
