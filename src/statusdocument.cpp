/*
 * Turns the JSON object of a status answer into plain values, with a default for whatever is
 * missing or of the wrong type, so reading never fails. StatusDocument::fromJson takes the
 * top-level fields and counters and hands each element of the problems array to
 * StatusProblem::fromJson, which decodes the status word and flags and keeps the element. Ids,
 * names and the alarm key are worked out from that kept element on each call.
 */
#include "statusdocument.h"

#include <QJsonArray>

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// A summary counter: a JSON number that is a whole 32-bit value, else 0.
int counter(const QJsonObject &summary, QLatin1String name)
{
    const QJsonValue value = summary.value(name);
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // The range is checked before the cast, since converting a double that does not fit an int is
    // undefined. 3.0 gives 3, while 2.5 and 3000000000 give 0.
    if (number != std::floor(number) || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(number);
}

StatusCounts countsOf(const QJsonObject &summary)
{
    StatusCounts counts;
    counts.critical = counter(summary, QLatin1String("critical"));
    counts.warning = counter(summary, QLatin1String("warning"));
    counts.stale = counter(summary, QLatin1String("stale"));
    counts.ok = counter(summary, QLatin1String("ok"));
    counts.total = counter(summary, QLatin1String("total"));
    return counts;
}

// Appends the text form of one identifier of an alarm key.
void keyPart(const QJsonValue &id, QString &key)
{
    switch (id.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        key += QLatin1Char('-');
        return;
    case QJsonValue::Double: {
        // toInt gives 0 for fractions and for numbers outside the 32-bit range.
        char digits[16];
        // The longest int, -2147483648, takes 11 characters, so the buffer always suffices.
        // to_chars writes no terminating null, so the end pointer bounds the text.
        const auto end = std::to_chars(digits, digits + sizeof digits, id.toInt(0)).ptr;
        key += QLatin1String(digits, end);
        return;
    }
    case QJsonValue::Bool:
        key += id.toBool() ? QLatin1String("true") : QLatin1String("false");
        return;
    case QJsonValue::String:
        key += id.toString();
        return;
    case QJsonValue::Array:
    case QJsonValue::Object:
        return;
    }
}

// Host 12 and plugin 7 without a port give "12:7:-": a missing id still fills its place.
QString keyOf(const QJsonValue &host, const QJsonValue &plugin, const QJsonValue &port)
{
    QString key;
    key.reserve(24);
    keyPart(host, key);
    key += QLatin1Char(':');
    keyPart(plugin, key);
    key += QLatin1Char(':');
    keyPart(port, key);
    return key;
}

// An id as the tree's records hold it: a whole number, 0 for none.
int problemId(const QJsonValue &id)
{
    // An id sent as text counts too: "42" gives 42, and text that is no whole number gives 0.
    if (id.isString())
        return id.toString().toInt();
    return id.toInt(0);
}

} // namespace

StatusProblem StatusProblem::fromJson(const QJsonValue &element)
{
    StatusProblem problem;
    problem.element = element.toObject();
    const QJsonObject &object = problem.element;
    // Looked up by Latin-1 name: walking the members instead would make a string of every member's name.
    problem.status = object.value(QLatin1String("status")).toString();
    problem.acknowledged = object.value(QLatin1String("acknowledged")).toBool();
    problem.dnd = object.value(QLatin1String("dnd")).toBool();
    const QJsonValue hard = object.value(QLatin1String("hard"));
    // Only a missing member takes the default; an explicit null is not undefined and reads as
    // false through toBool.
    problem.hard = hard.isUndefined() || hard.toBool();
    return problem;
}

QString StatusProblem::alarmKey() const
{
    return keyOf(element.value(QLatin1String("host_id")), element.value(QLatin1String("plugin_id")),
                 element.value(QLatin1String("port_id")));
}

int StatusProblem::hostId() const
{
    return problemId(element.value(QLatin1String("host_id")));
}

int StatusProblem::pluginId() const
{
    return problemId(element.value(QLatin1String("plugin_id")));
}

int StatusProblem::portId() const
{
    return problemId(element.value(QLatin1String("port_id")));
}

QString StatusProblem::hostName() const
{
    // The question mark replaces a missing or non-text name; an empty name that was sent stays
    // empty.
    return element.value(QLatin1String("host_name")).toString(QStringLiteral("?"));
}

QString StatusProblem::pluginName() const
{
    return element.value(QLatin1String("plugin_name")).toString();
}

QString StatusProblem::portName() const
{
    return element.value(QLatin1String("port_name")).toString();
}

StatusDocument StatusDocument::fromJson(const QJsonObject &document)
{
    StatusDocument read;
    read.status = document.value(QLatin1String("status")).toString(read.status);
    const QJsonValue version = document.value(QLatin1String("server_version"));
    // Going through QVariant also accepts a version sent as a number: 3 becomes "3".
    if (!version.isUndefined() && !version.isNull())
        read.serverVersion = version.toVariant().toString();
    read.serverTime = document.value(QLatin1String("server_time")).toString();
    read.counts = countsOf(document.value(QLatin1String("summary")).toObject());
    const QJsonArray problems = document.value(QLatin1String("problems")).toArray();
    read.problems.reserve(problems.size());
    // An element that is no object is still appended, so the list has as many entries as the
    // array, in the same order.
    for (const QJsonValue &element : problems)
        read.problems.append(StatusProblem::fromJson(element));
    return read;
}
