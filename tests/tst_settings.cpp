/*
 * Tests the settings functions from both sides of the file: read tests write the ini file by hand
 * and call the getter, while write tests call the setter and look at the raw stored value before
 * reading it back. The last tests turn to the file system: where the files lie, what happens when
 * something other than a regular file holds the settings path, and what a write that stops
 * part-way leaves behind. The configuration directory and the application font are shared by the
 * whole process, so init() resets the first and appliedFont() puts back the second.
 */
#include "settings.h"
#include "testmain.h"
#include "tokenstore.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QSettings>
#include <QThread>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// This must be the very path the settings code uses. Otherwise the hand-written lines would go
// unread, and rows that expect a default would pass without testing anything.
// filesLiveWhereExpected() guards against that.
QString iniPath()
{
    return testsupport::configDir() + QStringLiteral("/Halvex/TevraGUI.ini");
}

// A sibling of the ini file: the token has a directory of its own, whose name has a space where
// the ini file's name has none.
QString tokenDir()
{
    return testsupport::configDir() + QStringLiteral("/Halvex/Tevra GUI");
}

QString tokenPath()
{
    return tokenDir() + QStringLiteral("/token");
}

// Writes the settings file by hand, the way a user or an older version left it.
void writeIni(const QByteArray &generalSection)
{
    // QFile does not create missing directories, so the parent has to exist before the open.
    QDir().mkpath(QFileInfo(iniPath()).absolutePath());
    QFile file(iniPath());
    // QVERIFY returns from this helper alone. A failed open marks the test as failed, but the
    // caller carries on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[General]\n" + generalSection + "\n");
}

// The raw value of a top-level key as stored in the file.
QString storedValue(const QString &key)
{
    // Keys in the [General] section are addressed without a group prefix. An absent key comes back
    // as an empty string, just like a key stored empty.
    QSettings raw(iniPath(), QSettings::IniFormat);
    return raw.value(key).toString();
}

