/*
 * Writes compact JSON from front to back into one growing byte buffer. m_out is sized ahead of the
 * text, m_size tells how much of it is written, and room() is where it grows. Commas come from
 * separate(), which runs before each key, value and opening bracket and needs only two flags.
 * Nesting is not recorded, so the caller must balance the begin and end calls and put a key before
 * each value in an object. take() hands out the text and resets the writer.
 */
#include "jsonwriter.h"

#include "servertime.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// The cast keeps UTF-8 bytes from 0x80 up out of the escapes; as a signed char they would be
// negative and count as below 0x20.
bool needsEscape(char c)
{
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
}

} // namespace

JsonWriter::JsonWriter(qsizetype reserve)
{
    if (reserve > 0) {
        // Resized, not just reserved, because bytes are written straight through m_data and must
        // lie within the array's size.
        m_out.resize(reserve);
        m_data = m_out.data();
    }
}

// Returns where to write but leaves m_size to the caller. The pointer holds only until the next
// call, which may move the buffer.
char *JsonWriter::room(qsizetype bytes)
{
    if (m_size + bytes > m_out.size()) {
        // Doubling keeps many small writes cheap, and the last term covers a single large one: at
        // size 256 with 250 used, 300 more bytes give 550, not 512.
        m_out.resize(qMax(qMax<qsizetype>(256, m_out.size() * 2), m_size + bytes));
        m_data = m_out.data();
    }
    return m_data + m_size;
}

void JsonWriter::put(const char *bytes, qsizetype size)
{
    std::memcpy(room(size), bytes, size_t(size));
    m_size += size;
}

void JsonWriter::put(char c)
{
    *room(1) = c;
    ++m_size;
}

void JsonWriter::putInteger(qint64 number)
{
    char buffer[24];
    char *end = buffer + sizeof buffer;
    char *p = end;
    const bool negative = number < 0;
    // Negating as unsigned also works for the smallest qint64, whose positive value does not fit
    // in the type.
    quint64 magnitude = negative ? quint64(0) - quint64(number) : quint64(number);
    do {
        *--p = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative)
        *--p = '-';
    put(p, end - p);
}

void JsonWriter::putEscaped(const char *text, qsizetype size)
{
    static const char hex[] = "0123456789abcdef";
    put('"');
    qsizetype run = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = text[i];
        if (!needsEscape(c))
            continue;
        // Copies the plain stretch before the escape in one go. For a"b this writes a, then the
        // escaped quote, and the b follows after the loop.
        put(text + run, i - run);
        run = i + 1;
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            put("\\\"", 2);
            break;
        case '\\':
            put("\\\\", 2);
            break;
        case '\n':
            put("\\n", 2);
            break;
        case '\r':
            put("\\r", 2);
            break;
        case '\t':
            put("\\t", 2);
            break;
        default: {
            const char escape[] = {'\\', 'u', '0', '0', hex[u >> 4], hex[u & 15]};
            put(escape, sizeof escape);
        }
        }
    }
    put(text + run, size - run);
    put('"');
}

void JsonWriter::separate()
{
    // The key has already placed its comma, so its value takes none.
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (!m_first)
        put(',');
    m_first = false;
}

void JsonWriter::open(char bracket)
{
    separate();
    put(bracket);
    m_first = true;
}

void JsonWriter::close(char bracket)
{
    put(bracket);
    // What follows in the parent needs a comma, even after an empty container: in [[],1] the flag
    // was still true from the inner bracket.
    m_first = false;
}

void JsonWriter::beginObject()
{
    open('{');
}

void JsonWriter::endObject()
{
    close('}');
}

void JsonWriter::beginArray()
{
    open('[');
}

void JsonWriter::endArray()
{
    close(']');
}

// The name is copied without escaping, so it must hold no quote, backslash or control character.
JsonWriter &JsonWriter::key(const char *name)
{
    separate();
    const qsizetype length = qsizetype(std::strlen(name));
    char *p = room(length + 3);
    p[0] = '"';
    std::memcpy(p + 1, name, size_t(length));
    p[length + 1] = '"';
    p[length + 2] = ':';
    m_size += length + 3;
    m_afterKey = true;
    return *this;
}

void JsonWriter::value(int number)
{
    separate();
    putInteger(number);
}

void JsonWriter::value(qint64 number)
{
    separate();
    putInteger(number);
}

void JsonWriter::value(double number)
{
    separate();
    // JSON has no NaN or infinity.
    if (!std::isfinite(number)) {
        put("null", 4);
        return;
    }
    // Whole numbers lose their fraction, 3.0 becoming 3. The bound lies below 2^53, where a double
    // still holds every integer exactly.
    if (number == std::trunc(number) && std::fabs(number) < 9e15) {
        putInteger(qint64(number));
        return;
    }
    char buffer[32];
    const int length = std::snprintf(buffer, sizeof buffer, "%.15g", number);
    put(buffer, length);
}

void JsonWriter::value(bool flag)
{
    separate();
    if (flag)
        put("true", 4);
    else
        put("false", 5);
}

void JsonWriter::value(const QString &text)
{
    separate();
    const QByteArray utf8 = text.toUtf8();
    putEscaped(utf8.constData(), utf8.size());
}

// Without this overload a string literal would convert to bool and be written as true.
void JsonWriter::value(const char *asciiText)
{
    separate();
    putEscaped(asciiText, qsizetype(std::strlen(asciiText)));
}

void JsonWriter::null()
{
    separate();
    put("null", 4);
}

// The bytes must be one complete JSON value, such as quoted() returns; they are not checked.
void JsonWriter::raw(const QByteArray &json)
{
    separate();
    put(json.constData(), json.size());
}

void JsonWriter::time(qint64 msSinceEpoch)
{
    separate();
    if (msSinceEpoch == 0) {
        put("null", 4);
        return;
    }
    char *p = room(servertime::TextLength + 2);
    p[0] = '"';
    servertime::write(p + 1, msSinceEpoch);
    p[servertime::TextLength + 1] = '"';
    m_size += servertime::TextLength + 2;
}

QByteArray JsonWriter::take()
{
    // Cuts off the unused space that room() or the constructor added past the text.
    m_out.truncate(m_size);
    m_data = nullptr;
    m_size = 0;
    m_first = true;
    m_afterKey = false;
    return std::exchange(m_out, QByteArray());
}

// Calls putEscaped() directly, as a lone text needs no separator. The quotes are part of the
// result.
QByteArray JsonWriter::quoted(const QString &text)
{
    JsonWriter json;
    const QByteArray utf8 = text.toUtf8();
    json.putEscaped(utf8.constData(), utf8.size());
    return json.take();
}
