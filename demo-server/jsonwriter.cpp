#include "jsonwriter.h"

#include "servertime.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace {

void appendInteger(QByteArray &out, qint64 number)
{
    char buffer[24];
    char *end = buffer + sizeof buffer;
    char *p = end;
    const bool negative = number < 0;
    quint64 magnitude = negative ? quint64(0) - quint64(number) : quint64(number);
    do {
        *--p = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative)
        *--p = '-';
    out.append(p, end - p);
}

void appendEscaped(QByteArray &out, const QByteArray &utf8)
{
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.append('\\');
            out.append(c);
        } else if (u < 0x20) {
            switch (c) {
            case '\n':
                out.append("\\n", 2);
                break;
            case '\r':
                out.append("\\r", 2);
                break;
            case '\t':
                out.append("\\t", 2);
                break;
            default: {
                const char escape[] = {'\\', 'u', '0', '0', hex[u >> 4], hex[u & 15]};
                out.append(escape, sizeof escape);
            }
            }
        } else {
            out.append(c);
        }
    }
    out.append('"');
}

} // namespace

JsonWriter::JsonWriter(qsizetype reserve)
{
    if (reserve > 0)
        m_out.reserve(reserve);
}

void JsonWriter::separate()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_first)
        m_out.append(',');
    m_first = false;
}

void JsonWriter::beginObject()
{
    separate();
    m_out.append('{');
    m_first = true;
}

void JsonWriter::endObject()
{
    m_out.append('}');
    m_first = false;
}

void JsonWriter::beginArray()
{
    separate();
    m_out.append('[');
    m_first = true;
}

void JsonWriter::endArray()
{
    m_out.append(']');
    m_first = false;
}

JsonWriter &JsonWriter::key(const char *name)
{
    separate();
    m_out.append('"');
    m_out.append(name);
    m_out.append("\":", 2);
    m_afterKey = true;
    return *this;
}

void JsonWriter::value(int number)
{
    separate();
    appendInteger(m_out, number);
}

void JsonWriter::value(qint64 number)
{
    separate();
    appendInteger(m_out, number);
}

void JsonWriter::value(double number)
{
    separate();
    // JSON has no NaN or infinity.
    if (!std::isfinite(number)) {
        m_out.append("null", 4);
        return;
    }
    if (number == std::trunc(number) && std::fabs(number) < 9e15) {
        appendInteger(m_out, qint64(number));
        return;
    }
    char buffer[32];
    const int length = std::snprintf(buffer, sizeof buffer, "%.15g", number);
    m_out.append(buffer, length);
}

void JsonWriter::value(bool flag)
{
    separate();
    if (flag)
        m_out.append("true", 4);
    else
        m_out.append("false", 5);
}

void JsonWriter::value(const QString &text)
{
    separate();
    appendEscaped(m_out, text.toUtf8());
}

void JsonWriter::value(const char *asciiText)
{
    separate();
    appendEscaped(m_out, QByteArray(asciiText));
}

void JsonWriter::null()
{
    separate();
    m_out.append("null", 4);
}

void JsonWriter::raw(const QByteArray &json)
{
    separate();
    m_out.append(json);
}

void JsonWriter::time(qint64 msSinceEpoch)
{
    separate();
    if (msSinceEpoch == 0) {
        m_out.append("null", 4);
        return;
    }
    m_out.append('"');
    servertime::append(m_out, msSinceEpoch);
    m_out.append('"');
}

QByteArray JsonWriter::take()
{
    m_first = true;
    m_afterKey = false;
    return std::exchange(m_out, QByteArray());
}

QByteArray JsonWriter::quoted(const QString &text)
{
    QByteArray out;
    appendEscaped(out, text.toUtf8());
    return out;
}
