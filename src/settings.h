#pragma once

#include <QString>

// The user's configuration: one INI file and the token file. Nothing is
// cached; every call opens the store. GUI thread only.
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
QString fontFamily();
int fontSize();
void setFont(const QString &family, int pointSize);
void applySavedFont();

QString loadToken();
void saveToken(const QString &token);
void clearToken();

} // namespace settings
