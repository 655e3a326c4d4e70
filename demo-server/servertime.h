#pragma once

#include <QByteArray>
#include <QtGlobal>

// The server's clock and its time texts: "yyyy-MM-dd HH:mm:ss" in UTC.
namespace servertime {

qint64 nowMs();
constexpr int TextLength = 19;
// Writes the TextLength characters of an instant's time text, without a terminator.
void write(char *out, qint64 msSinceEpoch);
// Appends the time text of an instant given in milliseconds since the epoch.
void append(QByteArray &out, qint64 msSinceEpoch);
QByteArray text(qint64 msSinceEpoch);

} // namespace servertime
