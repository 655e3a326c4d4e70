#include "apiclient.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstring>

namespace {

constexpr int TransferTimeoutMs = 10000;
const QByteArray JsonContentType = "application/json";
const QByteArray FormContentType = "application/x-www-form-urlencoded";
const QByteArray Post = "POST";
const QByteArray Get = "GET";
const char *const NoAnswerText = "Kan inte nå servern: %1";
const char *const InvalidAnswerText = "Ogiltigt svar från servern";
const char *const HttpStatusText = "HTTP %1";
const char *const DeadlineText = "inget fullständigt svar inom %1 sekunder";
const char *const TooLargeText = "Svaret från servern är för stort (mer än %1 MiB)";
// Checks for a stop asked for from another thread while a call waits.
constexpr int CancelCheckMs = 50;
// A server's error text goes into one status-bar line or one message box;
// anything longer is not meant for a person.
constexpr int MaxErrorTextChars = 500;

// What reading an answer costs beyond its bytes, estimated before reading:
// every value takes an entry in its container, every object or array a block
// of its own (and, in the tree or the alarm log, a row). Tens of millions of
// empty objects fit under any sensible byte bound.
constexpr qint64 ValueReadCost = 16;
constexpr qint64 ContainerReadCost = 128;
// An answer may cost this many times its size, beyond an allowance for short
// answers made of little else than structure. A realistic tree costs about 2,
// a metric series about 6.
constexpr qint64 MaxReadCostPerByte = 8;
constexpr qint64 FreeReadCost = qint64(1) << 20;

// Where the string that starts after `from` ends: just past its closing
// quote, or at `end`.
const char *stringEnd(const char *from, const char *end)
{
    while (from < end) {
        const auto *quote = static_cast<const char *>(std::memchr(from, '"', size_t(end - from)));
        if (!quote)
            return end;
        const char *escape = quote;
        while (escape > from && escape[-1] == '\\')
            --escape;
        if ((quote - escape) % 2 == 0)
            return quote + 1;
        from = quote + 1;
    }
    return end;
}

// The values and containers of `json`, counted from its structure outside
// strings: each value follows an opening bracket, a comma or a colon.
struct JsonShape
{
    qint64 values = 0;
    qint64 containers = 0;
};

JsonShape shapeOf(const QByteArray &json)
{
    qint64 values = 0;
    qint64 containers = 0;
    const char *c = json.constData();
    const char *const end = c + json.size();
    while (c < end) {
        switch (*c++) {
        case '"':
            c = stringEnd(c, end);
            break;
        case '{':
        case '[':
            ++containers;
            ++values;
            break;
        case ',':
        case ':':
            ++values;
            break;
        default:
            break;
        }
    }
    return {values, containers};
}

// Whether reading `json` costs memory in proportion to its size, and its
// containers take at least `bytesPerContainer` on average.
bool isAffordable(const QByteArray &json, qint64 bytesPerContainer = 0)
{
    const JsonShape shape = shapeOf(json);
    const qint64 cost = shape.values * ValueReadCost + shape.containers * ContainerReadCost;
    if (cost > FreeReadCost + MaxReadCostPerByte * json.size())
        return false;
    return shape.containers * bytesPerContainer <= FreeReadCost + json.size();
}

QString errorText(int status, const QByteArray &body)
{
    const QJsonDocument document = isAffordable(body) ? QJsonDocument::fromJson(body) : QJsonDocument();
    if (document.isObject()) {
        const QString error = document.object().value(QLatin1String("error")).toString();
        if (error.size() > MaxErrorTextChars)
            return error.left(MaxErrorTextChars) + QChar(0x2026);
        if (!error.isEmpty())
            return error;
    }
    return QString::fromUtf8(HttpStatusText).arg(status);
}

// Errors of the connection itself (closed, timed out, redirect refused or
// endless) can come after a status line: the reply then still carries a
// status although no whole answer arrived.
bool isTransportError(QNetworkReply::NetworkError error)
{
    return error > QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError;
}

bool isUsableToken(const QString &token)
{
    return !token.isEmpty() && token.size() <= ApiClient::MaxTokenChars && ApiClient::fitsHeaderLine(token);
}

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// QUrlQuery keeps a literal '+' and any "%XX" of a value as they are, which a
// form decoder reads as a space or an escape; so every value goes in encoded.
void addItem(QUrlQuery &items, const QString &key, const QString &value)
{
    items.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
}

void addItem(QUrlQuery &items, const QString &key, int value)
{
    items.addQueryItem(key, QString::number(value));
}

} // namespace

ApiError::ApiError(int status, const QString &message)
    : std::runtime_error(message.toStdString()), status(status), message(message)
{}

ApiClient::ApiClient(QString baseUrl, QString token)
    : m_baseUrl(withoutTrailingSlashes(std::move(baseUrl))), m_token(std::move(token))
{}

ApiClient::ApiClient(const ServerAccess &access) : ApiClient(access.baseUrl, access.token) {}