QByteArray readAll(const QString &path)
{
    // A file that can't be opened gives the same empty result as an empty file.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What lies at the path itself, links not followed.
QString fileKind(const QString &path)
{
    struct stat info;
    // Any lstat failure counts as "missing", not just an absent entry. A link whose target is gone
    // still reports "link", because lstat looks at the link itself.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("missing");
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("link");
    if (S_ISFIFO(info.st_mode))
        return QStringLiteral("fifo");
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("directory");
    return S_ISREG(info.st_mode) ? QStringLiteral("file") : QStringLiteral("other");
}

// Runs `work` on a thread of its own and tells whether it ended within `limitMs`. A reader left waiting
// for a writer on the FIFO at `fifo` is then let go, so a fault fails the test instead of hanging it.
bool endsWithin(int limitMs, const std::function<void()> &work, const QString &fifo)
{
    // Written by the worker and polled here, so it has to be atomic.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < limitMs)
        QThread::msleep(10);
    // Taken before the release loop below, which does not end until `done` is true and would make
    // every run look in time.
    const bool inTime = done;
    while (!done) {
        // Opening the write end lets a reader blocked in open() continue, and closing it gives
        // that reader end of file. O_NONBLOCK makes the call fail at once when no reader is there,
        // so this thread can't get stuck too. It repeats because `work` may open the FIFO several
        // times.
        const int end = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (end >= 0)
            ::close(end);
        QThread::msleep(10);
    }
    // The join comes before returning because the worker uses `done` and whatever the caller's
    // `work` captured by reference. Destroying a thread that is still joinable would also end the
    // program.
    worker.join();
    return inTime;
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { testsupport::resetConfig(); }

    void refreshSecondsRead_data();
    void refreshSecondsRead();
    void refreshSecondsWrite_data();
    void refreshSecondsWrite();
    void alarmOnSoftRead_data();
    void alarmOnSoftRead();
    void alarmOnSoftWrite();
    void problemsOnlyReadAndWrite_data();
    void problemsOnlyReadAndWrite();
    void notifyCriticalOnlyReadAndWrite_data();
    void notifyCriticalOnlyReadAndWrite();
    void notificationMuteRead_data();
    void notificationMuteRead();
    void notificationMuteWrite_data();
    void notificationMuteWrite();
    void serverUrlWrite_data();
    void serverUrlWrite();
    void fontSizeRead_data();
    void fontSizeRead();
    void fontSizeWrite_data();
    void fontSizeWrite();
    void appliedFont_data();
    void appliedFont();
    void filesLiveWhereExpected();
    void settingsPathNotAFile_data();
    void settingsPathNotAFile();
    void failedSettingsWriteKeepsFile_data();
    void failedSettingsWriteKeepsFile();
};

void TestSettings::refreshSecondsRead_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("expected");
    // An empty line leaves a file with just the section header, so the key is absent although the
    // file exists.
    QTest::newRow("absent gives default") << QByteArray() << 15;
    QTest::newRow("not a number gives default") << QByteArray("refresh_seconds=abc") << 15;
    QTest::newRow("fraction is not an integer") << QByteArray("refresh_seconds=7.5") << 15;
    QTest::newRow("below minimum reads as minimum") << QByteArray("refresh_seconds=2") << 5;
    QTest::newRow("negative reads as minimum") << QByteArray("refresh_seconds=-30") << 5;
    QTest::newRow("no upper bound") << QByteArray("refresh_seconds=3600") << 3600;
    QTest::newRow("largest integer") << QByteArray("refresh_seconds=2147483647") << 2147483647;
    // 2147483648 is 2^31 and does not fit an int, so it counts as unreadable and gives 15. It is
    // not cut down to the largest integer.
    QTest::newRow("one past the integer range gives default")
        << QByteArray("refresh_seconds=2147483648") << 15;
    QTest::newRow("far past the integer range gives default")
        << QByteArray("refresh_seconds=99999999999") << 15;
    // Compare with -30 above: that value converts and is raised to the minimum of 5, while this
    // one does not convert and falls back to 15.
    QTest::newRow("far below the integer range gives default")
        << QByteArray("refresh_seconds=-99999999999") << 15;
}

void TestSettings::refreshSecondsRead()
{
    QFETCH(QByteArray, line);
    QFETCH(int, expected);
    writeIni(line);
    QCOMPARE(settings::refreshSeconds(), expected);
}

void TestSettings::refreshSecondsWrite_data()
{
    QTest::addColumn<int>("given");
    QTest::addColumn<QString>("stored");
    QTest::newRow("below minimum stores minimum") << 1 << QStringLiteral("5");
    QTest::newRow("above minimum stored as given") << 90 << QStringLiteral("90");
}

void TestSettings::refreshSecondsWrite()
{
    QFETCH(int, given);
    QFETCH(QString, stored);
    settings::setRefreshSeconds(given);
    QCOMPARE(storedValue(QStringLiteral("refresh_seconds")), stored);
    // The getter must agree with the stored text, not with the argument: 1 is stored as "5" and
    // read as 5.
    QCOMPARE(settings::refreshSeconds(), stored.toInt());
}

void TestSettings::alarmOnSoftRead_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("expected");
    QTest::newRow("absent is false") << QByteArray() << false;
    QTest::newRow("true") << QByteArray("alarm_on_soft=true") << true;
    QTest::newRow("TRUE ignores case") << QByteArray("alarm_on_soft=TRUE") << true;
    QTest::newRow("YES") << QByteArray("alarm_on_soft=YES") << true;
    QTest::newRow("Yes") << QByteArray("alarm_on_soft=Yes") << true;
    QTest::newRow("1") << QByteArray("alarm_on_soft=1") << true;
    // The accepted words are true, yes and 1. Other common ways of saying yes, and other non-zero
    // numbers, read as false.
    QTest::newRow("on is false") << QByteArray("alarm_on_soft=on") << false;
    QTest::newRow("y is false") << QByteArray("alarm_on_soft=y") << false;
    QTest::newRow("2 is false") << QByteArray("alarm_on_soft=2") << false;
}

