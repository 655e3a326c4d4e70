#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <stdexcept>

class QNetworkAccessManager;
class QNetworkReply;

// A failed server call. `message` is the Swedish text the user sees; `status`
// is the HTTP status, or 0 when no HTTP answer arrived.
class ApiError : public std::runtime_error
{
public:
    ApiError(int status, const QString &message);

    int status;
    QString message;
};

// The server refused the bearer token (HTTP 401).
class AuthError : public ApiError
{
public:
    using ApiError::ApiError;
};

// What a client on another thread needs to be made: the server's base URL
// and the session's bearer token.
struct ServerAccess
{
    QString baseUrl;
    QString token;
};

// Takes an answer's body piece by piece as it arrives, so that a large answer
// is never held whole, neither as text nor as a parsed document.
class AnswerReader
{
public:
    virtual ~AnswerReader() = default;
    // The next bytes of the body. False when the body so far can be no valid
    // document: the call is abandoned as an invalid answer.
    virtual bool read(const char *data, qsizetype size) = 0;
    // The whole body has arrived; false when it does not make a valid document.
    virtual bool finish() = 0;
};

// Synchronous HTTP/JSON client of the monitoring server. Each call waits in a
// local event loop on the calling thread; a client serves only the thread that
// made its first request.
class ApiClient
{
public:
    ApiClient(QString baseUrl, QString token);
    explicit ApiClient(const ServerAccess &access);
    ~ApiClient();
    ApiClient(const ApiClient &) = delete;
    ApiClient &operator=(const ApiClient &) = delete;

    // Bound on one whole request, beside the transfer time-out that counts
    // only silence; the largest site's tree document takes far less.
    static constexpr int RequestDeadlineMs = 60000;
    // Bounds on one answer body, each fitting its endpoint's job; the error
    // names the bound in whole MiB.
    static constexpr qint64 MiB = 1024 * 1024;
    // Room for sites of two million rows: 80 000 hosts with ten checks and two
    // ports each send about 280 MB.
    static constexpr qint64 TreeAnswerBytes = 512 * MiB;
    // Room for every item of the largest site in alarm at once.
    static constexpr qint64 StatusAnswerBytes = 64 * MiB;
    // Room for the longest series a dialog draws, at any value precision.
    static constexpr qint64 SeriesAnswerBytes = 8 * MiB;
    // One page of the alarm log.
    static constexpr qint64 AlarmLogAnswerBytes = 4 * MiB;
    // Session, login, metric labels, do-not-disturb list and action answers.
    static constexpr qint64 SmallAnswerBytes = 2 * MiB;
    // Every object of the tree becomes a row, which costs far more than its
    // bytes; a realistic tree spends over 300 bytes on each.
    static constexpr qint64 TreeBytesPerObject = 64;
    // A login answer's token longer than this is no token.
    static constexpr int MaxTokenChars = 4096;

    const QString &baseUrl() const { return m_baseUrl; }
    const QString &token() const { return m_token; }

    // A server address as every request appends its path to it.
    static QString withoutTrailingSlashes(QString url);
    // Whether a text can go into a request's header line: line breaks or
    // other control characters would end it or start another.
    static bool fitsHeaderLine(const QString &text);

    QJsonObject request(const QByteArray &method, const QString &path, const QByteArray &body = {},
                        const QByteArray &contentType = {}, const QUrlQuery &query = {},
                        bool authenticated = true, qint64 maxAnswerBytes = SmallAnswerBytes);

    QJsonObject login(const QString &username, const QString &password, const QString &client);
    QJsonObject me();
    void logout();
    QJsonObject status();
    QJsonObject treeStatus();
    // The same answer handed to `reader` as it arrives; fails as the other does.
    void treeStatus(AnswerReader &reader);
    QJsonObject alarmlog(int page, int limit, bool active, const QString &q);
    QJsonArray dndSessions();
    QJsonObject metricLabels(int hostId, int pluginId, int portId);
    QJsonObject metricSeries(int hostId, int pluginId, int portId, const QString &label, int hours);
    QJsonObject acknowledge(int hostId, int pluginId, int portId, const QString &comment);
    QJsonObject unacknowledge(int hostId, int pluginId, int portId);
    QJsonObject dndCreate(const QString &scope, int hostId, int pluginId, int portId, int minutes,
                          const QString &reason);
    QJsonObject dndCancel(int id);
    QJsonObject recheckPlugin(int hostId, int pluginId);
    QJsonObject recheckHost(int hostId);

    // Asked every few milliseconds while a call waits (on the calling
    // thread); when it gives true the call is abandoned with an ApiError.
    void setCancelCheck(std::function<bool()> cancelled);

private:
    // What one answer may hold: its bytes, and the bytes each of its objects
    // and arrays takes on average at least (0: no such floor).
    struct AnswerBound
    {
        qint64 bytes;
        qint64 bytesPerObject = 0;
    };

    // Where one request goes and what it carries.
    struct Call
    {
        QByteArray method;
        QString path;
        QByteArray body = {};
        QByteArray contentType = {};
        QUrlQuery query = {};
        bool authenticated = true;
    };

    // A successful answer's status, and its body unless a reader took it.
    struct Answer
    {
        int status;
        QByteArray body;
    };

    std::unique_ptr<QNetworkReply> start(const Call &call);
    // Waits for the answer to `call` and throws on every way the exchange can
    // fail. With `streamed`, a successful body goes to it as it arrives.
    Answer exchange(const Call &call, qint64 maxAnswerBytes, AnswerReader *streamed);
    QJsonObject send(const Call &call, bool documentRequired, const AnswerBound &bound, int *answerStatus);

    QString m_baseUrl;
    QString m_token;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::function<bool()> m_cancelled;
};
