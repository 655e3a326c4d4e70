/*
 * Turns the state of a Simulation into the JSON texts of the API. Each document is written front
 * to back through a JsonWriter and handed over with take(); the simulation is only read. Scenario,
 * host states and rollup are joined by position: the same index names the same group, host or item
 * in each, while the ids in the output come from the entries themselves. Host names, item names
 * and outputs are stored as finished JSON and go in with raw(), which spares escaping them for
 * every document. The status document is the exception in shape, as it is made in two parts that
 * status() joins.
 */
#include "documents.h"

#include "jsonwriter.h"
#include "servertime.h"
#include "simulation.h"

#include <QStringMatcher>

#include <vector>

namespace documents {
namespace {

// The switch has no default, so a compiler can warn when a new scope is added without a word here.
// Until then such a scope would come out as "port".
const char *scopeWord(DndScope scope)
{
    switch (scope) {
    case DndScope::Host:
        return "host";
    case DndScope::Plugin:
        return "plugin";
    case DndScope::Port:
        break;
    }
    return "port";
}

// The key is written in either case, so a reader finds the member in every entry and tells absence
// by null.
void writeIdOrNull(JsonWriter &json, const char *key, bool present, int id)
{
    json.key(key);
    if (present)
        json.value(id);
    else
        json.null();
}

// A null and an empty QString both become null, so "" never appears for these members.
void writeTextOrNull(JsonWriter &json, const char *key, const QString &text)
{
    json.key(key);
    if (text.isEmpty())
        json.null();
    else
        json.value(text);
}

void writeSession(JsonWriter &json, const Simulation &simulation, const DndSession &session)
{
    const Scenario &scenario = simulation.scenario();
    const ScenarioHost &host = scenario.hosts.at(session.host);
    // A negative item means the session covers the host itself. Both plugin_id and port_id are
    // then null, and target_name repeats the host name.
    const Item *item = session.item >= 0 ? &simulation.items()[session.item] : nullptr;
    json.beginObject();
    json.key("id").value(session.id);
    json.key("scope").value(scopeWord(session.scope));
    json.key("host_id").value(host.id);
    // Arguments are evaluated before the call, so the id needs its own null test even though it is
    // not written when there is no item.
    writeIdOrNull(json, "plugin_id", item && !item->port, item ? item->id : 0);
    writeIdOrNull(json, "port_id", item && item->port, item ? item->id : 0);
    json.key("host_name").raw(simulation.hosts()[session.host].nameJson);
    json.key("target_name").raw(item ? item->nameJson : simulation.hosts()[session.host].nameJson);
    writeTextOrNull(json, "reason", session.reason);
    json.key("created_by").value(session.createdBy);
    json.key("created_at").time(session.createdAt);
    json.key("ends_at").time(session.endsAt);
    json.endObject();
}

} // namespace

QByteArray statusTail(const Simulation &simulation, const QString &serverVersion)
{
    const Rollup &rollup = simulation.rollup();
    const auto &items = simulation.items();
    const auto &hosts = simulation.hosts();
    const Scenario &scenario = simulation.scenario();

    // A starting size from the number of items that are not Ok: 1000 items with 990 Ok reserve
    // 4096 + 10 * 180 = 5896 bytes. The writer grows if the estimate is too low.
    JsonWriter json(4096 + qsizetype(rollup.total - rollup.counts[int(Status::Ok)]) * 180);
    // The caller writes "{" and "server_time" in front of this.
    json.key("status").value(status::word(rollup.overall));
    json.key("server_version").value(serverVersion);
    json.key("summary").beginObject();
    for (Status s :
         {Status::Ok, Status::Warning, Status::Critical, Status::Unknown, Status::Pending, Status::Stale})
        json.key(status::word(s)).value(rollup.counts[int(s)]);
    json.key("total").value(rollup.total);
    json.endObject();
    json.key("problems").beginArray();
    // rollup.problems holds positions in items, and their order is kept in the output.
    for (int i : rollup.problems) {
        const Item &item = items[i];
        json.beginObject();
        json.key("host_id").value(scenario.hosts.at(item.host).id);
        writeIdOrNull(json, "plugin_id", !item.port, item.id);
        writeIdOrNull(json, "port_id", item.port, item.id);
        json.key("host_name").raw(hosts[item.host].nameJson);
        json.key(item.port ? "port_name" : "plugin_name").raw(item.nameJson);
        json.key("status").value(status::word(item.status));
        json.key("hard").value(item.hard);
        json.key("acknowledged").value(item.acknowledged);
        // itemDnd holds the position of the session that covers the item, or a negative number
        // when none does. Position 0 is a real session, so the test is >= 0.
        json.key("dnd").value(rollup.itemDnd[i] >= 0);
        json.endObject();
    }
    json.endArray();
    // Closes the object whose "{" status() puts in front, so the tail alone is not valid JSON. The
    // writer adds no comma before the first member; status() supplies that one too.
    json.endObject();
    return json.take();
}

QByteArray status(const QByteArray &tail, qint64 nowMs)
{
    QByteArray out;
    // The fixed text takes 18 of the 40 extra bytes and leaves 22 for the time, so that the append
    // of a large tail need not reallocate.
    out.reserve(tail.size() + 40);
    out.append("{\"server_time\":\"");
    servertime::append(out, nowMs);
    out.append("\",");
    out.append(tail);
    return out;
}

QByteArray tree(const Simulation &simulation)
{
    const Rollup &rollup = simulation.rollup();
    const Scenario &scenario = simulation.scenario();
    const auto &items = simulation.items();
    const auto &hosts = simulation.hosts();
    const auto &dnd = simulation.activeDnd();

    JsonWriter json(qsizetype(items.size()) * 300 + qsizetype(hosts.size()) * 160 + 4096);
    json.beginObject();

    json.key("groups").beginArray();
    for (int g = 0; g < scenario.groups.size(); ++g) {
        const ScenarioGroup &group = scenario.groups.at(g);
        json.beginObject();
        json.key("id").value(group.id);
        // Parent id 0 stands for a group at the top level; group_id below treats 0 the same way
        // for a host without a group.
        writeIdOrNull(json, "parent_id", group.parentId != 0, group.parentId);
        json.key("name").value(group.name);
        json.key("status").value(status::word(rollup.groupStatus[g]));
        json.key("dnd").value(false);
        // bool() picks the overload that writes true or false; a masked number would otherwise be
        // written as digits.
        json.key("has_dnd").value(bool(rollup.groupFlags[g] & Rollup::HasDnd));
        json.key("has_acked").value(bool(rollup.groupFlags[g] & Rollup::HasAcked));
        json.endObject();
    }
    json.endArray();

    json.key("hosts").beginArray();
    for (int h = 0; h < int(hosts.size()); ++h) {
        const ScenarioHost &entry = scenario.hosts.at(h);
        json.beginObject();
        json.key("id").value(entry.id);
        json.key("name").raw(hosts[h].nameJson);
        json.key("address").raw(hosts[h].addressJson);
        writeIdOrNull(json, "group_id", entry.groupId != 0, entry.groupId);
        json.key("status").value(status::word(rollup.hostStatus[h]));
        json.key("dnd").value(bool(rollup.hostFlags[h] & Rollup::Dnd));
        json.key("has_dnd").value(bool(rollup.hostFlags[h] & Rollup::HasDnd));
        json.key("has_acked").value(bool(rollup.hostFlags[h] & Rollup::HasAcked));
        json.endObject();
    }
    json.endArray();

    // Serves checks and ports alike, so the two arrays differ only in the name of the id and of
    // the time member. It takes the position in items, not the item, because itemDnd is looked up
    // by that position.
    auto writeItem = [&](int i) {
        const Item &item = items[i];
        json.beginObject();
        json.key("host_id").value(scenario.hosts.at(item.host).id);
        json.key(item.port ? "port_id" : "plugin_id").value(item.id);
        json.key("name").raw(item.nameJson);
        json.key("status").value(status::word(item.status));
        json.key("output_text").raw(simulation.outputJson(item));
        // A time of 0 is written as null by JsonWriter::time().
        json.key(item.port ? "collected_at" : "last_success_at")
            .time(item.port ? item.collectedAt : item.lastSuccessAt);
        json.key("acknowledged").value(item.acknowledged);
        // The name is passed on only while the item is acknowledged, so a leftover ackBy does not
        // show.
        writeTextOrNull(json, "acknowledged_by_name", item.acknowledged ? item.ackBy : QString());
        json.key("dnd").value(rollup.itemDnd[i] >= 0);
        // The reason comes from the covering session. itemDnd and activeDnd() must therefore
        // belong to the same state, or the position would point at another session. A session
        // without a reason gives null although "dnd" is true.
        writeTextOrNull(json, "suppressed_reason",
                        rollup.itemDnd[i] >= 0 ? dnd.at(rollup.itemDnd[i]).reason : QString());
        json.key("hard").value(item.hard);
        json.key("consecutive_failures").value(item.failures);
        json.key("max_attempts").value(item.maxAttempts);
        json.endObject();
    };
    json.key("plugins").beginArray();
    for (const HostState &host : hosts) {
        // A host's items lie together, checks before ports, in half-open ranges. With firstItem 0,
        // firstPort 10 and endItem 12, items 0 to 9 go here and 10 and 11 to "ports". Equal bounds
        // mean the host has none of that kind.
        for (int i = host.firstItem; i < host.firstPort; ++i)
            writeItem(i);
    }
    json.endArray();
    json.key("ports").beginArray();
    for (const HostState &host : hosts) {
        for (int i = host.firstPort; i < host.endItem; ++i)
            writeItem(i);
    }
    json.endArray();

    json.endObject();
    return json.take();
}

// Needs query.limit of at least 1, as it is a divisor, and query.page of at least 1, as page 0
// would give a negative first position.
QByteArray alarmLog(const Simulation &simulation, const AlarmQuery &query)
{
    const auto &alarms = simulation.alarms();
    const auto &items = simulation.items();
    const Scenario &scenario = simulation.scenario();

    // A long log names the same hosts and checks over and over, so a search
    // looks at each host name and each distinct check or port name once, in
    // the order they lie in memory, and the alarms carry which ones they name.
    std::vector<bool> hostMatches, nameMatches;
    // Both tables stay empty without a search text, so the filter below must test query.q before
    // it indexes them.
    if (!query.q.isEmpty()) {
        const QStringMatcher matcher(query.q, Qt::CaseInsensitive);
        hostMatches.reserve(size_t(scenario.hosts.size()));
        for (const ScenarioHost &host : scenario.hosts)
            hostMatches.push_back(matcher.indexIn(host.name) >= 0);
        // Filled in the order of names(), because alarm.nameIndex is used as the position in this
        // table.
        nameMatches.reserve(size_t(simulation.names().size()));
        for (const QString &name : simulation.names())
            nameMatches.push_back(matcher.indexIn(name) >= 0);
    }

    // Newest first: positions counted from the end of the log.
    const bool filtered = query.active || !query.q.isEmpty();
    std::vector<quint32> matching;
    if (filtered) {
        // The test comes before the decrement, so the unsigned index runs from the last alarm down
        // to 0 without wrapping, and an empty log is not entered.
        for (size_t i = alarms.size(); i-- > 0;) {
            const Alarm &alarm = alarms[i];
            // clearedAt 0 marks an alarm that is still going on; the output shows it as a null
            // "cleared_at".
            if (query.active && alarm.clearedAt != 0)
                continue;
            // A match in either the host name or the check or port name is enough.
            if (!query.q.isEmpty() && !nameMatches[size_t(alarm.nameIndex)] &&
                !hostMatches[size_t(alarm.host)])
                continue;
            matching.push_back(quint32(i));
        }
    }
    // Position 0 is the newest alarm either way: matching was filled from the end, and the
    // unfiltered log is indexed backwards without building a list. With 5 alarms, position 0 reads
    // index 4.
    auto alarmAt = [&](qint64 position) -> const Alarm & {
        return filtered ? alarms[matching[size_t(position)]] : alarms[alarms.size() - 1 - size_t(position)];
    };

    const qint64 total = filtered ? qint64(matching.size()) : qint64(alarms.size());
    // Rounds up: 101 alarms at 50 a page make (101 + 49) / 50 = 3 pages. Page 9 then becomes 3,
    // with first 100 and last 101. An empty result still counts as one page, which keeps first at
    // 0.
    const qint64 pages = qMax<qint64>(1, (total + query.limit - 1) / query.limit);
    const qint64 page = qMin<qint64>(query.page, pages);
    const qint64 first = (page - 1) * query.limit;
    const qint64 last = qMin<qint64>(total, first + query.limit);

    JsonWriter json(qsizetype(last - first) * 300 + 128);
    json.beginObject();
    // The total counts the alarms left after filtering, and "page" is the page really given, which
    // may be lower than the one asked for.
    json.key("total").value(total);
    json.key("page").value(page);
    json.key("limit").value(query.limit);
    json.key("items").beginArray();
    for (qint64 i = first; i < last; ++i) {
        const Alarm &alarm = alarmAt(i);
        // Ids and names are read through the item the alarm points at, so an alarm's position in
        // items must stay valid as long as the log keeps it.
        const Item &item = items[alarm.item];
        json.beginObject();
        json.key("id").value(alarm.id);
        json.key("status").value(status::word(alarm.status));
        json.key("host_id").value(scenario.hosts.at(item.host).id);
        writeIdOrNull(json, "plugin_id", !item.port, item.id);
        writeIdOrNull(json, "port_id", item.port, item.id);
        json.key("host_name").raw(simulation.hosts()[item.host].nameJson);
        json.key("target_name").raw(item.nameJson);
        json.key("started_at").time(alarm.startedAt);
        json.key("cleared_at").time(alarm.clearedAt);
        json.key("hard").value(alarm.hard);
        json.key("notified").value(alarm.notified);
        writeTextOrNull(json, "ack_by", alarm.ackBy);
        writeTextOrNull(json, "ack_comment", alarm.ackComment);
        json.endObject();
    }
    json.endArray();
    json.endObject();
    return json.take();
}

QByteArray dndSessions(const Simulation &simulation)
{
    JsonWriter json;
    json.beginObject();
    json.key("sessions").beginArray();
    // Without an active session the array is written empty, not left out.
    for (const DndSession &session : simulation.activeDnd())
        writeSession(json, simulation, session);
    json.endArray();
    json.endObject();
    return json.take();
}

// Reads the session passed in and does not look it up among the active ones.
QByteArray dndSession(const Simulation &simulation, const DndSession &session)
{
    JsonWriter json;
    writeSession(json, simulation, session);
    return json.take();
}

QByteArray user(const ScenarioUser &user)
{
    JsonWriter json;
    json.beginObject();
    json.key("id").value(user.id);
    // Written with value(), so an empty username or name becomes "" here and not null.
    json.key("username").value(user.username);
    json.key("name").value(user.name);
    json.key("roles").beginArray();
    for (const QString &role : user.roles)
        json.value(role);
    json.endArray();
    json.endObject();
    return json.take();
}

} // namespace documents