void TestSettings::alarmOnSoftRead()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, expected);
    writeIni(line);
    QCOMPARE(settings::alarmOnSoft(), expected);
}

void TestSettings::alarmOnSoftWrite()
{
    settings::setAlarmOnSoft(true);
    // Looks at the raw bytes to pin the written form to the word "true". The newline makes sure
    // that nothing follows the value.
    QVERIFY(readAll(iniPath()).contains("alarm_on_soft=true\n"));
    QCOMPARE(settings::alarmOnSoft(), true);
    settings::setAlarmOnSoft(false);
    QVERIFY(readAll(iniPath()).contains("alarm_on_soft=false\n"));
    QCOMPARE(settings::alarmOnSoft(), false);
}

void TestSettings::problemsOnlyReadAndWrite_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("expected");
    QTest::newRow("absent is off") << QByteArray() << false;
    QTest::newRow("true") << QByteArray("problems_only=true") << true;
    QTest::newRow("Yes ignores case") << QByteArray("problems_only=Yes") << true;
    QTest::newRow("on is off") << QByteArray("problems_only=on") << false;
    // Sets a different key, so this one must stay at its default. The same row lets the last check
    // in the test see a neighbouring value of true survive the write.
    QTest::newRow("the tray's key is another switch") << QByteArray("alarm_on_soft=true") << false;
}

void TestSettings::problemsOnlyReadAndWrite()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, expected);
    writeIni(line);
    QCOMPARE(settings::problemsOnly(), expected);
    // Writing the opposite of what was read makes each row prove a change: a file that says true
    // must end up storing "false".
    settings::setProblemsOnly(!expected);
    QCOMPARE(storedValue(QStringLiteral("problems_only")),
             expected ? QStringLiteral("false") : QStringLiteral("true"));
    QCOMPARE(settings::problemsOnly(), !expected);
    // The other switch keeps what the file said.
    QCOMPARE(settings::alarmOnSoft(), line.startsWith("alarm_on_soft=true"));
}

void TestSettings::notifyCriticalOnlyReadAndWrite_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("expected");
    QTest::newRow("absent is off") << QByteArray() << false;
    QTest::newRow("true") << QByteArray("notify_critical_only=true") << true;
    QTest::newRow("YES ignores case") << QByteArray("notify_critical_only=YES") << true;
    QTest::newRow("on is off") << QByteArray("notify_critical_only=on") << false;
    QTest::newRow("the soft-alarm key is another switch") << QByteArray("alarm_on_soft=true") << false;
}

void TestSettings::notifyCriticalOnlyReadAndWrite()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, expected);
    writeIni(line);
    QCOMPARE(settings::notifyCriticalOnly(), expected);
    settings::setNotifyCriticalOnly(!expected);
    QCOMPARE(storedValue(QStringLiteral("notify_critical_only")),
             expected ? QStringLiteral("false") : QStringLiteral("true"));
    QCOMPARE(settings::notifyCriticalOnly(), !expected);
    // The expected value comes from the row's own line: true for the row that sets the soft-alarm
    // key, false for the others, whose files lack it.
    QCOMPARE(settings::alarmOnSoft(), line.startsWith("alarm_on_soft=true"));
}

