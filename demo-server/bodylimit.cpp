/*
 * Walks the bytes of one connection through a state machine that follows HTTP requests: head,
 * plain body or chunks, trailer, then the next head. feed() gives each state the front of the
 * input; collect() gathers heads and lines in m_pending, while skip() only counts body bytes down
 * in m_left. headComplete() and chunkLineComplete() read the collected text and choose the next
 * state. TooLarge and Lost are final, the first answering false from then on and the second true.
 * One call may carry several requests, or only a part of one.
 */
#include "bodylimit.h"

#include <QByteArrayList>

#include <algorithm>
#include <cctype>

namespace {

// Far above any head a client sends; the toolkit's own parser gives up at 80 KiB.
constexpr qsizetype MaxHeadBytes = 64 * 1024;
constexpr qsizetype MaxChunkLineBytes = 1024;
constexpr QByteArrayView HeadEnd("\r\n\r\n");
constexpr QByteArrayView LineEnd("\r\n");

// The value of the first header of that name in the head; null when there is none.
QByteArray headerValue(const QByteArray &head, QByteArrayView name)
{
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
    // Index 0 is the request line, so the search starts at 1.
    const QByteArrayList lines = head.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.sliced(colon + 1).trimmed();
    }
    return {};
}

// Empty text fails, so a header or chunk line without a number is not taken as 0. The cast is
// needed because the C character functions are undefined for negative char values.
bool allOf(const QByteArray &text, int (*isDigit)(int))
{
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [isDigit](char c) {
        return isDigit(static_cast<unsigned char>(c)) != 0;
    });
}

} // namespace

bool BodyLimit::feed(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        switch (m_state) {
        case State::Head:
            // Line breaks between one request and the next are allowed.
            if (m_pending.isEmpty() && (bytes.front() == '\r' || bytes.front() == '\n'))
                bytes = bytes.sliced(1);
            else if (collect(bytes, HeadEnd, MaxHeadBytes, State::TooLarge))
                headComplete();
            break;
        case State::Body:
            skip(bytes);
            // The body may end in the middle of the input; the loop then reads what remains as the
            // start of the next head.
            if (m_left == 0)
                m_state = State::Head;
            break;
        case State::ChunkLine:
            if (collect(bytes, LineEnd, MaxChunkLineBytes, State::Lost))
                chunkLineComplete();
            break;
        case State::ChunkData:
            skip(bytes);
            if (m_left == 0)
                m_state = State::ChunkEnd;
            break;
        case State::ChunkEnd:
            // The line break that closes a chunk's data, and nothing before it.
            if (collect(bytes, LineEnd, LineEnd.size(), State::Lost)) {
                // Text left in m_pending stood before the line break, so the data was longer than
                // its chunk line announced.
                m_state = m_pending.isEmpty() ? State::ChunkLine : State::Lost;
                m_pending.clear();
            }
            break;
        case State::Trailer:
            if (collect(bytes, LineEnd, MaxHeadBytes, State::TooLarge)) {
                // Each trailer line is collected on its own, and an empty one ends the request.
                if (m_pending.isEmpty())
                    m_state = State::Head;
                m_pending.clear();
            }
            break;
        case State::TooLarge:
            return false;
        case State::Lost:
            return true;
        }
    }
    return m_state != State::TooLarge;
}

bool BodyLimit::collect(QByteArrayView &bytes, QByteArrayView terminator, qsizetype bound, State overflow)
{
    const qsizetype before = m_pending.size();
    // Caps m_pending at the bound plus the terminator, however much input comes in one call.
    const qsizetype room = bound + terminator.size() - before;
    const QByteArrayView taken = bytes.first(std::min(bytes.size(), std::max<qsizetype>(room, 0)));
    m_pending.append(taken);
    // The terminator may have begun in the bytes of an earlier call.
    const qsizetype found =
        m_pending.indexOf(terminator, std::max<qsizetype>(0, before - terminator.size() + 1));
    if (found >= 0) {
        // Only what this call added is consumed. If "\r\n\r" was already pending and "\n" arrives,
        // found is before - 3, so 1 byte goes.
        bytes = bytes.sliced(found + terminator.size() - before);
        m_pending.truncate(found);
        return true;
    }
    bytes = bytes.sliced(taken.size());
    if (m_pending.size() > bound) {
        m_pending.clear();
        m_state = overflow;
    }
    return false;
}

void BodyLimit::skip(QByteArrayView &bytes)
{
    const qsizetype passed = qsizetype(std::min<qint64>(m_left, bytes.size()));
    bytes = bytes.sliced(passed);
    m_left -= passed;
}

void BodyLimit::headComplete()
{
    const QByteArray head = m_pending;
    m_pending.clear();
    m_state = State::Head;
    // Chunked coding is looked at first, so a content-length beside it is not read.
    if (headerValue(head, "transfer-encoding").toLower().contains("chunked")) {
        m_chunked = 0;
        m_state = State::ChunkLine;
        return;
    }
    const QByteArray length = headerValue(head, "content-length");
    if (length.isNull())
        return;
    bool ok = false;
    const qint64 bytes = length.toLongLong(&ok);
    // toLongLong() would accept a sign, so "+5" or "-1" has to be caught here. With digits alone,
    // a failed conversion can only mean overflow.
    if (!allOf(length, ::isdigit)) {
        m_state = State::Lost;
    } else if (!ok || bytes > m_max) {
        // Digits past the 64-bit range announce more than any limit.
        m_state = State::TooLarge;
    } else if (bytes > 0) {
        m_left = bytes;
        m_state = State::Body;
    }
}

void BodyLimit::chunkLineComplete()
{
    const qsizetype extension = m_pending.indexOf(';');
    const QByteArray size = (extension < 0 ? m_pending : m_pending.left(extension)).trimmed();
    m_pending.clear();
    bool ok = false;
    const qint64 bytes = size.toLongLong(&ok, 16);
    if (!allOf(size, ::isxdigit)) {
        m_state = State::Lost;
    } else if (!ok || bytes > m_max - m_chunked) {
        m_state = State::TooLarge;
    } else if (bytes == 0) {
        m_state = State::Trailer;
    } else {
        m_chunked += bytes;
        m_left = bytes;
        m_state = State::ChunkData;
    }
}
