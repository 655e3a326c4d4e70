/*
 * Turns a request's body or query into named JSON values and reads them back by type. Form and
 * query fields are stored as strings while a JSON body keeps its types, so the typed getters
 * accept both shapes. Errors are passed out through a string that keeps its first message, which
 * lets a caller read several fields and check once at the end.
 */
#include "requestinput.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringDecoder>

#include <cmath>

namespace {

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool validUtf8(const QByteArray &bytes)
{
    // The error state is known only after decoding, so the text is produced and then dropped.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder(bytes);
    Q_UNUSED(decoded)
    return !decoder.hasError();
}

void setError(QString *error, const QString &text)
{
    // The first message wins, and a null pointer means the caller does not want one.
    if (error && error->isEmpty())
        *error = text;
}

QString mediaType(const QByteArray &contentType)
{
    // Parameters are cut off and case is ignored: "Application/JSON; charset=utf-8" becomes
    // "application/json". split() yields one empty part for an empty header, so first() has
    // something to return.
    return QString::fromLatin1(contentType.split(';').first().trimmed()).toLower();
}

} // namespace

RequestFields RequestFields::fromBody(const QByteArray &body, const QByteArray &contentType,
                                      BodyError *failure, QString *error)
{
    RequestFields fields;
    *failure = BodyError::None;
    if (body.isEmpty())
        return fields;

    const QString type = mediaType(contentType);
    if (type == QLatin1String("application/x-www-form-urlencoded")) {
        for (qsizetype i = 0; i < body.size(); ++i) {
            // fromPercentEncoding reports no errors, so escapes are checked first. "%4" at the end
            // and "%zz" are both refused.
            if (body[i] == '%' && (i + 2 >= body.size() || !isHex(body[i + 1]) || !isHex(body[i + 2]))) {
                *failure = BodyError::Malformed;
                setError(error, QStringLiteral("Ogiltigt formulär: felaktig %-kodning"));
                return fields;
            }
        }
        // Both forms are tested because "%FF" is plain ASCII as sent and becomes invalid only when
        // decoded.
        if (!validUtf8(body) || !validUtf8(QByteArray::fromPercentEncoding(body))) {
            *failure = BodyError::Malformed;
            setError(error, QStringLiteral("Ogiltigt formulär: texten är inte UTF-8"));
            return fields;
        }
        // QUrlQuery keeps "+" as it is; in a form it stands for a space.
        QByteArray spaced = body;
        // Done before decoding, while a literal plus is still "%2B": "a+b%2Bc" reads as "a b+c".
        spaced.replace('+', "%20");
        return fromQuery(QUrlQuery(QString::fromUtf8(spaced)));
    }
    // A body without a content type is taken as JSON.
    if (!type.isEmpty() && type != QLatin1String("application/json")) {
        *failure = BodyError::UnsupportedType;
        setError(error, QStringLiteral("Innehållstypen stöds inte: %1").arg(type));
        return fields;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *failure = BodyError::Malformed;
        setError(error, QStringLiteral("Ogiltig JSON: %1").arg(parseError.errorString()));
        return fields;
    }
    if (!document.isObject()) {
        *failure = BodyError::Malformed;
        setError(error, QStringLiteral("Ett JSON-objekt förväntas"));
        return fields;
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        fields.m_fields.insert(it.key(), it.value());
    return fields;
}

RequestFields RequestFields::fromQuery(const QUrlQuery &query)
{
    RequestFields fields;
    const auto items = query.queryItems(QUrl::FullyDecoded);
    for (const auto &[key, value] : items) {
        // The first of repeated names counts: "a=1&a=2" gives "1". Fields without a name are
        // dropped.
        if (!key.isEmpty() && !fields.m_fields.contains(key))
            fields.m_fields.insert(key, value);
    }
    return fields;
}

bool RequestFields::has(const char *key) const
{
    // A name that is not in the hash yields a default QJsonValue, which is null, so missing and
    // null look alike.
    const QJsonValue value = m_fields.value(QLatin1String(key));
    return !value.isUndefined() && !value.isNull();
}

QString RequestFields::text(const char *key, QString *error, const QString &fallback) const
{
    const QJsonValue value = m_fields.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (!value.isString()) {
        setError(error, QStringLiteral("Fältet \"%1\" ska vara en text").arg(QLatin1String(key)));
        return fallback;
    }
    return value.toString();
}

int RequestFields::integer(const char *key, QString *error, int fallback) const
{
    const QJsonValue value = m_fields.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return fallback;
    std::optional<int> number;
    if (value.isString()) {
        number = requestinput::strictInt(value.toString());
    } else if (value.isDouble()) {
        const double d = value.toDouble();
        // 3.0 passes and 3.5 does not. The range is tested before the cast, because converting a
        // double that does not fit an int is undefined.
        if (d == std::trunc(d) && std::fabs(d) <= 2147483647.0)
            number = int(d);
    }
    if (!number) {
        setError(error, QStringLiteral("Fältet \"%1\" ska vara ett heltal").arg(QLatin1String(key)));
        return fallback;
    }
    return *number;
}

bool RequestFields::flag(const char *key, QString *error, bool fallback) const
{
    const QJsonValue value = m_fields.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (value.isBool())
        return value.toBool();
    if (value.isString()) {
        const QString text = value.toString();
        if (text == QLatin1String("1") || text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("0") || text == QLatin1String("false"))
            return false;
    }
    setError(error, QStringLiteral("Fältet \"%1\" ska vara 1 eller 0").arg(QLatin1String(key)));
    return fallback;
}

namespace requestinput {

std::optional<int> strictId(QStringView segment)
{
    // "0" passes, but "007" and "-1" do not, so an id has one spelling. An empty segment gets past
    // this test and is refused by strictInt.
    if (segment.startsWith(QLatin1Char('-')) || (segment.size() > 1 && segment.front() == QLatin1Char('0')))
        return std::nullopt;
    return strictInt(segment);
}

std::optional<int> strictInt(QStringView text)
{
    const bool negative = text.startsWith(QLatin1Char('-'));
    const QStringView digits = negative ? text.mid(1) : text;
    // Ten digits are enough for 2147483647 and cannot overflow the 64-bit sum below. The limit
    // counts leading zeros too.
    if (digits.isEmpty() || digits.size() > 10)
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    value = negative ? -value : value;
    if (value > 2147483647 || value < -2147483648LL)
        return std::nullopt;
    return int(value);
}

} // namespace requestinput
