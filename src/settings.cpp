#include "settings.h"

#include "apiclient.h"
#include "buildinfo.h"
#include "poller.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace settings {
namespace {

const QString KeyServerUrl = QStringLiteral("server_url");
const QString KeyRefreshSeconds = QStringLiteral("refresh_seconds");
const QString KeyAlarmOnSoft = QStringLiteral("alarm_on_soft");
const QString KeyProblemsOnly = QStringLiteral("problems_only");
const QString KeyNotifyCriticalOnly = QStringLiteral("notify_critical_only");
const QString KeyNotificationsMutedUntil = QStringLiteral("notifications_muted_until");
const QString KeyFontFamily = QStringLiteral("font_family");
const QString KeyFontSize = QStringLiteral("font_size");

// The muted-until value of a mute that lasts until notifications are turned back on.
const QString MutedUntilTurnedOn = QStringLiteral("until_turned_on");

constexpr int DefaultRefreshSeconds = 15;

// The settings file keeps its own one-word names, apart from the application
// identity that decides where the token lives. The toolkit's INI files for a
// user live in the generic configuration directory.
QString iniPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/" TEVRA_ORGANIZATION_NAME "/TevraGUI.ini");
}

// Every key of the settings file, and whether a write may put a new file in its place.
struct StoredSettings
{
    QMap<QString, QVariant> values;
    bool replaceable = true;
};

// The whole file, read through a descriptor opened without blocking and checked
// on the open file itself: a FIFO or a device in its place must neither hang
// start-up nor be read, and is left where it is. The toolkit reads INI files
// only by name, and trusts its memory of a name whose size and time look
// unchanged, so it parses a private copy under a name it has never seen.
StoredSettings ini()
{
    StoredSettings stored;
    const QByteArray path = QFile::encodeName(iniPath());
    struct stat info;
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Nothing there, or a file this user may not read: the defaults, as ever.
        stored.replaceable = ::stat(path.constData(), &info) != 0 || S_ISREG(info.st_mode);
        return stored;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        stored.replaceable = false;
        return stored;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        stored.replaceable = false;
        return stored;
    }
    const QByteArray bytes = file.readAll();
    QTemporaryFile copy;
    // A file that could not be read whole is not replaced by one made from less.
    if (file.error() != QFileDevice::NoError || !copy.open() || copy.write(bytes) != bytes.size() ||
        !copy.flush()) {
        stored.replaceable = false;
        return stored;
    }
    const QSettings parsed(copy.fileName(), QSettings::IniFormat);
    for (const QString &key : parsed.allKeys())
        stored.values.insert(key, parsed.value(key));
    return stored;
}

// "true", "1" or "yes" in any case; anything else, or nothing, is false.
bool storedBool(const QString &key)
{
    const QString value = ini().values.value(key, QStringLiteral("false")).toString().toLower();
    return value == QLatin1String("true") || value == QLatin1String("1") || value == QLatin1String("yes");
}

// The toolkit's settings writer can replace the file with a cut-off copy
// and report no error when the disk fills up during the write. So the whole
// new content is written to a draft beside the file, read back from disk and
// compared, and only a complete draft takes the file's place.
void storeValues(const QList<QPair<QString, QVariant>> &changes)
{
    const QString path = iniPath();
    StoredSettings current = ini();
    if (!current.replaceable)
        return;
    QMap<QString, QVariant> &wanted = current.values;
    for (const auto &change : changes)
        wanted.insert(change.first, change.second);

    const QString dir = QFileInfo(path).absolutePath();
    QDir().mkpath(dir);
    QTemporaryFile draftFile(dir + QStringLiteral("/.TevraGUI-XXXXXX"));
    if (!draftFile.open())
        return;
    const QString draftPath = draftFile.fileName();
    const auto removeLock = [&draftPath]() { QFile::remove(draftPath + QStringLiteral(".lock")); };

    bool complete = false;
    {
        QSettings draft(draftPath, QSettings::IniFormat);
        for (auto it = wanted.cbegin(); it != wanted.cend(); ++it)
            draft.setValue(it.key(), it.value());
        draft.sync();
        complete = draft.status() == QSettings::NoError;
    }
    removeLock();
    if (!complete)
        return;
    // The toolkit keeps what it wrote in memory under the file's name; read
    // back under a name it has never seen, it comes from disk.
    QTemporaryFile checkFile(dir + QStringLiteral("/.TevraGUI-XXXXXX"));
    if (!checkFile.open())
        return;
    const QString checkPath = checkFile.fileName();
    if (std::rename(QFile::encodeName(draftPath).constData(), QFile::encodeName(checkPath).constData()) != 0)
        return;
    {
        const QSettings check(checkPath, QSettings::IniFormat);
        complete = check.status() == QSettings::NoError && check.allKeys().size() == wanted.size();
        for (auto it = wanted.cbegin(); complete && it != wanted.cend(); ++it)
            complete = check.value(it.key()).toString() == it.value().toString();
    }
    QFile::remove(checkPath + QStringLiteral(".lock"));
    if (!complete)
        return;
    QFile written(checkPath);
    if (!written.open(QIODevice::ReadOnly) || ::fsync(written.handle()) != 0)
        return;
    // The toolkit trusts its memory of a file of unchanged size and time, to
    // the millisecond; a file written within the same millisecond as the old
    // one must still be read anew.
    const QFileInfo old(path);
    const QFileInfo fresh(checkPath);
    if (old.exists() && old.size() == fresh.size() && old.lastModified() == fresh.lastModified())
        written.setFileTime(old.lastModified().addMSecs(1), QFileDevice::FileModificationTime);
    written.close();
    if (std::rename(QFile::encodeName(checkPath).constData(), QFile::encodeName(path).constData()) != 0)
        return;
    checkFile.setAutoRemove(false);
}

