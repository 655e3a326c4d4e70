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
const QString TreePath = QStringLiteral("/api/tree/status");
const char *const NoAnswerText = "Kan inte nå servern: %1";
const char *const InvalidAnswerText = "Ogiltigt svar från servern";
const char *const HttpStatusText = "HTTP %1";
const char *const DeadlineText = "inget fullständigt svar inom %1 sekunder";
const char *const TooLargeText = "Svaret från servern är för stort (mer än %1 MiB)";
// Checks for a stop asked for from another thread while a call waits.
constexpr int CancelCheckMs = 50;
// What a streamed answer may hold in the reply before its reader takes it.
constexpr qint64 StreamedPieceBytes = 1024 * 1024;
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

// The backslashes just before `at`, back to `from` at most. Inline: it runs
// at every quote of a whole tree, and a call there costs a fifth of the count.
inline qsizetype backslashesBefore(const char *at, const char *from)
{
    const char *run = at;
    while (run > from && run[-1] == '\\')
        --run;
    return at - run;
}

// Where the string that goes on at `from` ends: just past its closing quote,
// or null when it goes on past `end`.
const char *stringEnd(const char *from, const char *end)
{
    while (from < end) {
        const auto *quote = static_cast<const char *>(std::memchr(from, '"', size_t(end - from)));
        if (!quote)
            return nullptr;
        if (backslashesBefore(quote, from) % 2 == 0)
            return quote + 1;
        from = quote + 1;
    }
    return nullptr;
}

// The values and containers of a JSON text, counted from its structure
// outside strings: each value follows an opening bracket, a comma or a colon.
// The text may come in pieces cut anywhere, inside a string or an escape too.
class JsonShapeCounter
{
public:
    void add(const char *data, qsizetype size);
    qint64 bytes() const { return m_bytes; }
    // Whether reading the text so far costs memory in proportion to its size,
    // and its containers take at least `bytesPerContainer` on average.
    bool isAffordable(qint64 bytesPerContainer) const;

private:
    const char *resumeString(const char *from, const char *end);
    void noteCutString(const char *from, const char *end);

    qint64 m_values = 0;
    qint64 m_containers = 0;
    qint64 m_bytes = 0;
    // The last piece ended inside a string, and maybe on a backslash that
    // escapes the first byte of the next.
    bool m_inString = false;
    bool m_escaped = false;
};

