/*
 * Turns milliseconds since the epoch into fixed-width UTC time text using integer arithmetic
 * alone. text() and append() both go through write(), which splits the instant into days and
 * seconds of the day, has civilFromDays() find the date and lays the digits out in the caller's
 * buffer.
 */
#include "servertime.h"

#include <QDateTime>

namespace servertime {
namespace {

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm);
// QDateTime::toString is far too slow for a tree of a quarter million items.
void civilFromDays(qint64 days, qint64 &year, int &month, int &day)
{
    // The shift makes day 0 fall on 0000-03-01. With years starting in March the leap day comes
    // last, so month lengths follow one formula; January and February (monthIndex 10 and 11) then
    // belong to the next calendar year.
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 monthIndex = (5 * dayOfYear + 2) / 153;
    day = int(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = int(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

void appendDigits(char *&p, qint64 value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        p[i] = char('0' + value % 10);
        value /= 10;
    }
    p += width;
}

} // namespace

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

void write(char *out, qint64 msSinceEpoch)
{
    // Division truncates toward zero, so instants before 1970 are rounded down by hand: -1 ms
    // becomes second -1, then day -1 with second 86399, which is 1969-12-31 23:59:59.
    qint64 seconds = msSinceEpoch / 1000;
    if (msSinceEpoch < 0 && msSinceEpoch % 1000 != 0)
        --seconds;
    qint64 days = seconds / 86400;
    qint64 secondOfDay = seconds % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    qint64 year = 0;
    int month = 0;
    int day = 0;
    civilFromDays(days, year, month, day);

    char *p = out;
    // Clamping keeps the year at four digits, so the text fills exactly TextLength characters.
    appendDigits(p, qBound(qint64(0), year, qint64(9999)), 4);
    *p++ = '-';
    appendDigits(p, month, 2);
    *p++ = '-';
    appendDigits(p, day, 2);
    *p++ = ' ';
    appendDigits(p, secondOfDay / 3600, 2);
    *p++ = ':';
    appendDigits(p, secondOfDay / 60 % 60, 2);
    *p++ = ':';
    appendDigits(p, secondOfDay % 60, 2);
}

void append(QByteArray &out, qint64 msSinceEpoch)
{
    char buffer[TextLength];
    write(buffer, msSinceEpoch);
    out.append(buffer, TextLength);
}

QByteArray text(qint64 msSinceEpoch)
{
    QByteArray out;
    append(out, msSinceEpoch);
    return out;
}

} // namespace servertime
