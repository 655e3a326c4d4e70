#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QString>
#include <QStringView>
#include <QUrlQuery>

#include <optional>

// The named fields of a request, from a JSON or form body or from the query.
class RequestFields
{
public:
    enum class BodyError { None, Malformed, UnsupportedType };

    // An empty body gives no fields whatever its type.
    static RequestFields fromBody(const QByteArray &body, const QByteArray &contentType, BodyError *failure,
                                  QString *error);
    static RequestFields fromQuery(const QUrlQuery &query);

    bool has(const char *key) const;
    // A missing or null field gives the fallback; a field of the wrong kind
    // sets `error` (if it is still empty) and gives the fallback too.
    QString text(const char *key, QString *error, const QString &fallback = QString()) const;
    int integer(const char *key, QString *error, int fallback = 0) const;
    bool flag(const char *key, QString *error, bool fallback = false) const;

private:
    QHash<QString, QJsonValue> m_fields;
};

namespace requestinput {

// A path segment holding an id: plain decimal digits without a sign or
// leading zeros, within the 32-bit range.
std::optional<int> strictId(QStringView segment);
// A whole number in decimal, optionally negative, within the 32-bit range.
std::optional<int> strictInt(QStringView text);

} // namespace requestinput
