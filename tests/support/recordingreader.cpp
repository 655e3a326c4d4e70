/*
 * Records the pieces of a body under a mutex, so one thread can feed it while another looks on.
 */
#include "recordingreader.h"

#include <QJsonDocument>

RecordingReader::RecordingReader(qsizetype acceptedBytes) : m_acceptedBytes(acceptedBytes) {}

bool RecordingReader::read(const char *data, qsizetype size)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_pieces.append(QByteArray(data, size));
    m_bytes += size;
    // The limit itself is still accepted: with 10, pieces of 6 and 4 pass and one more byte is
    // refused, though it is recorded too.
    return m_acceptedBytes < 0 || m_bytes <= m_acceptedBytes;
}

bool RecordingReader::finish()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_finishCalled = true;
    return QJsonDocument::fromJson(m_pieces.join()).isObject();
}

QList<QByteArray> RecordingReader::pieces() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_pieces;
}

QByteArray RecordingReader::body() const
{
    // No lock here: pieces() takes the mutex, which is not recursive.
    return pieces().join();
}

bool RecordingReader::finishCalled() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_finishCalled;
}
