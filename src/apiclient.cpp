#include "apiclient.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

constexpr int TransferTimeoutMs = 10000;
const QByteArray JsonContentType = "application/json";
const QByteArray FormContentType = "application/x-www-form-urlencoded";
const QByteArray Post = "POST";
const QByteArray Get = "GET";
const char *const NoAnswerText = "Kan inte nå servern: %1";
const char *const InvalidAnswerText = "Ogiltigt svar från servern";
const char *const HttpStatusText = "HTTP %1";

QString errorText(int status, const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        const QString error = document.object().value(QLatin1String("error")).toString();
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
    : m_baseUrl(std::move(baseUrl)), m_token(std::move(token))
{
    while (m_baseUrl.endsWith(QLatin1Char('/')))
        m_baseUrl.chop(1);
}

ApiClient::~ApiClient() = default;

QJsonObject ApiClient::request(const QByteArray &method, const QString &path, const QByteArray &body,
                               const QByteArray &contentType, const QUrlQuery &query, bool authenticated)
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
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (isTransportError(reply->error()))
        status = 0;
    const QString description = reply->errorString();
    // An aborted reply is closed, and reading it would make Qt warn.
    const QByteArray answer = reply->isOpen() ? reply->readAll() : QByteArray();
    reply.reset();

    if (status == 0)
        throw ApiError(0, QString::fromUtf8(NoAnswerText).arg(description));
    if (status == 401)
        throw AuthError(401, errorText(401, answer));
    if (status >= 400)
        throw ApiError(status, errorText(status, answer));
    if (answer.isEmpty())
        return {};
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
    const QJsonObject answer = request(Post, QStringLiteral("/api/auth/login"), compactJson(credentials),
                                       JsonContentType, {}, false);
    m_token = answer.value(QLatin1String("token")).toString();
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
    return request(Get, QStringLiteral("/api/status"));
}

QJsonObject ApiClient::treeStatus()
{
    return request(Get, QStringLiteral("/api/tree/status"));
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
    return request(Get, QStringLiteral("/api/alarmlog"), {}, {}, items);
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
    return request(Get, path, {}, {}, items);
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
