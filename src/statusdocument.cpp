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

// A problem's ids as sent; absent until a member names them.
struct SentIds
{
    QJsonValue host{QJsonValue::Undefined};
    QJsonValue plugin{QJsonValue::Undefined};
    QJsonValue port{QJsonValue::Undefined};
};

QString keyOf(const SentIds &ids)
{
    QString key;
    key.reserve(24);
    keyPart(ids.host, key);
    key += QLatin1Char(':');
    keyPart(ids.plugin, key);
    key += QLatin1Char(':');
    keyPart(ids.port, key);
    return key;
}

// An id as the tree's records hold it: a whole number, 0 for none.
int problemId(const QJsonValue &id)
{
    if (id.isString())
        return id.toString().toInt();
    return id.toInt(0);
}

void readMember(const QString &key, const QJsonValue &value, StatusProblem &problem, SentIds &ids)
{
    if (key == QLatin1String("status"))
        problem.status = value.toString();
    else if (key == QLatin1String("acknowledged"))
        problem.acknowledged = value.toBool();
    else if (key == QLatin1String("dnd"))
        problem.dnd = value.toBool();
    else if (key == QLatin1String("hard"))
        problem.hard = value.toBool();
    else if (key == QLatin1String("host_id"))
        ids.host = value;
    else if (key == QLatin1String("plugin_id"))
        ids.plugin = value;
    else if (key == QLatin1String("port_id"))
        ids.port = value;
    else if (key == QLatin1String("host_name") && value.isString())
        problem.hostName = value.toString();
    else if (key == QLatin1String("plugin_name"))
        problem.pluginName = value.toString();
    else if (key == QLatin1String("port_name"))
        problem.portName = value.toString();
}

} // namespace

StatusProblem StatusProblem::fromJson(const QJsonValue &element)
{
    const QJsonObject object = element.toObject();
    StatusProblem problem;
    SentIds ids;
    // One walk over the members: looking every field up would search the keys once for each, which
    // for the tens of thousands of problems of a large site costs more than the walk.
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        readMember(it.key(), it.value(), problem, ids);
    problem.alarmKey = keyOf(ids);
    problem.hostId = problemId(ids.host);
    problem.pluginId = problemId(ids.plugin);
    problem.portId = problemId(ids.port);
    return problem;
}

StatusDocument StatusDocument::fromJson(const QJsonObject &document)
{
    StatusDocument read;
    read.status = document.value(QLatin1String("status")).toString(read.status);
    const QJsonValue version = document.value(QLatin1String("server_version"));
    if (!version.isUndefined() && !version.isNull())
        read.serverVersion = version.toVariant().toString();
    read.serverTime = document.value(QLatin1String("server_time")).toString();
    read.counts = countsOf(document.value(QLatin1String("summary")).toObject());
    const QJsonArray problems = document.value(QLatin1String("problems")).toArray();
    read.problems.reserve(problems.size());
    for (const QJsonValue &element : problems)
        read.problems.append(StatusProblem::fromJson(element));
    return read;
}
