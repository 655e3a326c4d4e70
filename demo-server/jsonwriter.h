#pragma once

#include <QByteArray>
#include <QString>

// Writes compact JSON text straight into bytes. The large documents are built
// with it instead of QJsonObject, which costs an allocation per member.
class JsonWriter
{
public:
    explicit JsonWriter(qsizetype reserve = 0);

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // Member name of the next value; `name` is plain ASCII needing no escapes.
    JsonWriter &key(const char *name);

    void value(int number);
    void value(qint64 number);
    void value(double number);
    void value(bool flag);
    void value(const QString &text);
    void value(const char *asciiText);
    void null();
    // A value that is already JSON text, such as a string from quoted().
    void raw(const QByteArray &json);
    // A time text of the server's clock, or null for 0 (never).
    void time(qint64 msSinceEpoch);

    QByteArray take();

    // A JSON string literal with its quotes, for texts written many times.
    static QByteArray quoted(const QString &text);

private:
    void separate();
    // A value that holds others: an object or an array.
    void open(char bracket);
    void close(char bracket);
    char *room(qsizetype bytes);
    void put(const char *bytes, qsizetype size);
    void put(char c);
    void putInteger(qint64 number);
    void putEscaped(const char *text, qsizetype size);

    // Written by hand into a buffer that only grows: QByteArray::append is
    // slow for the many small pieces of a document in Qt 6.4.
    QByteArray m_out;
    char *m_data = nullptr;
    qsizetype m_size = 0;
    bool m_first = true;
    bool m_afterKey = false;
};