void storeBool(const QString &key, bool on)
{
    storeValues({{key, on ? QStringLiteral("true") : QStringLiteral("false")}});
}

// Parsed from the text: the toolkit's conversion of a stored value to an
// integer wraps a number that does not fit instead of failing.
int storedInt(const QString &key, int fallback)
{
    bool ok = false;
    const int value = ini().values.value(key).toString().toInt(&ok);
    return ok ? value : fallback;
}

QString storedText(const QString &key)
{
    return ini().values.value(key).toString();
}

} // namespace

QString serverUrl()
{
    return storedText(KeyServerUrl);
}

void setServerUrl(const QString &url)
{
    storeValues({{KeyServerUrl, ApiClient::withoutTrailingSlashes(url)}});
}

int refreshSeconds()
{
    return qMax(storedInt(KeyRefreshSeconds, DefaultRefreshSeconds), PollerThread::MinimumIntervalSeconds);
}

void setRefreshSeconds(int seconds)
{
    storeValues({{KeyRefreshSeconds, qMax(seconds, PollerThread::MinimumIntervalSeconds)}});
}

bool alarmOnSoft()
{
    return storedBool(KeyAlarmOnSoft);
}

void setAlarmOnSoft(bool on)
{
    storeBool(KeyAlarmOnSoft, on);
}

bool problemsOnly()
{
    return storedBool(KeyProblemsOnly);
}

void setProblemsOnly(bool on)
{
    storeBool(KeyProblemsOnly, on);
}

bool notifyCriticalOnly()
{
    return storedBool(KeyNotifyCriticalOnly);
}

void setNotifyCriticalOnly(bool on)
{
    storeBool(KeyNotifyCriticalOnly, on);
}

NotificationMute notificationMute(const QDateTime &now)
{
    const QString text = storedText(KeyNotificationsMutedUntil);
    if (text == MutedUntilTurnedOn)
        return {NotificationMute::Kind::UntilTurnedOn, {}};
    // Only a full date and time: a bare date would mean a midnight nobody chose.
    if (!text.contains(QLatin1Char('T')))
        return {};
    QDateTime until = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Written in UTC; a time without its zone is taken as written.
    if (until.timeSpec() == Qt::LocalTime)
        until.setTimeSpec(Qt::UTC);
    if (!until.isValid() || until <= now)
        return {};
    return {NotificationMute::Kind::Until, until.toUTC()};
}

void setNotificationMute(const NotificationMute &mute)
{
    QString text;
    if (mute.kind == NotificationMute::Kind::UntilTurnedOn)
        text = MutedUntilTurnedOn;
    else if (mute.kind == NotificationMute::Kind::Until)
        text = mute.until.toUTC().toString(Qt::ISODateWithMs);
    storeValues({{KeyNotificationsMutedUntil, text}});
}

QString fontFamily()
{
    return storedText(KeyFontFamily);
}

int fontSize()
{
    return qBound(0, storedInt(KeyFontSize, 0), MaxFontSize);
}

void setFont(const QString &family, int pointSize)
{
    storeValues({{KeyFontFamily, family}, {KeyFontSize, qBound(0, pointSize, MaxFontSize)}});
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

} // namespace settings