QString ApiClient::withoutTrailingSlashes(QString url)
{
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

bool ApiClient::fitsHeaderLine(const QString &text)
{
    return std::none_of(text.cbegin(), text.cend(),
                        [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

ApiClient::~ApiClient() = default;

QJsonObject ApiClient::request(const QByteArray &method, const QString &path, const QByteArray &body,
                               const QByteArray &contentType, const QUrlQuery &query, bool authenticated,
                               qint64 maxAnswerBytes)
{
    return send(method, path, body, contentType, query, authenticated, false, {maxAnswerBytes}, nullptr);
}

void ApiClient::setCancelCheck(std::function<bool()> cancelled)
{
    m_cancelled = std::move(cancelled);
}

QJsonObject ApiClient::send(const QByteArray &method, const QString &path, const QByteArray &body,
                            const QByteArray &contentType, const QUrlQuery &query, bool authenticated,
                            bool documentRequired, const AnswerBound &bound, int *answerStatus)
{
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();

    QUrl url(m_baseUrl + path, QUrl::TolerantMode);
    if (!query.isEmpty())
        url.setQuery(query);
    QNetworkRequest request(url);
    request.setTransferTimeout(TransferTimeoutMs);
    // The toolkit's default follows a redirect to another host or port and
    // takes the Authorization header along; the token is for the base URL only.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    if (authenticated && !m_token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    if (!body.isEmpty() && !contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);

    std::unique_ptr<QNetworkReply> reply(method == Post ? m_network->post(request, body)
                                                        : m_network->get(request));
    QNetworkReply *const pending = reply.get();
    QEventLoop loop;
    QObject::connect(pending, &QNetworkReply::finished, &loop, &QEventLoop::quit);

    // The transfer time-out counts only silence: a server that sends a byte
    // now and then would hold the caller for ever without a bound on the whole.
    bool pastDeadline = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, pending, [pending, &pastDeadline]() {
        pastDeadline = true;
        pending->abort();
    });
    deadline.start(RequestDeadlineMs);

    // The reply keeps every byte until it is read, so an endless answer would
    // take all memory; the announced and the received size are both checked.
    bool tooLarge = false;
    const auto checkSize = [pending, &tooLarge, maxBytes = bound.bytes](qint64 bytes) {
        if (bytes > maxBytes && !tooLarge) {
            tooLarge = true;
            pending->abort();
        }
    };
    QObject::connect(pending, &QNetworkReply::metaDataChanged, pending, [pending, checkSize]() {
        checkSize(pending->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    });
    QObject::connect(pending, &QNetworkReply::downloadProgress, pending,
                     [checkSize](qint64 received, qint64) { checkSize(received); });

    QTimer cancelCheck;
    if (m_cancelled) {
        QObject::connect(&cancelCheck, &QTimer::timeout, pending, [this, pending]() {
            if (m_cancelled())
                pending->abort();
        });
        cancelCheck.start(CancelCheckMs);
    }

    if (!pending->isFinished() && !(m_cancelled && m_cancelled()))
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!pending->isFinished())
        pending->abort();

    const int httpStatus = pending->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    int status = isTransportError(pending->error()) ? 0 : httpStatus;
    const QString description =
        pastDeadline ? QString::fromUtf8(DeadlineText).arg(RequestDeadlineMs / 1000) : pending->errorString();
    // An aborted reply is closed, and reading it would make Qt warn.
    const QByteArray answer = pending->isOpen() ? pending->readAll() : QByteArray();
    reply.reset();

    if (tooLarge) {
        const QString message = QString::fromUtf8(TooLargeText).arg(bound.bytes / MiB);
        if (httpStatus == 401)
            throw AuthError(401, message);
        throw ApiError(httpStatus, message);
    }
    if (status == 0)
        throw ApiError(0, QString::fromUtf8(NoAnswerText).arg(description));
    if (status == 401)
        throw AuthError(401, errorText(401, answer));
    if (status >= 400)
        throw ApiError(status, errorText(status, answer));
    // A redirect that was not followed (no Location, or to another origin)
    // carries no answer of its own.
    if (status >= 300)
        throw ApiError(status, errorText(status, answer));
    if (answerStatus)
        *answerStatus = status;
    if (answer.isEmpty()) {
        if (documentRequired)
            throw ApiError(status, QString::fromUtf8(InvalidAnswerText));
        return {};
    }
    if (!isAffordable(answer, bound.bytesPerObject))
        throw ApiError(status, QString::fromUtf8(InvalidAnswerText));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(answer, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw ApiError(status, QString::fromUtf8(InvalidAnswerText));
    return document.object();
}

QJsonObject ApiClient::login(const QString &username, const QString &password, const QString &client)
{
    const QJsonObject credentials{{QStringLiteral("username"), username},
                                  {QStringLiteral("password"), password},
                                  {QStringLiteral("client"), client}};
    int status = 0;
    const QJsonObject answer = send(Post, QStringLiteral("/api/auth/login"), compactJson(credentials),
                                    JsonContentType, {}, false, false, {SmallAnswerBytes}, &status);
    const QString token = answer.value(QLatin1String("token")).toString();
    // Without a token there is no session; with line breaks or other control
    // characters it would end up inside the request's header lines.
    if (!isUsableToken(token))
        throw ApiError(status, QString::fromUtf8(InvalidAnswerText));
    m_token = token;
    return answer;
}

QJsonObject ApiClient::me()
{
    return request(Get, QStringLiteral("/api/auth/me"));
}

void ApiClient::logout()
{
    try {
        request(Post, QStringLiteral("/api/auth/logout"));
    } catch (const ApiError &) {
        // The token is dropped whatever the server says.
    }
    m_token.clear();
}

QJsonObject ApiClient::status()
{
    // An empty answer is no document: read as one, it would clear every alarm.
    return send(Get, QStringLiteral("/api/status"), {}, {}, {}, true, true, {StatusAnswerBytes}, nullptr);
}

QJsonObject ApiClient::treeStatus()
{
    return send(Get, QStringLiteral("/api/tree/status"), {}, {}, {}, true, true,
                {TreeAnswerBytes, TreeBytesPerObject}, nullptr);
}

QJsonObject ApiClient::alarmlog(int page, int limit, bool active, const QString &q)
{
    QUrlQuery items;
    addItem(items, QStringLiteral("page"), page);
    addItem(items, QStringLiteral("limit"), limit);
    if (active)
        addItem(items, QStringLiteral("active"), 1);
    if (!q.isEmpty())
        addItem(items, QStringLiteral("q"), q);
    return request(Get, QStringLiteral("/api/alarmlog"), {}, {}, items, true, AlarmLogAnswerBytes);
}

QJsonArray ApiClient::dndSessions()
{
    return request(Get, QStringLiteral("/api/dnd")).value(QLatin1String("sessions")).toArray();
}

QJsonObject ApiClient::metricLabels(int hostId, int pluginId, int portId)
{
    const QString path = portId != 0
                             ? QStringLiteral("/api/hosts/%1/switch-ports/%2/metrics").arg(hostId).arg(portId)
                             : QStringLiteral("/api/hosts/%1/plugins/%2/metrics").arg(hostId).arg(pluginId);
    return request(Get, path);
}

QJsonObject ApiClient::metricSeries(int hostId, int pluginId, int portId, const QString &label, int hours)
{
    const QString path =
        portId != 0 ? QStringLiteral("/api/hosts/%1/switch-ports/%2/metrics/data").arg(hostId).arg(portId)
                    : QStringLiteral("/api/hosts/%1/plugins/%2/metrics/data").arg(hostId).arg(pluginId);
    QUrlQuery items;
    addItem(items, QStringLiteral("label"), label);
    addItem(items, QStringLiteral("hours"), hours);
    return request(Get, path, {}, {}, items, true, SeriesAnswerBytes);
}

QJsonObject ApiClient::acknowledge(int hostId, int pluginId, int portId, const QString &comment)
{
    const QString path =
        portId != 0 ? QStringLiteral("/api/switch-ports/%1/acknowledge").arg(portId)
                    : QStringLiteral("/api/hosts/%1/plugins/%2/acknowledge").arg(hostId).arg(pluginId);
    QJsonObject body;
    if (!comment.isEmpty())
        body.insert(QStringLiteral("comment"), comment);
    return request(Post, path, compactJson(body), JsonContentType);
}

QJsonObject ApiClient::unacknowledge(int hostId, int pluginId, int portId)
{
    const QString path =
        portId != 0 ? QStringLiteral("/api/switch-ports/%1/acknowledge/clear").arg(portId)
                    : QStringLiteral("/api/hosts/%1/plugins/%2/acknowledge/clear").arg(hostId).arg(pluginId);
    return request(Post, path);
}

QJsonObject ApiClient::dndCreate(const QString &scope, int hostId, int pluginId, int portId, int minutes,
                                 const QString &reason)
{
    QUrlQuery form;
    addItem(form, QStringLiteral("scope"), scope);
    if (hostId != 0)
        addItem(form, QStringLiteral("host_id"), hostId);
    if (pluginId != 0)
        addItem(form, QStringLiteral("plugin_id"), pluginId);
    if (portId != 0)
        addItem(form, QStringLiteral("port_id"), portId);
    if (minutes != 0)
        addItem(form, QStringLiteral("minutes"), minutes);
    if (!reason.isEmpty())
        addItem(form, QStringLiteral("reason"), reason);
    return request(Post, QStringLiteral("/api/dnd"), form.toString(QUrl::FullyEncoded).toUtf8(),
                   FormContentType);
}

QJsonObject ApiClient::dndCancel(int id)
{
    return request(Post, QStringLiteral("/api/dnd/%1/cancel").arg(id));
}

QJsonObject ApiClient::recheckPlugin(int hostId, int pluginId)
{
    return request(Post, QStringLiteral("/api/hosts/%1/plugins/%2/recheck").arg(hostId).arg(pluginId));
}

QJsonObject ApiClient::recheckHost(int hostId)
{
    return request(Post, QStringLiteral("/api/hosts/%1/recheck").arg(hostId));
}