void TestSettings::notificationMuteRead_data()
{
    using Kind = settings::NotificationMute::Kind;
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QDateTime>("until");

    // One hour after the 12:00 UTC that notificationMuteRead() passes as the current time.
    const QDateTime oneHourOn(QDate(2030, 3, 10), QTime(13, 0), Qt::UTC);
    QTest::newRow("absent") << QByteArray() << Kind::Off << QDateTime();
    QTest::newRow("empty") << QByteArray("notifications_muted_until=") << Kind::Off << QDateTime();
    QTest::newRow("until turned on") << QByteArray("notifications_muted_until=until_turned_on")
                                     << Kind::UntilTurnedOn << QDateTime();
    QTest::newRow("the special value in another case is not it")
        << QByteArray("notifications_muted_until=UNTIL_TURNED_ON") << Kind::Off << QDateTime();
    QTest::newRow("later, in UTC with milliseconds")
        << QByteArray("notifications_muted_until=2030-03-10T13:00:00.000Z") << Kind::Until << oneHourOn;
    QTest::newRow("later, in UTC to the second")
        << QByteArray("notifications_muted_until=2030-03-10T13:00:00Z") << Kind::Until << oneHourOn;
    // 15:00 at two hours ahead of UTC is 13:00 UTC, the same instant as in the rows above.
    QTest::newRow("later, with an offset")
        << QByteArray("notifications_muted_until=2030-03-10T15:00:00+02:00") << Kind::Until << oneHourOn;
    // Reading this as local time would make the result depend on the time zone of the machine.
    QTest::newRow("without a zone: UTC, as written")
        << QByteArray("notifications_muted_until=2030-03-10T13:00:00") << Kind::Until << oneHourOn;
    QTest::newRow("just past") << QByteArray("notifications_muted_until=2030-03-10T11:59:59.999Z")
                               << Kind::Off << QDateTime();
    // The end itself is no longer muted: a mute holds while its end is strictly later than the
    // current time.
    QTest::newRow("ending right now")
        << QByteArray("notifications_muted_until=2030-03-10T12:00:00Z") << Kind::Off << QDateTime();
    QTest::newRow("not a time") << QByteArray("notifications_muted_until=soon") << Kind::Off << QDateTime();
    // The date lies well after the current time, so taking it as midnight would give a mute. Off
    // shows that a date alone is refused.
    QTest::newRow("a date without a time")
        << QByteArray("notifications_muted_until=2031-01-01") << Kind::Off << QDateTime();
    QTest::newRow("an impossible date")
        << QByteArray("notifications_muted_until=2030-02-30T13:00:00Z") << Kind::Off << QDateTime();
}

void TestSettings::notificationMuteRead()
{
    using Kind = settings::NotificationMute::Kind;
    QFETCH(QByteArray, line);
    QFETCH(Kind, kind);
    QFETCH(QDateTime, until);
    writeIni(line);
    // The current time is passed in, so the fixed dates in the rows keep their meaning whenever
    // the test is run.
    const settings::NotificationMute mute =
        settings::notificationMute(QDateTime(QDate(2030, 3, 10), QTime(12, 0), Qt::UTC));
    QCOMPARE(mute.kind, kind);
    QCOMPARE(mute.until, until);
    // QDateTime compares instants, so the check above would also accept the same moment in another
    // zone. Callers are promised UTC, which needs a check of its own.
    if (until.isValid())
        QCOMPARE(mute.until.timeSpec(), Qt::UTC);
}

void TestSettings::notificationMuteWrite_data()
{
    using Kind = settings::NotificationMute::Kind;
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QDateTime>("until");
    QTest::addColumn<QString>("stored");

    QTest::newRow("a time in UTC") << Kind::Until
                                   << QDateTime(QDate(2030, 3, 10), QTime(13, 0, 5, 250), Qt::UTC)
                                   << "2030-03-10T13:00:05.250Z";
    // The offset is in seconds: 7200 is two hours, which turns 15:00 into 13:00 UTC.
    QTest::newRow("a time with an offset is stored in UTC")
        << Kind::Until << QDateTime(QDate(2030, 3, 10), QTime(15, 0), Qt::OffsetFromUTC, 7200)
        << "2030-03-10T13:00:00.000Z";
    QTest::newRow("until turned on") << Kind::UntilTurnedOn << QDateTime() << "until_turned_on";
    QTest::newRow("off") << Kind::Off << QDateTime() << "";
}

