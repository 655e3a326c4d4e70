#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Follows the requests of one connection in the order their bytes arrive and
// tells when a body goes past the limit: from the request's head when it
// announces its length, and for a chunked body as soon as the announced chunks
// pass it. It keeps no body byte, so a refusal can come before anything holds
// the body. Bytes it cannot follow (a malformed head or chunk line) end its
// watch: the toolkit's parser refuses such a connection itself.
class BodyLimit
{
public:
    explicit BodyLimit(qint64 maxBodyBytes) : m_max(maxBodyBytes) {}

    // The next bytes of the connection; false once a request is too large.
    bool feed(QByteArrayView bytes);

private:
    enum class State { Head, Body, ChunkLine, ChunkData, ChunkEnd, Trailer, TooLarge, Lost };

    void headComplete();
    void chunkLineComplete();
    // Collects a line, or a head up to its blank line, without the terminator; true once it is whole. Past
    // the bound the watch goes to `overflow`.
    bool collect(QByteArrayView &bytes, QByteArrayView terminator, qsizetype bound, State overflow);
    void skip(QByteArrayView &bytes);

    const qint64 m_max;
    State m_state = State::Head;
    QByteArray m_pending; // the head or line collected so far
    qint64 m_left = 0;    // bytes of the body or chunk still to pass
    qint64 m_chunked = 0; // announced bytes of the current chunked body
};
