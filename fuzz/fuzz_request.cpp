// The stand-in server's reading of request bodies, queries and path ids.
#include "requestinput.h"

#include <QByteArray>
#include <QUrlQuery>

#include <cstdint>

// Reads the same bytes as a request body, a query string and a path id, and drops every result, so
// an input only stands out by crashing or hanging the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Without a first byte there is no type to pick, and size - 1 would wrap round.
    if (size < 1)
        return 0;
    static const QByteArray types[] = {"application/json", "application/x-www-form-urlencoded",
                                       "application/json; charset=utf-8", "text/plain", ""};
    const QByteArray input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    // The first byte picks the content type: 7 % 5 = 2 gives the JSON type with a charset.
    const QByteArray &type = types[data[0] % 5];

    RequestFields::BodyError failure = RequestFields::BodyError::None;
    QString error;
    const RequestFields body = RequestFields::fromBody(input, type, &failure, &error);
    const RequestFields query = RequestFields::fromQuery(QUrlQuery(QString::fromUtf8(input)));
    for (const RequestFields *fields : {&body, &query}) {
        for (const char *key : {"scope", "host_id", "plugin_id", "port_id", "minutes", "reason", "comment",
                                "username", "password", "client", "page", "limit", "active", "q"}) {
            // Starts empty for each key, but the three typed reads below share it.
            QString fieldError;
            fields->has(key);
            fields->text(key, &fieldError);
            fields->integer(key, &fieldError);
            fields->flag(key, &fieldError);
        }
    }
    const QString text = QString::fromUtf8(input);
    requestinput::strictId(text);
    requestinput::strictInt(text);
    return 0;
}