void TestSettings::notificationMuteWrite()
{
    using Kind = settings::NotificationMute::Kind;
    QFETCH(Kind, kind);
    QFETCH(QDateTime, until);
    QFETCH(QString, stored);
    // Puts a mute in the file first, so that the "off" row has something to clear. Without it that
    // row would pass even if the setter wrote nothing.
    settings::setNotificationMute({Kind::UntilTurnedOn, {}});
    settings::setNotificationMute({kind, until});
    QCOMPARE(storedValue(QStringLiteral("notifications_muted_until")), stored);
    const settings::NotificationMute read =
        settings::notificationMute(QDateTime(QDate(2030, 3, 10), QTime(12, 0), Qt::UTC));
    QCOMPARE(read.kind, kind);
    // For the kinds without an end time, `until` is invalid and stays invalid through toUTC(), so
    // both sides are invalid there.
    QCOMPARE(read.until, until.toUTC());
}

void TestSettings::serverUrlWrite_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("stored");
    QTest::newRow("no slash kept") << QStringLiteral("https://mon.example:8443")
                                   << QStringLiteral("https://mon.example:8443");
    QTest::newRow("one slash removed")
        << QStringLiteral("http://127.0.0.1/") << QStringLiteral("http://127.0.0.1");
    QTest::newRow("two slashes both removed")
        << QStringLiteral("http://127.0.0.1/tevra//") << QStringLiteral("http://127.0.0.1/tevra");
    // Trailing slashes are removed without regard to what is left, so an address made of nothing
    // else is stored as empty.
    QTest::newRow("only slashes become empty") << QStringLiteral("///") << QString();
}

void TestSettings::serverUrlWrite()
{
    QFETCH(QString, given);
    QFETCH(QString, stored);
    settings::setServerUrl(given);
    QCOMPARE(storedValue(QStringLiteral("server_url")), stored);
    QCOMPARE(settings::serverUrl(), stored);
}

void TestSettings::fontSizeRead_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("expected");
    QTest::newRow("absent is 0") << QByteArray() << 0;
    QTest::newRow("not a number is 0") << QByteArray("font_size=big") << 0;
    QTest::newRow("stored size") << QByteArray("font_size=13") << 13;
    QTest::newRow("largest size the dialog offers") << QByteArray("font_size=24") << 24;
    QTest::newRow("above the dialog's range reads as its top") << QByteArray("font_size=25") << 24;
    // A million fits an int and is lowered to 24. The eleven-digit value below does not fit, so it
    // reads as 0 like any other text that is not a number.
    QTest::newRow("a million points reads as the top") << QByteArray("font_size=1000000") << 24;
    QTest::newRow("negative is 0") << QByteArray("font_size=-3") << 0;
    QTest::newRow("past the integer range is 0") << QByteArray("font_size=99999999999") << 0;
}

void TestSettings::fontSizeWrite_data()
{
    QTest::addColumn<int>("given");
    QTest::addColumn<QString>("stored");
    // The limits apply when writing as well as when reading, so the file itself never receives -3
    // or 1000000 from setFont().
    QTest::newRow("negative stores 0") << -3 << QStringLiteral("0");
    QTest::newRow("inside the range stored as given") << 24 << QStringLiteral("24");
    QTest::newRow("above the range stores its top") << 1000000 << QStringLiteral("24");
}

void TestSettings::fontSizeWrite()
{
    QFETCH(int, given);
    QFETCH(QString, stored);
    settings::setFont(QStringLiteral("Tevra Test Serif"), given);
    QCOMPARE(storedValue(QStringLiteral("font_size")), stored);
    QCOMPARE(settings::fontSize(), stored.toInt());
}

void TestSettings::fontSizeRead()
{
    QFETCH(QByteArray, line);
    QFETCH(int, expected);
    writeIni(line);
    QCOMPARE(settings::fontSize(), expected);
}

void TestSettings::appliedFont_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("storedFamily");
    QTest::addColumn<QString>("storedSize");
    // The size of -3 is stored as 0, and 0 means that the application's own size is kept.
    QTest::newRow("nothing stored changes nothing") << QString() << -3 << QString() << QStringLiteral("0");
    QTest::newRow("family only") << QStringLiteral("Tevra Test Serif") << 0
                                 << QStringLiteral("Tevra Test Serif") << QStringLiteral("0");
    QTest::newRow("size only") << QString() << 23 << QString() << QStringLiteral("23");
    QTest::newRow("family and size") << QStringLiteral("Tevra Test Mono") << 19
                                     << QStringLiteral("Tevra Test Mono") << QStringLiteral("19");
}

