#pragma once

#include "apiclient.h"

#include <QByteArray>
#include <QList>

#include <mutex>

// Keeps every piece of a body as it was handed over. It refuses the piece
// that takes it past `acceptedBytes` (none when negative), and finishes only
// on a JSON object, as a reader of documents would. Filled on one thread and
// read on another (a poller's and a test's), so it is guarded throughout.
class RecordingReader : public AnswerReader
{
public:
    explicit RecordingReader(qsizetype acceptedBytes = -1);

    bool read(const char *data, qsizetype size) override;
    bool finish() override;

    QList<QByteArray> pieces() const;
    QByteArray body() const;
    // Whether finish() was called, whatever it gave.
    bool finishCalled() const;

private:
    mutable std::mutex m_mutex;
    const qsizetype m_acceptedBytes;
    QList<QByteArray> m_pieces;
    qsizetype m_bytes = 0;
    bool m_finishCalled = false;
};