void JsonShapeCounter::add(const char *data, qsizetype size)
{
    // Counted in locals, and the cut-off state kept out of the loop: a whole
    // tree is counted as fast as a single scan allows.
    qint64 values = 0;
    qint64 containers = 0;
    const char *const end = data + size;
    const char *c = m_inString ? resumeString(data, end) : data;
    while (c < end) {
        switch (*c++) {
        case '"':
            if (const char *const close = stringEnd(c, end)) {
                c = close;
            } else {
                noteCutString(c, end);
                c = end;
            }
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
    m_values += values;
    m_containers += containers;
    m_bytes += size;
}

// Goes on with the string the last piece cut off; returns where it ends.
const char *JsonShapeCounter::resumeString(const char *from, const char *end)
{
    if (from == end)
        return end;
    if (m_escaped) {
        m_escaped = false;
        ++from;
    }
    if (const char *const close = stringEnd(from, end)) {
        m_inString = false;
        return close;
    }
    noteCutString(from, end);
    return end;
}

// The string scanned from `from` goes on past `end`; whether `end` splits an
// escape shows in the backslashes before it.
void JsonShapeCounter::noteCutString(const char *from, const char *end)
{
    m_inString = true;
    m_escaped = backslashesBefore(end, from) % 2 == 1;
}

bool JsonShapeCounter::isAffordable(qint64 bytesPerContainer) const
{
    const qint64 cost = m_values * ValueReadCost + m_containers * ContainerReadCost;
    if (cost > FreeReadCost + MaxReadCostPerByte * m_bytes)
        return false;
    return m_containers * bytesPerContainer <= FreeReadCost + m_bytes;
}

bool isAffordable(const QByteArray &json, qint64 bytesPerContainer = 0)
{
    JsonShapeCounter shape;
    shape.add(json.constData(), json.size());
    return shape.isAffordable(bytesPerContainer);
}

// Hands a body on to a reader as it arrives, and refuses it as soon as its
// structure so far costs more than its bytes so far allow: a tree of millions
// of empty objects is stopped within its first megabyte.
class BoundedReader : public AnswerReader
{
public:
    BoundedReader(AnswerReader &reader, qint64 bytesPerContainer)
        : m_reader(reader), m_bytesPerContainer(bytesPerContainer)
    {}

    bool read(const char *data, qsizetype size) override
    {
        m_shape.add(data, size);
        return m_shape.isAffordable(m_bytesPerContainer) && m_reader.read(data, size);
    }

    // An empty body is no document.
    bool finish() override
    {
        return m_shape.bytes() > 0 && m_shape.isAffordable(m_bytesPerContainer) && m_reader.finish();
    }

private:
    AnswerReader &m_reader;
    const qint64 m_bytesPerContainer;
    JsonShapeCounter m_shape;
};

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

bool isSuccess(int status)
{
    return status >= 200 && status < 300;
}

// One reply waited for on the calling thread, and what ended it early: the
// deadline, the size bound, a cancel, or the reader refusing the body. A
// successful body goes to the reader, if there is one, as it arrives; any
// other is kept for its error text.
class PendingAnswer
{
public:
    PendingAnswer(std::unique_ptr<QNetworkReply> reply, qint64 maxBytes, AnswerReader *streamed);
    PendingAnswer(const PendingAnswer &) = delete;
    PendingAnswer &operator=(const PendingAnswer &) = delete;

    void wait(const std::function<bool()> &cancelled);
    // Reads the rest of the answer and throws the error it came to, if any.
    void end();
    int status() const { return m_status; }
    const QByteArray &body() const { return m_body; }

private:
    void checkSize(qint64 bytes);
    void passOn();
    void throwOnFailure(const QString &description) const;

    std::unique_ptr<QNetworkReply> m_reply;
    const qint64 m_maxBytes;
    AnswerReader *const m_streamed;
    bool m_pastDeadline = false;
    bool m_tooLarge = false;
    bool m_refused = false;
    int m_httpStatus = 0;
    int m_status = 0;
    QByteArray m_body;
};

PendingAnswer::PendingAnswer(std::unique_ptr<QNetworkReply> reply, qint64 maxBytes, AnswerReader *streamed)
    : m_reply(std::move(reply)), m_maxBytes(maxBytes), m_streamed(streamed)
{
    QNetworkReply *const pending = m_reply.get();
    // The reply keeps every byte until it is read, so an endless answer would
    // take all memory; the announced and the received size are both checked.
    QObject::connect(pending, &QNetworkReply::metaDataChanged, pending, [this]() {
        checkSize(m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    });
    QObject::connect(pending, &QNetworkReply::downloadProgress, pending,
                     [this](qint64 received, qint64) { checkSize(received); });
    if (m_streamed) {
        // The reply stops taking bytes from the server while it holds this many, so that however fast the
        // server sends, no more of the answer waits in memory than the reader is about to take.
        pending->setReadBufferSize(StreamedPieceBytes);
        QObject::connect(pending, &QNetworkReply::readyRead, pending, [this]() { passOn(); });
    }
}

void PendingAnswer::wait(const std::function<bool()> &cancelled)
{
    QNetworkReply *const pending = m_reply.get();
    QEventLoop loop;
    QObject::connect(pending, &QNetworkReply::finished, &loop, &QEventLoop::quit);

    // The transfer time-out counts only silence: a server that sends a byte
    // now and then would hold the caller for ever without a bound on the whole.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, pending, [this, pending]() {
        m_pastDeadline = true;
        pending->abort();
    });
    deadline.start(ApiClient::RequestDeadlineMs);

    QTimer cancelCheck;
    if (cancelled) {
        QObject::connect(&cancelCheck, &QTimer::timeout, pending, [pending, &cancelled]() {
            if (cancelled())
                pending->abort();
        });
        cancelCheck.start(CancelCheckMs);
    }

    if (!pending->isFinished() && !(cancelled && cancelled()))
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!pending->isFinished())
        pending->abort();
}

void PendingAnswer::checkSize(qint64 bytes)
{
    if (bytes > m_maxBytes && !m_tooLarge) {
        m_tooLarge = true;
        m_reply->abort();
    }
}

// Hands what the reply holds to the reader, so that the reply never holds
// more than one piece; a refused piece ends the reply at once.
void PendingAnswer::passOn()
{
    // An aborted reply is closed, and reading it would make Qt warn.
    if (!m_streamed || m_refused || !m_reply->isOpen())
        return;
    if (!isSuccess(m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()))
        return;
    const QByteArray piece = m_reply->readAll();
    if (!piece.isEmpty() && !m_streamed->read(piece.constData(), piece.size())) {
        m_refused = true;
        m_reply->abort();
    }
}