void TestSettings::appliedFont()
{
    QFETCH(QString, family);
    QFETCH(int, size);
    QFETCH(QString, storedFamily);
    QFETCH(QString, storedSize);
    const QFont before = QApplication::font();
    settings::setFont(family, size);
    QCOMPARE(storedValue(QStringLiteral("font_family")), storedFamily);
    QCOMPARE(storedValue(QStringLiteral("font_size")), storedSize);

    settings::applySavedFont();
    const QFont after = QApplication::font();
    // Restored before the comparisons, because a failing QCOMPARE returns at once and would leave
    // the changed font to later tests.
    QApplication::setFont(before);
    // QFont::family() returns the name that was asked for, so the test families need not be
    // installed.
    QCOMPARE(after.family(), family.isEmpty() ? before.family() : family);
    QCOMPARE(after.pointSize(), size > 0 ? size : before.pointSize());
}

void TestSettings::filesLiveWhereExpected()
{
    settings::setRefreshSeconds(20);
    settings::saveToken(QStringLiteral("abc"));
    // Both files are looked up through this file's own path helpers, so moving either one in the
    // settings code fails here.
    QVERIFY(QFile::exists(iniPath()));
    QVERIFY(QFile::exists(tokenPath()));
    // Every key sits in the file's general section, none in a group of its own.
    QVERIFY(readAll(iniPath()).startsWith("[General]\nrefresh_seconds=20\n"));
}

void TestSettings::settingsPathNotAFile_data()
{
    // How the settings file's place gets filled, and what is found there.
    using Make = std::function<void()>;
    // Each row carries a function rather than a finished path: the data function runs once, before
    // init() resets the configuration for a row, so anything created here would come too early.
    QTest::addColumn<Make>("make");
    QTest::addColumn<QString>("kind");
    const auto settingsDir = [] { QDir().mkpath(QFileInfo(iniPath()).absolutePath()); };
    QTest::newRow("FIFO") << Make([settingsDir] {
        settingsDir();
        QCOMPARE(::mkfifo(QFile::encodeName(iniPath()).constData(), 0600), 0);
    }) << "fifo";
    QTest::newRow("link to a FIFO") << Make([settingsDir] {
        const QString target = testsupport::configDir() + QStringLiteral("/settings-fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        settingsDir();
        QVERIFY(QFile::link(target, iniPath()));
    }) << "link";
    // Reading /dev/zero never reaches end of file, so a reader that wants the whole content would
    // not finish.
    QTest::newRow("link to /dev/zero") << Make([settingsDir] {
        settingsDir();
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), iniPath()));
    }) << "link";
    // Creates a directory at the ini file's own path, not merely the parent it would lie in.
    QTest::newRow("directory") << Make([] { QVERIFY(QDir().mkpath(iniPath())); }) << "directory";
}

