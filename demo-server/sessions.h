#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

// Bearer tokens of signed-in users.
class SessionStore
{
public:
    struct Session
    {
        int user = 0; // index into the scenario's users
        QString client;
        qint64 createdAt = 0;
    };

    // A fresh random token for the user; the store keeps only its digest.
    QString issue(int user, const QString &client, qint64 nowMs);
    std::optional<Session> find(const QString &token) const;
    bool revoke(const QString &token);
    int revokeAll();
    int count() const { return int(m_sessions.size()); }

private:
    QHash<QByteArray, Session> m_sessions; // by SHA-256 of the token
};

namespace sessions {

// 32 bytes from the system's secure random source, as base64url without padding.
QString newToken();
// Compares without stopping at the first difference, so timing tells nothing.
bool constantTimeEquals(const QByteArray &a, const QByteArray &b);
QByteArray digest(const QString &secret);

} // namespace sessions
