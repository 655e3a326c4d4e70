#pragma once

#include <QString>
#include <QStringList>

// The status words the server uses for a state, and what each one means to
// the client: its rank, whether it is an alarm, whether it can be
// acknowledged and its colour. Every lookup is exact and case-sensitive.
namespace statuswords {

// Ranked from "stale" (6) and "critical" (5) down to "ignored" (0); "none"
// and any text that is no status word rank -1.
int statusPriority(const QString &word);
// Only "critical" (3), "unknown" (2) and "warning" (1) are alarms; every
// other text ranks 0.
int alarmPriority(const QString &word);
bool isAlarmWord(const QString &word);
// An alarm, or a check that stopped reporting ("stale").
bool canAcknowledge(const QString &word);
// The colour as "#rrggbb"; a text that is no status word gets the grey of "pending".
QString colourName(const QString &word);
// Every status word, in the order of the table.
QStringList words();

} // namespace statuswords