void TestSettings::settingsPathNotAFile()
{
    using Make = std::function<void()>;
    QFETCH(Make, make);
    QFETCH(QString, kind);
    make();
    // A failed check inside `make` leaves just the lambda, so the setup is confirmed here before
    // anything is read.
    QCOMPARE(fileKind(iniPath()), kind);
    // Follows links, so for the linked FIFO this names the target, which endsWithin() has to open
    // to release a blocked reader.
    const QString fifo = QFileInfo(iniPath()).canonicalFilePath();

    // What start-up reads comes out as the defaults.
    QString url = QStringLiteral("unread");
    // The start values all differ from the expected defaults (-1 against 0, 0 against 15, true
    // against false), so the comparisons prove that the getters returned something.
    QString family = QStringLiteral("unread");
    int size = -1;
    int refresh = 0;
    bool soft = true;
    QVERIFY(endsWithin(
        3000,
        [&] {
            url = settings::serverUrl();
            family = settings::fontFamily();
            size = settings::fontSize();
            refresh = settings::refreshSeconds();
            soft = settings::alarmOnSoft();
        },
        fifo));
    QCOMPARE(url, QString());
    QCOMPARE(family, QString());
    QCOMPARE(size, 0);
    QCOMPARE(refresh, 15);
    QVERIFY(!soft);

    // A write leaves what the user put there in its place, and no draft beside it.
    QVERIFY(endsWithin(
        3000,
        [] {
            settings::setRefreshSeconds(30);
            settings::setServerUrl(QStringLiteral("https://tevra.example"));
        },
        fifo));
    // Replacing the path by renaming a new file over it would turn the kind into "file".
    QCOMPARE(fileKind(iniPath()), kind);
    // System makes QDir list FIFOs and Hidden brings in names starting with a dot, so a leftover
    // draft would show. The linked FIFO's target lies one directory up and is not counted.
    QCOMPARE(QDir(QFileInfo(iniPath()).absolutePath())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("TevraGUI.ini")});
}

void TestSettings::failedSettingsWriteKeepsFile_data()
{
    using Write = std::function<void()>;
    QTest::addColumn<Write>("write");
    // Far longer than the 4096 bytes that the test allows a file to grow to. The lambdas copy it
    // because this local is gone by the time a row runs.
    const QString longText(30000, QLatin1Char('x'));
    QTest::newRow("font") << Write([longText] { settings::setFont(longText, 11); });
    QTest::newRow("server URL") << Write([longText] { settings::setServerUrl(longText); });
}

void TestSettings::failedSettingsWriteKeepsFile()
{
    using Write = std::function<void()>;
    QFETCH(Write, write);
    // The refresh time and the soft alarm get values other than their defaults of 15 and false, so
    // a file that was lost or cut short can't pass for an intact one.
    settings::setServerUrl(QStringLiteral("https://tevra.example"));
    settings::setRefreshSeconds(30);
    settings::setAlarmOnSoft(true);
    const QByteArray before = readAll(iniPath());
    const QStringList entriesBefore =
        QDir(QFileInfo(iniPath()).absolutePath()).entryList(QDir::Files | QDir::Hidden);

    // A file size limit makes the write stop part-way, as a nearly full disk does.
    struct rlimit previous;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    struct rlimit small = previous;
    // Lowers the soft limit alone. The hard limit stays, which lets an ordinary process raise the
    // soft one again afterwards.
    small.rlim_cur = 4096;
    // By default SIGXFSZ ends the process. When it is ignored, a write past the limit fails with
    // an error that the settings code can see.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    write();
    ::setrlimit(RLIMIT_FSIZE, &previous);
    // The limit and the handler apply to the whole process, so both are put back before the first
    // check that could return early.
    std::signal(SIGXFSZ, oldHandler);

    // Comparing sizes first gives two short numbers on failure; the full content is compared next.
    QCOMPARE(readAll(iniPath()).size(), before.size());
    QVERIFY(readAll(iniPath()) == before);
    QCOMPARE(settings::serverUrl(), QStringLiteral("https://tevra.example"));
    QCOMPARE(settings::refreshSeconds(), 30);
    QVERIFY(settings::alarmOnSoft());
    // The same entries as before means that the failed write left no partial file behind, hidden
    // ones included.
    QCOMPARE(QDir(QFileInfo(iniPath()).absolutePath()).entryList(QDir::Files | QDir::Hidden), entriesBefore);

    // Once there is room again, the same write goes through and keeps the rest.
    write();
    // Shows that the write does change the file when it succeeds, so the unchanged content above
    // was due to the limit.
    QVERIFY(readAll(iniPath()) != before);
    QCOMPARE(settings::refreshSeconds(), 30);
    QVERIFY(settings::alarmOnSoft());
}

TEVRA_TEST_MAIN(TestSettings)
#include "tst_settings.moc"
