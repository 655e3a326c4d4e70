/*
 * Issues, looks up and revokes bearer tokens without keeping them. issue() hands out the token
 * once and files the session under its SHA-256 digest; find() and revoke() hash what the client
 * presents and look for that digest. Sessions have no expiry here, so they last until revoked.
 */
#include "sessions.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace sessions {

QString newToken()
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray bytes(reinterpret_cast<const char *>(words), sizeof words);
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    // Only a length difference ends the comparison early; digests from digest() are 32 bytes each,
    // so they get past this check.
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

QByteArray digest(const QString &secret)
{
    return QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256);
}

} // namespace sessions

QString SessionStore::issue(int user, const QString &client, qint64 nowMs)
{
    const QString token = sessions::newToken();
    m_sessions.insert(sessions::digest(token), {user, client, nowMs});
    return token;
}

std::optional<SessionStore::Session> SessionStore::find(const QString &token) const
{
    if (token.isEmpty())
        return std::nullopt;
    // Looking up the digest, not the token, keeps the hash table's early-exit
    // comparisons from telling anything about the token itself.
    const QByteArray key = sessions::digest(token);
    const auto it = m_sessions.constFind(key);
    if (it == m_sessions.constEnd() || !sessions::constantTimeEquals(it.key(), key))
        return std::nullopt;
    return it.value();
}

// False means that no session had this token, for instance because it was already revoked.
bool SessionStore::revoke(const QString &token)
{
    return m_sessions.remove(sessions::digest(token)) > 0;
}

int SessionStore::revokeAll()
{
    // The count has to be taken before clear() empties the table.
    const int count = int(m_sessions.size());
    m_sessions.clear();
    return count;
}
