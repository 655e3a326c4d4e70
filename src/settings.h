#pragma once

#include <QDateTime>
#include <QString>

// The user's configuration: one INI file (the token file has its own unit,
// tokenstore). Nothing is cached; every call opens the store. GUI thread only.
namespace settings {

// The largest font size the settings offer; a stored size reads within 0 and this.
constexpr int MaxFontSize = 24;

QString serverUrl();
void setServerUrl(const QString &url);
int refreshSeconds();
void setRefreshSeconds(int seconds);
bool alarmOnSoft();
void setAlarmOnSoft(bool on);
// Whether the tree shows only rows that are not "ok", with their ancestors.
bool problemsOnly();
void setProblemsOnly(bool on);
// Whether only new critical alarms raise a notification.
bool notifyCriticalOnly();
void setNotifyCriticalOnly(bool on);

// How long the tray's notifications stay silent. The icon is never silenced.
struct NotificationMute
{
    enum class Kind { Off, Until, UntilTurnedOn };
    Kind kind = Kind::Off;
    // The end of a mute of kind Until, in UTC.
    QDateTime until;
};
// The stored mute as it stands at `now`: a mute that has ended, or a value
// that is not a time, reads as Off.
NotificationMute notificationMute(const QDateTime &now);
void setNotificationMute(const NotificationMute &mute);

QString fontFamily();
int fontSize();
void setFont(const QString &family, int pointSize);
void applySavedFont();

} // namespace settings