void PendingAnswer::end()
{
    const QNetworkReply::NetworkError error = m_reply->error();
    if (!isTransportError(error))
        passOn();
    m_httpStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    m_status = isTransportError(error) ? 0 : m_httpStatus;
    const QString description = m_pastDeadline
                                    ? QString::fromUtf8(DeadlineText).arg(ApiClient::RequestDeadlineMs / 1000)
                                    : m_reply->errorString();
    m_body = m_reply->isOpen() ? m_reply->readAll() : QByteArray();
    m_reply.reset();
    throwOnFailure(description);
}

void PendingAnswer::throwOnFailure(const QString &description) const
{
    if (m_tooLarge) {
        const QString message = QString::fromUtf8(TooLargeText).arg(m_maxBytes / ApiClient::MiB);
        if (m_httpStatus == 401)
            throw AuthError(401, message);
        throw ApiError(m_httpStatus, message);
    }
    // The refusal ended the reply as an abort does; it is no fault of the connection.
    if (m_refused)
        throw ApiError(m_httpStatus, QString::fromUtf8(InvalidAnswerText));
    if (m_status == 0)
        throw ApiError(0, QString::fromUtf8(NoAnswerText).arg(description));
    if (m_status == 401)
        throw AuthError(401, errorText(401, m_body));
    // Beside the errors, a redirect that was not followed (no Location, or to
    // another origin) carries no answer of its own.
    if (m_status >= 300)
        throw ApiError(m_status, errorText(m_status, m_body));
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
    return send({method, path, body, contentType, query, authenticated}, false, {maxAnswerBytes}, nullptr);
}

void ApiClient::setCancelCheck(std::function<bool()> cancelled)
{
    m_cancelled = std::move(cancelled);
}

std::unique_ptr<QNetworkReply> ApiClient::start(const Call &call)
{
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();

    QUrl url(m_baseUrl + call.path, QUrl::TolerantMode);
    if (!call.query.isEmpty())
        url.setQuery(call.query);
    QNetworkRequest request(url);
    request.setTransferTimeout(TransferTimeoutMs);
    // The toolkit's default follows a redirect to another host or port and
    // takes the Authorization header along; the token is for the base URL only.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    if (call.authenticated && !m_token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    if (!call.body.isEmpty() && !call.contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, call.contentType);
    return std::unique_ptr<QNetworkReply>(call.method == Post ? m_network->post(request, call.body)
                                                              : m_network->get(request));
}

ApiClient::Answer ApiClient::exchange(const Call &call, qint64 maxAnswerBytes, AnswerReader *streamed)
{
    PendingAnswer pending(start(call), maxAnswerBytes, streamed);
    pending.wait(m_cancelled);
    pending.end();
    return {pending.status(), pending.body()};
}

QJsonObject ApiClient::send(const Call &call, bool documentRequired, const AnswerBound &bound,
                            int *answerStatus)
{
    const Answer answer = exchange(call, bound.bytes, nullptr);
    if (answerStatus)
        *answerStatus = answer.status;
    if (answer.body.isEmpty()) {
        if (documentRequired)
            throw ApiError(answer.status, QString::fromUtf8(InvalidAnswerText));
        return {};
    }
    if (!isAffordable(answer.body, bound.bytesPerObject))
        throw ApiError(answer.status, QString::fromUtf8(InvalidAnswerText));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(answer.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw ApiError(answer.status, QString::fromUtf8(InvalidAnswerText));
    return document.object();
}

QJsonObject ApiClient::login(const QString &username, const QString &password, const QString &client)
{
    const QJsonObject credentials{{QStringLiteral("username"), username},
                                  {QStringLiteral("password"), password},
                                  {QStringLiteral("client"), client}};
    int status = 0;
    const QJsonObject answer =
        send({Post, QStringLiteral("/api/auth/login"), compactJson(credentials), JsonContentType, {}, false},
             false, {SmallAnswerBytes}, &status);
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
    return send({Get, QStringLiteral("/api/status")}, true, {StatusAnswerBytes}, nullptr);
}

QJsonObject ApiClient::treeStatus()
{
    return send({Get, TreePath}, true, {TreeAnswerBytes, TreeBytesPerObject}, nullptr);
}

void ApiClient::treeStatus(AnswerReader &reader)
{
    BoundedReader bounded(reader, TreeBytesPerObject);
    const Answer answer = exchange({Get, TreePath}, TreeAnswerBytes, &bounded);
    if (!bounded.finish())
        throw ApiError(answer.status, QString::fromUtf8(InvalidAnswerText));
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
