#include "settings.h"

#include "buildinfo.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <memory>

#include <cstdio>
#include <unistd.h>

namespace settings {
namespace {

const QString KeyServerUrl = QStringLiteral("server_url");
const QString KeyRefreshSeconds = QStringLiteral("refresh_seconds");
const QString KeyAlarmOnSoft = QStringLiteral("alarm_on_soft");
const QString KeyFontFamily = QStringLiteral("font_family");
const QString KeyFontSize = QStringLiteral("font_size");

constexpr int DefaultRefreshSeconds = 15;
constexpr int MinimumRefreshSeconds = 5;

// The settings file keeps its own one-word names, apart from the application
// identity that decides where the token lives.
std::unique_ptr<QSettings> ini()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral(TEVRA_ORGANIZATION_NAME), QStringLiteral("TevraGUI"));
}

QString tokenPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/token");
}

int storedInt(const QSettings &store, const QString &key, int fallback)
{
    bool ok = false;
    const int value = store.value(key).toInt(&ok);
    return ok ? value : fallback;
}

} // namespace

QString serverUrl()
{
    return ini()->value(KeyServerUrl).toString();
}

void setServerUrl(const QString &url)
{
    QString trimmed = url;
    while (trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    auto store = ini();
    store->setValue(KeyServerUrl, trimmed);
    store->sync();
}

int refreshSeconds()
{
    return qMax(storedInt(*ini(), KeyRefreshSeconds, DefaultRefreshSeconds), MinimumRefreshSeconds);
}

void setRefreshSeconds(int seconds)
{
    auto store = ini();
    store->setValue(KeyRefreshSeconds, qMax(seconds, MinimumRefreshSeconds));
    store->sync();
}

bool alarmOnSoft()
{
    const QString value = ini()->value(KeyAlarmOnSoft, QStringLiteral("false")).toString().toLower();
    return value == QLatin1String("true") || value == QLatin1String("1") || value == QLatin1String("yes");
}

void setAlarmOnSoft(bool on)
{
    auto store = ini();
    store->setValue(KeyAlarmOnSoft, on ? QStringLiteral("true") : QStringLiteral("false"));
    store->sync();
}

QString fontFamily()
{
    return ini()->value(KeyFontFamily).toString();
}

int fontSize()
{
    return storedInt(*ini(), KeyFontSize, 0);
}

void setFont(const QString &family, int pointSize)
{
    auto store = ini();
    store->setValue(KeyFontFamily, family);
    store->setValue(KeyFontSize, qMax(pointSize, 0));
    store->sync();
}

void applySavedFont()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    const QString family = fontFamily();
    const int size = fontSize();
    if (family.isEmpty() && size <= 0)
        return;
    QFont font = QApplication::font();
    if (!family.isEmpty())
        font.setFamily(family);
    if (size > 0)
        font.setPointSize(size);
    QApplication::setFont(font);
}

QString loadToken()
{
    QFile file(tokenPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

void saveToken(const QString &token)
{
    const QString path = tokenPath();
    const QString dir = QFileInfo(path).absolutePath();
    QDir().mkpath(dir);

    // A temporary file is created owner-only (O_EXCL, 0600) whatever the umask
    // or the mode of an older token file, and only a complete, synced file
    // replaces the old one, so no reader ever sees a partial or readable token.
    QTemporaryFile file(dir + QStringLiteral("/.token-XXXXXX"));
    if (!file.open())
        return;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = token.toUtf8() + '\n';
    if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0)
        return;
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return;
    file.setAutoRemove(false);
}

void clearToken()
{
    QFile::remove(tokenPath());
}

} // namespace settings
