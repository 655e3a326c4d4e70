#pragma once

#include <QString>

// A loopback port that refuses every connection for as long as this lives: the socket is bound, so no
// server of the tests (nor of a suite running beside them) can be given the port, but never listens. A
// port that was merely free a moment ago may already be another scripted server's.
class RefusedPort
{
public:
    RefusedPort();
    ~RefusedPort();
    RefusedPort(const RefusedPort &) = delete;
    RefusedPort &operator=(const RefusedPort &) = delete;

    quint16 port() const { return number; }
    // "http://127.0.0.1:<port>"
    QString url() const;

private:
    int descriptor = -1;
    quint16 number = 0;
};
